// rurida term as a user sees it, under tmux: keys typed with send-keys, the
// screen read with capture-pane. The remote side is a shell on the pty that
// `rurida term -- sh` makes, running the classic sz/rz/sb/rb as black boxes.
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/pair.h"
#include "tool/block_bytes.h"
#include "tool/tool_runner.h"

namespace rurida::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// One tmux server of our own, with one window of 100 x 30 whose shell
// notes the terminal's settings, runs rurida term, and notes them again.
class TmuxTerm {
public:
    // `wrapper` comes before rurida on the command line (a tracer).
    TmuxTerm(const std::string& name, const std::string& term_args, const std::string& wrapper = "")
        : dir_(name) {
        static std::atomic<int> count{0};
        socket_ = "rurida-term-" + std::to_string(::getpid()) + "-" + std::to_string(count++);
        fs::create_directories(dir_.file("dl"));
        const std::string script = "cd " + quoted(dir_.path()) + " && stty -g > stty.before; PS1='remote$ ' " + wrapper +
                                   quoted(tool_path()) + " term " + term_args + "; echo $? > exit.status; " +
                                   "stty -g > stty.after; sleep 600";
        started_ = std::system((tmux() + " -f /dev/null new-session -d -x 100 -y 30 -s t " + quoted(script)).c_str()) == 0;
    }
    ~TmuxTerm() { (void)std::system((tmux() + " kill-server 2>/dev/null").c_str()); }
    TmuxTerm(const TmuxTerm&) = delete;
    TmuxTerm& operator=(const TmuxTerm&) = delete;

    [[nodiscard]] bool started() const { return started_; }
    [[nodiscard]] const ScratchDir& dir() const { return dir_; }
    // Typed text, literally, then Enter.
    void line(const std::string& text) { keys("-l " + quoted(text)); keys("Enter"); }
    // tmux key names: "C-t", "r", "Enter".
    void keys(const std::string& names) { (void)std::system((tmux() + " send-keys -t t " + names).c_str()); }
    // Wrapped lines joined: a text the terminal wrapped at its edge is found whole.
    [[nodiscard]] std::string screen() const { return output_of(tmux() + " capture-pane -p -J -t t"); }

    // Waits until the screen shows `text` (counted from after `skip`
    // occurrences); false after the deadline.
    [[nodiscard]] bool shows(const std::string& text, std::chrono::seconds limit = 20s, int times = 1) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        do {
            const std::string s = screen();
            int seen = 0;
            for (auto at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) ++seen;
            if (seen >= times) return true;
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    // Waits for the file to hold exactly `content`.
    [[nodiscard]] bool holds(const std::string& path, const std::string& content,
                             std::chrono::seconds limit = 20s) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        do {
            std::error_code ec;
            if (fs::file_size(path, ec) == content.size() && read_file(path) == content) return true;
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    // After the session ended: its exit status, and whether the terminal
    // has the settings it had before.
    [[nodiscard]] bool ended(int& status, std::chrono::seconds limit = 10s) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        do {
            if (fs::exists(dir_.file("stty.after"))) {
                std::this_thread::sleep_for(100ms);
                const std::string text = read_file(dir_.file("exit.status"));
                status = text.empty() ? -1 : std::stoi(text);
                return true;
            }
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    [[nodiscard]] std::string settings_before() const { return read_file(dir_.file("stty.before")); }
    [[nodiscard]] std::string settings_after() const { return read_file(dir_.file("stty.after")); }
    // The process id of rurida term (the child of the window's shell).
    [[nodiscard]] std::string term_pid() const {
        const std::string shell = output_of(tmux() + " list-panes -t t -F '#{pane_pid}'");
        std::string pid = output_of("pgrep -P " + std::to_string(std::stol(shell)) + " rurida");
        while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
        return pid;
    }

private:
    [[nodiscard]] std::string tmux() const { return "tmux -L " + socket_; }
    ScratchDir dir_;
    std::string socket_;
    bool started_ = false;
};

#define REQUIRE_TERM_PEERS()                                                                     \
    do {                                                                                         \
        REQUIRE_TOOL();                                                                          \
        for (const char* p : {"tmux", "sz", "rz", "sb", "rb"}) {                                 \
            if (!have_program(p)) GTEST_SKIP() << p << " is not installed";                     \
        }                                                                                        \
    } while (0)

TEST(Term, ZmodemAutostartReceivesFromSzAndSendsToRzOrEndsIt) {
    REQUIRE_TERM_PEERS();
    TmuxTerm t("term_zmodem", "--download-dir dl -- sh");
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.shows("remote$")) << t.screen();
    const std::string content = pattern_bytes(300000, 7);
    write_file(t.dir().file("report.bin"), content);

    // The remote side sends: the file arrives in the download directory.
    t.line("sz -q report.bin; echo SZ=$?");
    EXPECT_TRUE(t.holds(t.dir().file("dl/report.bin"), content)) << t.screen();
    EXPECT_TRUE(t.shows("SZ=0")) << t.screen();
    EXPECT_TRUE(t.shows("report.bin  300000 bytes")) << t.screen();
    t.line("echo session-$((40+2))");
    EXPECT_TRUE(t.shows("session-42")) << t.screen();

    // The remote side receives: the user names the file at the prompt.
    fs::create_directories(t.dir().file("in"));
    t.line("cd in; rz; echo RZ=$?");
    ASSERT_TRUE(t.shows("files to send (nothing cancels):")) << t.screen();
    t.line(t.dir().file("report.bin"));
    EXPECT_TRUE(t.holds(t.dir().file("in/report.bin"), content)) << t.screen();
    EXPECT_TRUE(t.shows("RZ=0")) << t.screen();

    // Nothing named: the remote rz ends in order, having nothing.
    t.line("mkdir none; cd none; rz; echo RZ-NONE=$?; ls | wc -l");
    ASSERT_TRUE(t.shows("files to send (nothing cancels):", 20s, 2)) << t.screen();
    t.keys("Enter");
    EXPECT_TRUE(t.shows("RZ-NONE=0")) << t.screen();
    EXPECT_TRUE(t.shows("ending the remote receiver")) << t.screen();

    // The command ends, and with it the session; the terminal is as before.
    t.line("exit 3");
    int status = -1;
    ASSERT_TRUE(t.ended(status)) << t.screen();
    EXPECT_EQ(status, 3);
    EXPECT_EQ(t.settings_after(), t.settings_before());
}

TEST(Term, YmodemBothWaysThroughKeyCommands) {
    REQUIRE_TERM_PEERS();
    TmuxTerm t("term_ymodem", "--download-dir dl -- sh");
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.shows("remote$")) << t.screen();
    const std::string content = pattern_bytes(70000, 3);
    write_file(t.dir().file("boot.img"), content);

    t.line("sb -q boot.img; echo SB=$?");
    t.keys("C-t r");
    ASSERT_TRUE(t.shows("receive with protocol [zmodem]:")) << t.screen();
    t.line("ymodem");
    ASSERT_TRUE(t.shows("into directory [dl]:")) << t.screen();
    t.keys("Enter");
    EXPECT_TRUE(t.holds(t.dir().file("dl/boot.img"), content)) << t.screen();
    EXPECT_TRUE(t.shows("SB=0")) << t.screen();

    // rb needs an empty directory (it fails on a file that exists). Run
    // on the pty itself it ends with "write ACK; tcdrain(); flush both
    // queues", and tcdrain on a pty returns at once: in 4 of 6 runs here
    // the flush threw its last ACK away before the master could read it,
    // and the sender repeated the batch's closing block into the shell
    // every 10 seconds. With its input from a pipe its flushes do nothing
    // (the cat ends at the next key once rb has gone). Its flush of the
    // input after every ACK would do the same to the start of the next
    // block; the session waits a moment after each answer for that.
    fs::create_directories(t.dir().file("in"));
    t.line("cd in; stty raw -echo; cat | rb -q; r=$?; stty sane; echo RB=$r");
    t.keys("C-t s");
    ASSERT_TRUE(t.shows("send with protocol [zmodem]:")) << t.screen();
    t.line("ymodem");
    ASSERT_TRUE(t.shows("files to send:")) << t.screen();
    // rb asks with "C" a second after it starts and again only after ten:
    // the "C" that came while the user typed is the one the sender answers.
    std::this_thread::sleep_for(1500ms);
    t.line(t.dir().file("boot.img"));
    EXPECT_TRUE(t.holds(t.dir().file("in/boot.img"), content, 8s)) << t.screen();
    EXPECT_TRUE(t.shows("boot.img  70000 bytes", 20s, 2)) << t.screen();
    t.keys("Enter");
    EXPECT_TRUE(t.shows("RB=0")) << t.screen();

    t.keys("C-t q");
    int status = -1;
    ASSERT_TRUE(t.ended(status)) << t.screen();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(t.settings_after(), t.settings_before());
}

TEST(Term, CtrlCOrThePrefixAndCCancelATransferAndTheSessionGoesOn) {
    REQUIRE_TERM_PEERS();
    TmuxTerm t("term_cancel", "--download-dir dl -- sh");
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.shows("remote$")) << t.screen();
    write_file(t.dir().file("big.bin"), pattern_bytes(8 << 20, 5));

    const struct {
        const char* keys;
        const char* mark;
    } ways[] = {{"C-c", "still-1"}, {"C-t c", "still-2"}};
    for (const auto& way : ways) {
        fs::remove(t.dir().file("dl/big.bin"));
        t.line("sb -q big.bin; echo SB=$?");
        t.keys("C-t r");
        ASSERT_TRUE(t.shows("receive with protocol [zmodem]:")) << t.screen();
        t.line("ymodem");
        t.keys("Enter");
        // The progress line shows while the file comes.
        ASSERT_TRUE(t.shows("% ")) << way.keys << "\n" << t.screen();
        t.keys(way.keys);
        EXPECT_TRUE(t.shows("transfer cancelled")) << way.keys << "\n" << t.screen();
        // Once in the typed command, once as sb's exit status.
        EXPECT_TRUE(t.shows("SB=", 20s, 2)) << way.keys << "\n" << t.screen();
        t.line(std::string("echo ") + way.mark);
        // Once as typed, once as printed.
        EXPECT_TRUE(t.shows(way.mark, 20s, 2)) << way.keys << "\n" << t.screen();
        std::error_code ec;
        EXPECT_LT(fs::file_size(t.dir().file("dl/big.bin"), ec), std::uintmax_t{8} << 20) << way.keys;
        t.line("clear");
        ASSERT_TRUE(t.shows("remote$")) << t.screen();
    }
    t.keys("C-t q");
    int status = -1;
    ASSERT_TRUE(t.ended(status)) << t.screen();
    EXPECT_EQ(t.settings_after(), t.settings_before());
}

// A ZMODEM receive that we cancel, on the user's Ctrl-C or on a file that
// cannot be written: what sz streamed before it read the cancel stays off
// the screen (file data reach a terminal unescaped), and the shell's output
// after sz has ended is shown.
TEST(Term, ACancelledZmodemReceiveKeepsTheSendersStreamOffTheScreen) {
    REQUIRE_TERM_PEERS();
    const struct {
        const char* why;
        const char* wrapper;
        const char* keys;
        const char* told;
    } ways[] = {
        {"Ctrl-C", "", "C-c", "transfer cancelled"},
        {"a file size limit", "prlimit --fsize=1000000 ", "", "transfer ended: file error"},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.why);
        TmuxTerm t("term_zcancel", "--download-dir dl -- sh", way.wrapper);
        ASSERT_TRUE(t.started());
        ASSERT_TRUE(t.shows("remote$")) << t.screen();
        std::string text;
        while (text.size() < (std::size_t{8} << 20)) text += "FILEDATA-";
        write_file(t.dir().file("big.txt"), text);
        t.line("sz -q big.txt; echo SZ=$?");
        if (*way.keys != '\0') {
            ASSERT_TRUE(t.shows("% ")) << t.screen();
            t.keys(way.keys);
        }
        EXPECT_TRUE(t.shows(way.told)) << t.screen();
        EXPECT_TRUE(t.shows("SZ=", 20s, 2)) << t.screen();
        t.line("echo still-here");
        EXPECT_TRUE(t.shows("still-here", 20s, 2)) << t.screen();
        // sz's flush as it ends may cut its last subpacket short, and that
        // piece, with the shell's output right behind it, is shown: at most
        // one subpacket of sz's 1 KiB; the rest of its stream never.
        const std::string screen = t.screen();
        std::size_t shown = 0;
        for (auto at = screen.find("FILEDATA"); at != std::string::npos; at = screen.find("FILEDATA", at + 1)) {
            ++shown;
        }
        EXPECT_LE(shown, 1024u / 9 + 1) << screen;
        t.keys("C-t q");
        int status = -1;
        ASSERT_TRUE(t.ended(status)) << t.screen();
        EXPECT_EQ(t.settings_after(), t.settings_before());
    }
}

TEST(Term, WithoutAutostartASenderStartsNothing) {
    REQUIRE_TERM_PEERS();
    TmuxTerm t("term_no_autostart", "--no-autostart --download-dir dl -- sh");
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.shows("remote$")) << t.screen();
    write_file(t.dir().file("f.txt"), "some text\n");
    t.line("sz f.txt; echo SZ=$?");
    // sz's ZRQINIT reaches the screen as it is (ZDLE shows as nothing).
    ASSERT_TRUE(t.shows("**B00000000000000")) << t.screen();
    std::this_thread::sleep_for(500ms);
    // The cancel sequence that a user types (Ctrl-X five times) ends sz.
    t.keys("C-x C-x C-x C-x C-x C-x C-x C-x");
    EXPECT_TRUE(t.shows("SZ=")) << t.screen();
    EXPECT_EQ(t.screen().find("[rurida] the remote side sends"), std::string::npos) << t.screen();
    EXPECT_TRUE(fs::is_empty(t.dir().file("dl")));
    t.keys("C-t q");
    int status = -1;
    ASSERT_TRUE(t.ended(status)) << t.screen();
    EXPECT_EQ(status, 0);
}

TEST(Term, LookAlikesStartNothingAndThePrefixTwiceSendsItself) {
    REQUIRE_TERM_PEERS();
    TmuxTerm t("term_text", "--prefix ^A -- sh");
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.shows("remote$")) << t.screen();
    // What an editor shows of a header typed into it has no ZDLE.
    t.line("printf '**B0100000023be50 and **B00\\n'");
    EXPECT_TRUE(t.shows("**B0100000023be50 and **B00")) << t.screen();
    // Ctrl-A twice reaches the shell as one Ctrl-A: od shows octal 001.
    t.keys("-l 'od -c; echo OD-$((1+1))'");
    t.keys("Enter");
    t.keys("C-a C-a Enter C-d");
    EXPECT_TRUE(t.shows("001  \\n")) << t.screen();
    EXPECT_TRUE(t.shows("OD-2")) << t.screen();
    EXPECT_EQ(t.screen().find("[rurida] the remote"), std::string::npos) << t.screen();
    t.keys("C-a ?");
    EXPECT_TRUE(t.shows("key commands, Ctrl-A then:")) << t.screen();
    t.keys("C-a q");
    int status = -1;
    ASSERT_TRUE(t.ended(status)) << t.screen();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(t.settings_after(), t.settings_before());
}

TEST(Term, ATcpLineThatHangsUpEndsTheSessionWithTheTerminalRestored) {
    REQUIRE_TERM_PEERS();
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    TmuxTerm t("term_tcp", "--tcp 127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
    ASSERT_TRUE(t.started());
    const int peer = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    ASSERT_GE(peer, 0);
    const timeval limit{10, 0};
    ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::string hello = "board> ";
    ASSERT_EQ(::write(peer, hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));
    EXPECT_TRUE(t.shows("board>")) << t.screen();
    t.keys("-l 'help me'");
    std::string typed;
    char buf[64];
    while (typed.size() < 7) {
        const ssize_t n = ::read(peer, buf, sizeof buf);
        if (n <= 0) break;
        typed.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(typed, "help me");
    ::close(peer);
    int status = -1;
    ASSERT_TRUE(t.ended(status)) << t.screen();
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(t.shows("the line hung up")) << t.screen();
    EXPECT_EQ(t.settings_after(), t.settings_before());
}

// A listener on the loopback address for `rurida term --tcp`.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 1) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            return;
        }
        address_ = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    }
    ~Listener() {
        if (fd_ >= 0) ::close(fd_);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    // "" when the listener could not be set up.
    [[nodiscard]] const std::string& address() const { return address_; }
    [[nodiscard]] int accept_one() const { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

private:
    int fd_ = -1;
    std::string address_;
};

// What a test reads from a socket within `limit`, until `enough` says so.
template <typename Enough>
std::string read_until(int fd, std::chrono::milliseconds limit, Enough enough) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    while (!enough(got)) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

bool has_cancel(const std::string& got) { return got.find("\x18\x18") != std::string::npos; }

// A YMODEM sender on a board, reached over TCP, that the user cancels after
// its first data block. Like the classic senders it reads our answer only
// after each block it writes, so one more block comes after the cancel.
// One such sender misses the cancel (its flush of the input took it) and
// waits for the answer to that block: the session cancels once more. The
// other has taken it and its prompt follows the block: nothing more goes
// out, and what the user types reaches the board as typed.
TEST(Term, ACancelledYmodemSenderThatSendsOnIsCancelledAgainAndItsBlocksStayOffTheScreen) {
    REQUIRE_TERM_PEERS();
    const struct {
        const char* why;
        bool misses_the_cancel;
    } senders[] = {{"misses the first cancel", true}, {"takes the first cancel", false}};
    for (const auto& sender : senders) {
        SCOPED_TRACE(sender.why);
        Listener listener;
        ASSERT_FALSE(listener.address().empty());
        TmuxTerm t("term_cancel_again", "--download-dir dl --tcp " + listener.address());
        ASSERT_TRUE(t.started());
        const int board = listener.accept_one();
        ASSERT_GE(board, 0);
        ASSERT_TRUE(t.shows("connected to")) << t.screen();
        t.keys("C-t r");
        ASSERT_TRUE(t.shows("receive with protocol [zmodem]:")) << t.screen();
        t.line("ymodem");
        ASSERT_TRUE(t.shows("into directory [dl]:")) << t.screen();
        t.keys("Enter");
        const auto has = [](char c) { return [c](const std::string& got) { return got.find(c) != std::string::npos; }; };
        ASSERT_TRUE(has('C')(read_until(board, 10s, has('C'))));
        std::string header("fw.bin\0" "1000000", 14);
        header.resize(128, '\0');
        const std::string first = block_bytes(0, header, BlockCheck::crc);
        ASSERT_EQ(::write(board, first.data(), first.size()), static_cast<ssize_t>(first.size()));
        ASSERT_TRUE(has('C')(read_until(board, 10s, has('C'))));
        const std::string data = block_bytes(1, std::string(1024, 'd'), BlockCheck::crc);
        ASSERT_EQ(::write(board, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        ASSERT_TRUE(has('\x06')(read_until(board, 10s, has('\x06'))));
        ASSERT_TRUE(t.shows("% ")) << t.screen();

        t.keys("C-c");
        EXPECT_TRUE(has_cancel(read_until(board, 10s, has_cancel)));
        const std::string late = block_bytes(2, std::string(1024, 'Q'), BlockCheck::crc);
        ASSERT_EQ(::write(board, late.data(), late.size()), static_cast<ssize_t>(late.size()));
        const std::string prompt = "\r\nboard> ";
        if (sender.misses_the_cancel) {
            EXPECT_TRUE(has_cancel(read_until(board, 10s, has_cancel))) << "no second cancel";
        } else {
            ASSERT_EQ(::write(board, prompt.data(), prompt.size()), static_cast<ssize_t>(prompt.size()));
            // Longer than the quiet after a block that would call for a repeat.
            EXPECT_EQ(read_until(board, 3500ms, has_cancel), "");
        }
        EXPECT_TRUE(t.shows("transfer cancelled")) << t.screen();
        if (sender.misses_the_cancel) {
            ASSERT_EQ(::write(board, prompt.data(), prompt.size()), static_cast<ssize_t>(prompt.size()));
        }
        EXPECT_TRUE(t.shows("\nboard>")) << t.screen();
        EXPECT_EQ(t.screen().find("QQQQ"), std::string::npos) << t.screen();
        t.keys("-l 'help'");
        EXPECT_EQ(read_until(board, 10s, [](const std::string& got) { return got.size() >= 4; }), "help");
        ::close(board);
        int status = -1;
        ASSERT_TRUE(t.ended(status)) << t.screen();
        EXPECT_EQ(status, 1);
    }
}

// A board's console behind a serial-to-network bridge, reached with
// `rurida term --tcp`: on the board sz sends fw.bin (made of `seed`), and
// `bridge` carries the bytes between sz's end of a socket pair and the
// session's connection until sz has gone and the console's prompt
// "board> " has followed its last bytes. The file arrives whole and the
// prompt stands at the start of a line; `screen_check` looks at the screen
// before the board hangs up, which ends the session.
using Bridge = std::function<void(int sz, int session)>;
void receive_from_sz_over_tcp(const std::string& name, std::uint32_t seed, const Bridge& bridge,
                              const std::function<void(const TmuxTerm&)>& screen_check = {}) {
    Listener listener;
    ASSERT_FALSE(listener.address().empty());
    TmuxTerm t(name, "--download-dir dl --tcp " + listener.address());
    ASSERT_TRUE(t.started());
    const int peer = listener.accept_one();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(t.shows("connected to")) << t.screen();
    const std::string content = pattern_bytes(50000, seed);
    write_file(t.dir().file("fw.bin"), content);
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    Process sz(Command{{"sz", "-q", "fw.bin"}, t.dir().path(), {}, ""}, sv[1]);
    ::close(sv[1]);
    std::thread carrier(bridge, sv[0], peer);
    EXPECT_TRUE(t.holds(t.dir().file("dl/fw.bin"), content)) << t.screen();
    const Exit e = sz.wait_for(20s);
    EXPECT_TRUE(e.exited && e.code == 0) << sz.stderr_text();
    carrier.join();
    // The screen has no trailing spaces; "board>" alone at the start of a line.
    EXPECT_TRUE(t.shows("\nboard>")) << t.screen();
    if (screen_check) screen_check(t);
    ::close(sv[0]);
    ::close(peer);
    int status = -1;
    ASSERT_TRUE(t.ended(status)) << t.screen();
    EXPECT_EQ(status, 1);
}

// sz ends and the prompt follows at once. The bridge here sends sz's closing
// "OO" and the prompt in one write, so they arrive in one read; the receiver
// takes the "OO" alone and the prompt reaches the screen.
TEST(Term, OnATcpLineThePromptRightAfterSzIsShown) {
    REQUIRE_TERM_PEERS();
    receive_from_sz_over_tcp("term_tcp_sz", 9, [](int sz, int session) {
        std::string held;
        char buf[16384];
        for (bool open = true; open;) {
            pollfd p[2] = {{sz, POLLIN, 0}, {session, POLLIN, 0}};
            if (::poll(p, 2, 10000) <= 0) break;
            if (p[1].revents != 0) {
                const ssize_t n = ::read(session, buf, sizeof buf);
                if (n <= 0 || ::write(sz, buf, static_cast<std::size_t>(n)) != n) break;
            }
            if (p[0].revents == 0) continue;
            const ssize_t n = ::read(sz, buf, sizeof buf);
            if (n > 0) {
                held.append(buf, static_cast<std::size_t>(n));
            } else {
                // sz has gone: its last bytes and the prompt go out together.
                held += "board> ";
                open = false;
            }
            // sz's last write is its "OO": it waits for the prompt.
            if (open && held.size() >= 2 && held.compare(held.size() - 2, 2, "OO") == 0) continue;
            if (::write(session, held.data(), held.size()) != static_cast<ssize_t>(held.size())) break;
            held.clear();
        }
    });
}

// The same console behind a slow network path, 150 ms each way: sz's "OO"
// reaches the receiver some 300 ms after its ZFIN went out. The receiver
// waits for it as long as the session's round trips say, so the "OO" never
// reaches the screen, and the prompt after it does.
TEST(Term, OnASlowTcpLineSzsLateOoStaysOffTheScreen) {
    REQUIRE_TERM_PEERS();
    const Bridge slow = [](int sz, int session) {
        using Clock = std::chrono::steady_clock;
        struct Held {
            Clock::time_point due;
            std::string bytes;
        };
        std::deque<Held> to_peer, to_sz;
        char buf[16384];
        for (bool sz_open = true; sz_open || !to_peer.empty();) {
            const auto now = Clock::now();
            for (auto* q : {&to_peer, &to_sz}) {
                while (!q->empty() && q->front().due <= now) {
                    const std::string& b = q->front().bytes;
                    if (q == &to_peer) {
                        if (::write(session, b.data(), b.size()) != static_cast<ssize_t>(b.size())) return;
                    } else {
                        (void)::send(sz, b.data(), b.size(), MSG_NOSIGNAL);
                    }
                    q->pop_front();
                }
            }
            int wait_ms = 10000;
            for (auto* q : {&to_peer, &to_sz}) {
                if (q->empty()) continue;
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(q->front().due - now).count();
                wait_ms = std::min(wait_ms, static_cast<int>(std::max<long long>(left, 0)));
            }
            pollfd p[2] = {{sz, static_cast<short>(sz_open ? POLLIN : 0), 0}, {session, POLLIN, 0}};
            if (::poll(p, 2, wait_ms) < 0) return;
            const auto due = Clock::now() + 150ms;
            if (p[1].revents != 0) {
                const ssize_t n = ::read(session, buf, sizeof buf);
                if (n <= 0) return;
                to_sz.push_back({due, std::string(buf, static_cast<std::size_t>(n))});
            }
            if (sz_open && p[0].revents != 0) {
                const ssize_t n = ::read(sz, buf, sizeof buf);
                if (n > 0) {
                    to_peer.push_back({due, std::string(buf, static_cast<std::size_t>(n))});
                } else {
                    // sz has gone; the prompt follows its last bytes.
                    to_peer.push_back({due, "board> "});
                    sz_open = false;
                }
            }
        }
    };
    receive_from_sz_over_tcp("term_slow_sz", 11, slow, [](const TmuxTerm& t) {
        EXPECT_EQ(t.screen().find("OO"), std::string::npos) << t.screen();
    });
}

// The prefix and "b" on a serial line: the break goes to the device the
// session runs on (a pty here, on which a break has no effect of its own,
// so strace watches for the ioctl), and only when asked for.
TEST(Term, ThePrefixAndBSendABreakOnTheLine) {
    REQUIRE_TERM_PEERS();
    if (!have_program("strace")) GTEST_SKIP() << "strace is not installed";
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const std::string device = ::ttyname(slave);
    // LeakSanitizer cannot stop the threads of a process that strace traces.
    TmuxTerm t("term_break", "--line " + device,
               "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
               "strace -f -y -qq -e trace=ioctl -e signal=none -o trace.log ");
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.shows("connected to")) << t.screen();
    // tcdrain is TCSBRK with 1; a break is TCSBRK with 0.
    const std::string brk = "<" + device + ">, TCSBRK, 0)";
    const auto breaks = [&] {
        const std::string log = read_file(t.dir().file("trace.log"));
        int n = 0;
        for (auto at = log.find(brk); at != std::string::npos; at = log.find(brk, at + 1)) ++n;
        return n;
    };
    t.keys("-l 'at'");
    std::string typed;
    char buf[16];
    while (typed.size() < 2) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) break;
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        typed.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(typed, "at");
    EXPECT_EQ(breaks(), 0) << "a break before the key";
    t.keys("C-t b");
    EXPECT_TRUE(t.shows("break sent")) << t.screen();
    for (int i = 0; i < 100 && breaks() == 0; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(breaks(), 1) << read_file(t.dir().file("trace.log"));
    t.keys("C-t q");
    int status = -1;
    ASSERT_TRUE(t.ended(status)) << t.screen();
    EXPECT_EQ(status, 0);
    ::close(master);
    ::close(slave);
}

TEST(Term, ASignalEndsTheSessionWithTheTerminalRestored) {
    REQUIRE_TERM_PEERS();
    TmuxTerm t("term_signal", "-- sh");
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.shows("remote$")) << t.screen();
    const std::string pid = t.term_pid();
    ASSERT_FALSE(pid.empty());
    ASSERT_EQ(std::system(("kill -TERM " + pid).c_str()), 0);
    int status = -1;
    ASSERT_TRUE(t.ended(status)) << t.screen();
    EXPECT_EQ(status, 5);
    EXPECT_EQ(t.settings_after(), t.settings_before());
    EXPECT_TRUE(t.shows("ended by a signal")) << t.screen();
}

}  // namespace
}  // namespace rurida::test
