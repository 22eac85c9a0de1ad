// rurida on real lines, as a user runs it: a serial device (a pty) against
// the classic tools, TCP on loopback, an inherited descriptor, Ctrl-C and
// SIGTERM in the middle of a transfer, and the statistics window drawn in a
// terminal and cancelled with Escape. Real time; every run has a deadline.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <regex>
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
using Clock = std::chrono::steady_clock;

int dev_null() { return ::open("/dev/null", O_RDWR | O_CLOEXEC); }

std::uintmax_t size_of(const std::string& path) {
    std::error_code ec;
    const auto n = fs::file_size(path, ec);
    return ec ? 0 : n;
}

// Waits until the condition holds or the time is up.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

struct SocketPair {
    int fd[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0); }
    ~SocketPair() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
    void close_end(int i) {
        ::close(fd[i]);
        fd[i] = -1;
    }
};

// Everything a terminal's master side receives, read continuously so that
// the program writing to the terminal never blocks.
class Screen {
public:
    explicit Screen(int master) : master_(master), thread_([this] { run(); }) {}
    ~Screen() {
        stop_ = true;
        thread_.join();
    }
    std::string text() {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

private:
    void run() {
        while (!stop_) {
            const std::string got = read_until(master_, "", 20ms);
            std::lock_guard<std::mutex> lock(mutex_);
            text_ += got;
        }
    }
    int master_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string text_;
    std::thread thread_;
};

// --- a serial device against the classic tools --------------------------------

struct DeviceCase {
    const char* why;
    bool we_send;
    std::vector<std::string> peer;  // lrzsz command
    const char* protocol;
};

const DeviceCase kDeviceCases[] = {
    {"zmodem from sz into rurida receive --line", false, {"sz", "-q"}, "zmodem"},
    {"zmodem from rurida send --line into rz", true, {"rz", "-q"}, "zmodem"},
    {"ymodem from rurida send --line into rb", true, {"rb", "-q"}, "ymodem"},
};

TEST(Device, PtyLineAgainstTheClassicTools) {
    REQUIRE_PEERS("sz", "rz", "rb");
    for (const DeviceCase& c : kDeviceCases) {
        ScratchDir dir("tool-device");
        fs::create_directories(dir.file("src"));
        fs::create_directories(dir.file("dst"));
        const std::vector<std::pair<std::string, std::size_t>> files = {{"one.bin", 70000}, {"two.bin", 1}};
        std::vector<std::string> paths;
        for (const auto& [name, size] : files) {
            write_file(dir.file("src/" + name), pattern_bytes(size, static_cast<std::uint32_t>(size)));
            paths.push_back(dir.file("src/" + name));
        }
        // lrzsz on a socketpair (where its last reply cannot be flushed
        // away), rurida on the pty's slave as its serial device.
        Pty pty;
        SocketPair sp;
        Command peer{c.peer, c.we_send ? dir.file("dst") : dir.file("src"), {}, ""};
        if (!c.we_send) peer.argv.insert(peer.argv.end(), {"one.bin", "two.bin"});
        Process lrzsz(peer, sp.fd[1]);
        sp.close_end(1);
        Relay relay(pty.master(), sp.fd[0]);
        std::vector<std::string> args = {c.we_send ? "send" : "receive", "-p", c.protocol, "--line", pty.slave_name()};
        if (c.we_send) args.insert(args.end(), paths.begin(), paths.end());
        else args.push_back(dir.file("dst"));
        const int null = dev_null();
        Process rurida(tool_command(args), null);
        ::close(null);
        const auto deadline = Clock::now() + 40s;
        const Exit ours = rurida.wait_until(deadline);
        const Exit theirs = lrzsz.wait_until(deadline);
        EXPECT_TRUE(ours.ok()) << c.why << ": rurida " << describe(ours) << " " << rurida.stderr_text();
        EXPECT_TRUE(theirs.ok()) << c.why << ": peer " << describe(theirs) << " " << lrzsz.stderr_text();
        for (const auto& [name, size] : files) {
            EXPECT_EQ(read_file(dir.file("dst/" + name)), read_file(dir.file("src/" + name))) << c.why << ": " << name;
        }
    }
}

// --- what shells and terminal programs watch for ----------------------------------

// The first bytes each ZMODEM end puts on its line, before anything answers:
// the sender's "rz\r" on any line, the receiver's "rz waiting to receive."
// on a terminal only, right before the first header.
TEST(Conventions, ZmodemEndsBeginAsTheClassicToolsDo) {
    REQUIRE_TOOL();
    ScratchDir dir("tool-announce");
    fs::create_directories(dir.file("dst"));
    write_file(dir.file("f.txt"), "x\n");
    enum class On { device, stdio_terminal, stdio_socket };
    const std::string zrqinit = std::string("**\x18") + "B00";
    const std::string zrinit = std::string("**\x18") + "B01";
    const struct {
        const char* why;
        On on;
        std::vector<std::string> args;  // the line options come after these
        std::string first;
    } cases[] = {
        {"send on a serial device", On::device, {"send"}, "rz\r" + zrqinit},
        {"send on its terminal", On::stdio_terminal, {"send"}, "rz\r" + zrqinit},
        {"send on a socket", On::stdio_socket, {"send"}, "rz\r" + zrqinit},
        {"receive on a serial device", On::device, {"receive"}, "rz waiting to receive." + zrinit},
        {"receive on its terminal", On::stdio_terminal, {"receive"}, "rz waiting to receive." + zrinit},
        {"receive on a socket: no terminal, no text", On::stdio_socket, {"receive"}, zrinit},
        {"ymodem receive on a serial device: only its C", On::device, {"receive", "-p", "ymodem"}, "C"},
    };
    for (const auto& c : cases) {
        Pty pty;
        SocketPair sp;
        std::vector<std::string> args = c.args;
        if (c.on == On::device) args.insert(args.end(), {"--line", pty.slave_name()});
        args.push_back(args[0] == "send" ? dir.file("f.txt") : dir.file("dst"));
        std::unique_ptr<Process> p;
        int watch = pty.master();
        if (c.on == On::stdio_terminal) {
            p = std::make_unique<Process>(tool_command(args), pty.slave(), true);
        } else if (c.on == On::stdio_socket) {
            p = std::make_unique<Process>(tool_command(args), sp.fd[1]);
            sp.close_end(1);
            watch = sp.fd[0];
        } else {
            const int null = dev_null();
            p = std::make_unique<Process>(tool_command(args), null);
            ::close(null);
        }
        const std::string text = read_until(watch, c.first, 5s);
        EXPECT_EQ(text.substr(0, c.first.size()), c.first) << c.why << ": " << p->stderr_text();
    }
}

// Each of our ZMODEM ends takes the other's leading text as line noise. (The
// classic tools do too: see the rz and sz cases of Device above.)
TEST(Conventions, OurZmodemEndsPassOverTheLeadingText) {
    REQUIRE_TOOL();
    for (const bool sender_on_pty : {true, false}) {
        const char* why = sender_on_pty ? "sender on the pty" : "receiver on the pty";
        ScratchDir dir("tool-announce-pair");
        fs::create_directories(dir.file("dst"));
        write_file(dir.file("a.bin"), pattern_bytes(5000, 3));
        Pty pty;
        SocketPair sp;
        std::vector<std::string> send = {"send", dir.file("a.bin")};
        std::vector<std::string> receive = {"receive", dir.file("dst")};
        std::vector<std::string>& on_pty = sender_on_pty ? send : receive;
        on_pty.insert(on_pty.begin() + 1, {"--line", pty.slave_name()});
        const int null = dev_null();
        Process a(tool_command(on_pty), null);
        ::close(null);
        Process b(tool_command(sender_on_pty ? receive : send), sp.fd[1]);
        sp.close_end(1);
        Relay relay(pty.master(), sp.fd[0]);
        const auto deadline = Clock::now() + 30s;
        const Exit ea = a.wait_until(deadline);
        const Exit eb = b.wait_until(deadline);
        EXPECT_TRUE(ea.ok()) << why << ": " << describe(ea) << " " << a.stderr_text();
        EXPECT_TRUE(eb.ok()) << why << ": " << describe(eb) << " " << b.stderr_text();
        EXPECT_EQ(read_file(dir.file("dst/a.bin")), read_file(dir.file("a.bin"))) << why;
    }
}

// --- TCP and inherited descriptors --------------------------------------------

TEST(Tcp, ListenAndConnectOnLoopback) {
    REQUIRE_TOOL();
    ScratchDir dir("tool-tcp");
    fs::create_directories(dir.file("dst"));
    write_file(dir.file("a.bin"), pattern_bytes(200000, 5));
    write_file(dir.file("b.txt"), "second file\n");
    const int null = dev_null();
    Process receiver(tool_command({"receive", "--listen", "127.0.0.1:0", dir.file("dst")}), null);
    std::string port;
    ASSERT_TRUE(eventually(
        [&] {
            std::smatch m;
            const std::string err = receiver.stderr_text();
            if (!std::regex_search(err, m, std::regex("listening on 127\\.0\\.0\\.1:([0-9]+)"))) return false;
            port = m[1];
            return true;
        },
        10s))
        << receiver.stderr_text();
    Process sender(tool_command({"send", "--tcp", "127.0.0.1:" + port, dir.file("a.bin"), dir.file("b.txt")}), null);
    ::close(null);
    const auto deadline = Clock::now() + 30s;
    const Exit s = sender.wait_until(deadline);
    const Exit r = receiver.wait_until(deadline);
    EXPECT_TRUE(s.ok()) << describe(s) << sender.stderr_text();
    EXPECT_TRUE(r.ok()) << describe(r) << receiver.stderr_text();
    EXPECT_EQ(read_file(dir.file("dst/a.bin")), read_file(dir.file("a.bin")));
    EXPECT_EQ(read_file(dir.file("dst/b.txt")), "second file\n");
}

TEST(Tcp, ConnectionRefusedIsALineFailureNamingTheAddress) {
    REQUIRE_TOOL();
    // Port 1 on loopback: nothing listens there without privileges.
    const ToolRun r = run_tool({"receive", "--tcp", "127.0.0.1:1", "/tmp"}, 10s);
    EXPECT_EQ(r.code(), 1) << r.err;
    EXPECT_NE(r.err.find("cannot connect to 127.0.0.1:1"), std::string::npos) << r.err;
}

TEST(Fd, InheritedDescriptorCarriesTheTransfer) {
    REQUIRE_TOOL();
    ScratchDir dir("tool-fd");
    fs::create_directories(dir.file("dst"));
    write_file(dir.file("f.bin"), pattern_bytes(30000, 9));
    // Each side gets the socket as fd 0 and 1 and is told to use fd 0.
    const auto r = run_joined(tool_command({"send", "--fd", "0", dir.file("f.bin")}),
                              tool_command({"receive", "--fd", "0", dir.file("dst")}), 30s);
    EXPECT_TRUE(r.first.ok()) << describe(r.first) << r.first_stderr;
    EXPECT_TRUE(r.second.ok()) << describe(r.second) << r.second_stderr;
    EXPECT_EQ(read_file(dir.file("dst/f.bin")), read_file(dir.file("f.bin")));
}

// A boot loader that is already asking when the command starts: its "C"
// waits on the terminal before rurida takes it over, and is answered with
// the first block at once. Dropped, the loader would ask again only after
// its timeout (about 10 s); the deadline here is well below that.
TEST(Stdio, StartCharacterWaitingOnTheTerminalIsAnswered) {
    REQUIRE_TOOL();
    ScratchDir dir("tool-waiting-c");
    const std::string content = pattern_bytes(10, 3);
    write_file(dir.file("f.bin"), content);
    Pty terminal;
    const std::uint8_t c = 'C';
    ASSERT_EQ(::write(terminal.master(), &c, 1), 1);
    ASSERT_TRUE(eventually(
        [&] {
            int waiting = 0;
            return ::ioctl(terminal.slave(), FIONREAD, &waiting) == 0 && waiting == 1;
        },
        2s));
    Process sender(tool_command({"send", "-q", "-p", "xmodem-crc", dir.file("f.bin")}), terminal.slave(), true);
    terminal.close_slave();
    std::string block;
    const auto deadline = Clock::now() + 4s;
    while (block.size() < 133 && Clock::now() < deadline) block += read_until(terminal.master(), "", 50ms);
    ASSERT_EQ(block.size(), 133u) << "one 128-byte block with CRC-16 for the waiting \"C\"";
    EXPECT_EQ(block[0], '\x01');
    EXPECT_EQ(block.substr(3, content.size()), content);
    const char ack = 0x06;
    ASSERT_EQ(::write(terminal.master(), &ack, 1), 1);
    EXPECT_EQ(read_until(terminal.master(), "\x04", 4s).back(), '\x04');
    ASSERT_EQ(::write(terminal.master(), &ack, 1), 1);
    const Exit e = sender.wait_for(10s);
    EXPECT_TRUE(e.ok()) << describe(e) << sender.stderr_text();
}

// --- a paced line ----------------------------------------------------------------

// A ZMODEM sender on a pty whose reader takes 11,520 bytes a second (115,200
// baud). On a clean file it sleeps while its queue waits for the line and
// reads the ZACKs that came meanwhile when it wakes: about 7 waits a second
// here, most of them at the start and end of the session. Waking for each
// subpacket, each piece of a ZACK and each tick costs it some 25.
TEST(PacedLine, CleanZmodemSendSleepsWhileTheLineIsBusy) {
    REQUIRE_TOOL();
    ScratchDir dir("tool-paced-send");
    fs::create_directories(dir.file("dst"));
    const std::string content = pattern_bytes(40000, 31);
    write_file(dir.file("f.bin"), content);
    Pty line;
    SocketPair sp;
    const auto start = Clock::now();
    Process sender(tool_command({"send", "-q", "-p", "zmodem", dir.file("f.bin")}), line.slave(), true);
    line.close_slave();
    Process receiver(tool_command({"receive", "-q", "-p", "zmodem", dir.file("dst")}), sp.fd[1]);
    sp.close_end(1);
    Relay relay(line.master(), sp.fd[0], 11520);
    const Exit s = sender.wait_for(30s);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const Exit r = receiver.wait_for(10s);
    ASSERT_TRUE(s.ok()) << describe(s) << sender.stderr_text();
    ASSERT_TRUE(r.ok()) << describe(r) << receiver.stderr_text();
    EXPECT_EQ(read_file(dir.file("dst/f.bin")), content);
    EXPECT_GT(seconds, 3.0) << "the line carried the file at its pace";
    ASSERT_GE(s.waits, 0);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's runtime changes the sender's timing (17-24 waits a
    // second here, run alone): the count means something only without it.
    std::printf("%ld waits in %.2f s (not checked under the sanitizer)\n", s.waits, seconds);
#else
    EXPECT_LT(static_cast<double>(s.waits) / seconds, 12.0) << s.waits << " waits in " << seconds << " s";
#endif
}

// --- cancelling ---------------------------------------------------------------

// A receiver on a pty line that the test holds, fed through a paced relay by
// a rurida sender on a socketpair: slow enough to be interrupted.
struct SlowTransfer {
    ScratchDir dir;
    std::string source, target;
    Pty line;
    SocketPair sp;
    std::unique_ptr<Process> sender;
    std::unique_ptr<Relay> relay;
    static constexpr std::size_t kSize = 400000;

    explicit SlowTransfer(const char* name) : dir(name) {
        fs::create_directories(dir.file("dst"));
        source = dir.file("big.bin");
        target = dir.file("dst/big.bin");
        write_file(source, pattern_bytes(kSize, 77));
    }
    void start_sender() {
        sender = std::make_unique<Process>(tool_command({"send", source}), sp.fd[1]);
        sp.close_end(1);
        relay = std::make_unique<Relay>(line.master(), sp.fd[0], 40000);
    }
    bool wait_for_data() {
        return eventually([&] { return size_of(target) > 20000; }, 20s);
    }
};

TEST(Cancel, CtrlCCancelsBothEndsAndLeavesAResumablePartialFile) {
    REQUIRE_TOOL();
    SlowTransfer t("tool-ctrl-c");
    Pty keyboard(false);  // an ordinary cooked terminal: Ctrl-C sends SIGINT
    termios before{};
    ASSERT_EQ(::tcgetattr(keyboard.slave(), &before), 0);
    Process receiver(tool_command({"receive", "--line", t.line.slave_name(), t.dir.file("dst")}), keyboard.slave(), true);
    Screen screen(keyboard.master());
    t.start_sender();
    ASSERT_TRUE(t.wait_for_data()) << receiver.stderr_text();
    ASSERT_EQ(::write(keyboard.master(), "\x03", 1), 1);

    const auto deadline = Clock::now() + 15s;
    const Exit r = receiver.wait_until(deadline);
    const Exit s = t.sender->wait_until(deadline);
    EXPECT_TRUE(r.exited && r.code == 5) << describe(r) << receiver.stderr_text();
    // The cancel sequence reached the sender, which ends as cancelled too.
    EXPECT_TRUE(s.exited && s.code == 5) << describe(s) << t.sender->stderr_text();
    termios after{};
    ASSERT_EQ(::tcgetattr(keyboard.slave(), &after), 0);
    EXPECT_TRUE(same_settings(before, after));
    const std::uintmax_t partial = size_of(t.target);
    EXPECT_GT(partial, 0u);
    EXPECT_LT(partial, SlowTransfer::kSize);
    EXPECT_NE(receiver.stderr_text().find("--resume"), std::string::npos) << receiver.stderr_text();

    // Sent again, the file is continued from where it stopped.
    const auto again = run_joined(tool_command({"send", t.source}),
                                  tool_command({"receive", "--resume", t.dir.file("dst")}), 30s);
    EXPECT_TRUE(again.first.ok()) << describe(again.first) << again.first_stderr;
    EXPECT_TRUE(again.second.ok()) << describe(again.second) << again.second_stderr;
    EXPECT_EQ(read_file(t.target), read_file(t.source));
    EXPECT_NE(again.second_stderr.find("(from "), std::string::npos) << again.second_stderr;
    EXPECT_FALSE(fs::exists(t.dir.file("dst/big.bi#"))) << "resumed in place, not as a new file";
}

TEST(Cancel, SigtermOnAStdioTerminalRestoresItsSettings) {
    REQUIRE_TOOL();
    SlowTransfer t("tool-sigterm");
    // Here the terminal is the line itself: rurida makes it raw.
    Pty terminal(false);
    termios before{};
    ASSERT_EQ(::tcgetattr(terminal.slave(), &before), 0);
    ASSERT_NE(before.c_lflag & ICANON, 0u);
    // The sender's bytes still in the relay reach the terminal after it is
    // cooked again; with no signal characters none of them can signal.
    for (int c : {VINTR, VQUIT, VSUSP}) before.c_cc[c] = _POSIX_VDISABLE;
    ASSERT_EQ(::tcsetattr(terminal.slave(), TCSANOW, &before), 0);
    Process receiver(tool_command({"receive", t.dir.file("dst")}), terminal.slave(), true);
    // Start the sender only once the terminal is raw, or the line
    // discipline would echo its first bytes back to it.
    ASSERT_TRUE(eventually(
        [&] {
            termios now{};
            return ::tcgetattr(terminal.slave(), &now) == 0 && (now.c_lflag & (ICANON | ECHO)) == 0;
        },
        10s));
    Process sender(tool_command({"send", t.source}), t.sp.fd[1]);
    t.sp.close_end(1);
    Relay relay(terminal.master(), t.sp.fd[0], 40000);
    ASSERT_TRUE(t.wait_for_data()) << receiver.stderr_text();
    receiver.signal(SIGTERM);
    const auto deadline = Clock::now() + 15s;
    const Exit r = receiver.wait_until(deadline);
    const Exit s = sender.wait_until(deadline);
    EXPECT_TRUE(r.exited && r.code == 5) << describe(r) << receiver.stderr_text();
    EXPECT_TRUE(s.exited && s.code != 0) << describe(s) << sender.stderr_text();
    termios after{};
    ASSERT_EQ(::tcgetattr(terminal.slave(), &after), 0);
    EXPECT_TRUE(same_settings(before, after)) << "lflag before " << before.c_lflag << " after " << after.c_lflag;
}

TEST(Window, DrawnInTheTerminalAndCancelledWithEscape) {
    REQUIRE_TOOL();
    SlowTransfer t("tool-window");
    Pty keyboard(false);
    keyboard.set_window_size(30, 80);
    termios before{};
    ASSERT_EQ(::tcgetattr(keyboard.slave(), &before), 0);
    Process receiver(tool_command({"receive", "--window", "--line", t.line.slave_name(), t.dir.file("dst")}),
                     keyboard.slave(), true);
    Screen screen(keyboard.master());
    t.start_sender();
    ASSERT_TRUE(t.wait_for_data()) << receiver.stderr_text();
    // The window with its title, menu, labels, and the fields filled in.
    ASSERT_TRUE(eventually(
        [&] {
            const std::string s = screen.text();
            return s.find("Transfer Statistics <Port 1>") != std::string::npos && s.find("File") != std::string::npos &&
                   s.find("Byte Count") != std::string::npos && s.find("Error Count") != std::string::npos &&
                   s.find("Transfer Rate") != std::string::npos && s.find("File Size") != std::string::npos &&
                   s.find("CANCEL") != std::string::npos && s.find(std::string("[") + std::to_string(SlowTransfer::kSize)) != std::string::npos &&
                   s.find("big.bin") != std::string::npos;
        },
        10s))
        << screen.text();
    ASSERT_EQ(::write(keyboard.master(), "\x1b", 1), 1);
    const auto deadline = Clock::now() + 15s;
    const Exit r = receiver.wait_until(deadline);
    const Exit s = t.sender->wait_until(deadline);
    EXPECT_TRUE(r.exited && r.code == 5) << describe(r) << receiver.stderr_text();
    EXPECT_TRUE(s.exited && s.code == 5) << describe(s) << t.sender->stderr_text();
    EXPECT_LT(size_of(t.target), SlowTransfer::kSize);
    termios after{};
    ASSERT_EQ(::tcgetattr(keyboard.slave(), &after), 0);
    EXPECT_TRUE(same_settings(before, after));
}

}  // namespace
}  // namespace rurida::test
