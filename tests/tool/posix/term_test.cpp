// rurida term as a user sees it, under tmux: keys typed with send-keys, the
// screen read with capture-pane. The remote side is a shell on the pty that
// `rurida term -- sh` makes, running the classic sz/rz/sb/rb as black boxes.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/pair.h"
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
    TmuxTerm(const std::string& name, const std::string& term_args) : dir_(name) {
        static std::atomic<int> count{0};
        socket_ = "rurida-term-" + std::to_string(::getpid()) + "-" + std::to_string(count++);
        fs::create_directories(dir_.file("dl"));
        const std::string script = "cd " + quoted(dir_.path()) + " && stty -g > stty.before; PS1='remote$ ' " +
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
    [[nodiscard]] std::string screen() const { return output_of(tmux() + " capture-pane -p -t t"); }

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

    // rb needs an empty directory (it fails on a file that exists). It
    // flushes its input after each ACK, which on a pty that delivers at
    // once throws away the start of the next block and stalls it for
    // seconds a block: its input comes through a pipe instead (the cat
    // ends at the next key once rb has gone), as over any link with delay.
    fs::create_directories(t.dir().file("in"));
    t.line("cd in; stty raw -echo; cat | rb -q; r=$?; stty sane; echo RB=$r");
    t.keys("C-t s");
    ASSERT_TRUE(t.shows("send with protocol [zmodem]:")) << t.screen();
    t.line("ymodem");
    ASSERT_TRUE(t.shows("files to send:")) << t.screen();
    t.line(t.dir().file("boot.img"));
    EXPECT_TRUE(t.holds(t.dir().file("in/boot.img"), content)) << t.screen();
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
        EXPECT_TRUE(t.shows("SB=")) << way.keys << "\n" << t.screen();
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
