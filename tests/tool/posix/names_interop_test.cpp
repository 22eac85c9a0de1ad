// rurida receive against lrzsz's sz and sb with the names real files have:
// spaces, names longer than the control block's 63 characters (up to 255
// bytes), names that share their beginning, dot names and control
// characters, against every receive option, into an empty directory and
// into one where every name exists. Each file must end whole under a name
// the user can recognise, or in a non-zero exit that names it; never in
// exit 0 and a wrong file. Then the failures a receiver meets on the disk:
// a directory it cannot write, a directory in the way, a file size limit.
// Real time over socketpairs (and one pty), every run under a deadline.
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/pair.h"
#include "support/peers.h"
#include "support/process.h"
#include "tool/tool_runner.h"
#include "tools/rurida/shown_name.h"

namespace rurida::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = 60s;

// The printed form of a name, as rurida's messages show it (the escaping
// itself is checked in names_test.cpp; here it is only looked for).
std::string printed(const std::string& name) { return tool::shown(name); }

struct SentFile {
    std::string name;
    std::string content;
};

// Longer than the block's 63 characters: stored under a stand-in first.
bool cut(const std::string& name) { return name.size() > 63; }

std::vector<SentFile> name_table() {
    const std::string shared(70, 's');
    const std::vector<std::string> names = {
        "with space.txt",
        "log 1",
        "log 9000",
        std::string(59, 'a') + ".txt",   // 63: fits exactly
        std::string(60, 'b') + ".txt",   // 64: one too many
        std::string(196, 'c') + ".dat",  // 200
        std::string(251, 'd') + ".bin",  // 255: the longest a name can be
        shared + "-first.log",           // two that share their first 70
        shared + "-second.log",
        "ctl\x1b]0;title\a\tnl\ncr\r.txt",
        "caf\xc3\xa9 \xe6\x97\xa5.txt",
    };
    std::vector<SentFile> files;
    std::uint32_t seed = 1;
    for (const std::string& n : names) files.push_back({n, pattern_bytes(1500 + 700 * seed, seed)}), ++seed;
    return files;
}

struct Batch {
    ScratchDir dir;
    std::vector<SentFile> files;
    Batch(const char* name, std::vector<SentFile> f) : dir(name), files(std::move(f)) {
        fs::create_directories(src());
        fs::create_directories(dst());
        for (const SentFile& s : files) write_file(src() + s.name, s.content);
    }
    [[nodiscard]] std::string src() const { return dir.file("src/"); }
    [[nodiscard]] std::string dst() const { return dir.file("dst/"); }
    // What the sender's program gets as operands.
    [[nodiscard]] Command sender(const std::string& program) const {
        Command c;
        c.argv = {program, "-q"};
        for (const SentFile& s : files) c.argv.push_back(s.name);
        c.cwd = src();
        return c;
    }
};

Command rurida_receive(const std::string& dst, const char* protocol, std::vector<std::string> options = {}) {
    Command c = tool_command({"receive", "-p", protocol});
    c.argv.insert(c.argv.end(), options.begin(), options.end());
    c.argv.push_back(dst);
    return c;
}

std::map<std::string, std::string> entries(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        out[name] = e.is_regular_file() ? read_file(e.path().string()) : std::string("<not a file>");
    }
    return out;
}

// Where a sent file ended.
enum class Fate { whole, skipped, elsewhere, reported, unaccounted };

const char* fate_name(Fate f) {
    switch (f) {
    case Fate::whole: return "whole under its name";
    case Fate::skipped: return "skipped, named";
    case Fate::elsewhere: return "whole under another name, named";
    case Fate::reported: return "named in a failure";
    case Fate::unaccounted: break;
    }
    return "UNACCOUNTED";
}

struct Judgement {
    std::vector<Fate> fates;  // per sent file
    std::string problems;     // "" when every file and every entry is accounted for
};

// The rule of every run: a sent file is whole under its name, or skipped
// with its old copy kept and named, or whole under another name that the
// output names, or named in a run that did not exit 0. An entry of the
// directory is an old copy left as it was, a sent file's exact bytes, or
// (only when the run failed) the first part of one.
Judgement judge(const std::vector<SentFile>& sent, const std::map<std::string, std::string>& before,
                const std::string& dst, int exit_code, const std::string& err) {
    Judgement j;
    const auto after = entries(dst);
    // A name is mentioned as a file when a line is about it: its final
    // progress line, a message that begins with it, or "stored as" it.
    const std::string lines = "\n" + err;
    const auto mentioned = [&lines](const std::string& name) {
        const std::string p = printed(name);
        for (const std::string& head : {"\n" + p + "  ", "\nrurida: " + p + ": ", "stored as " + p + ": "}) {
            if (lines.find(head) != std::string::npos) return true;
        }
        return false;
    };
    const auto named_skipped = [&lines](const std::string& name) {
        return lines.find("\nrurida: " + printed(name) + ": skipped: ") != std::string::npos;
    };
    for (const SentFile& f : sent) {
        Fate fate = Fate::unaccounted;
        const auto at = after.find(f.name);
        const auto old = before.find(f.name);
        if (at != after.end() && at->second == f.content) {
            fate = Fate::whole;
        } else if (old != before.end() && at != after.end() && at->second == old->second &&
                   named_skipped(f.name)) {
            fate = Fate::skipped;
        } else {
            for (const auto& [name, content] : after) {
                if (before.count(name) == 0 && content == f.content && mentioned(name)) fate = Fate::elsewhere;
            }
            if (fate == Fate::unaccounted && exit_code != 0 && mentioned(f.name)) fate = Fate::reported;
        }
        if (fate == Fate::unaccounted) j.problems += "sent file " + printed(f.name) + " is not accounted for; ";
        j.fates.push_back(fate);
    }
    for (const auto& [name, content] : after) {
        const auto old = before.find(name);
        if (old != before.end() && old->second == content) continue;
        bool sent_bytes = false, first_part = false;
        for (const SentFile& f : sent) {
            sent_bytes = sent_bytes || content == f.content;
            first_part = first_part || (!content.empty() && f.content.compare(0, content.size(), content) == 0);
        }
        if (!sent_bytes && !(exit_code != 0 && first_part)) {
            j.problems += "entry " + printed(name) + " holds " + std::to_string(content.size()) +
                          " bytes that no file sent has; ";
        }
    }
    return j;
}

std::string fates_text(const std::vector<SentFile>& sent, const Judgement& j) {
    std::string t;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        t += "  " + printed(sent[i].name).substr(0, 40) + ": " + fate_name(j.fates[i]) + "\n";
    }
    return t;
}

// Raw control bytes in rurida's messages (other than the line ends).
bool has_raw_controls(const std::string& err) {
    for (const char c : err) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\n') || u == 0x7F) return true;
    }
    return false;
}

// --- the table: names against receive options --------------------------------------

struct OptionCase {
    const char* option;  // nullptr: the default (--unique)
    // With every name already there: how short names and cut names end.
    Fate short_when_taken;
    Fate cut_when_taken;
    // With every name already there the protocol cannot pass over the first
    // file: the batch ends there with exit 2, naming it.
    bool ends_when_taken = false;
};

// Every file of the batch from `program` into an empty directory and into
// one where every name exists with its first 100 bytes (a true first part
// for a resume), under each option.
void run_name_table(const char* program, const char* protocol, const std::vector<SentFile>& files,
                    const std::vector<OptionCase>& cases) {
    for (const OptionCase& c : cases) {
        for (const bool taken : {false, true}) {
            Batch b("names-table", files);
            if (taken) {
                for (const SentFile& f : b.files) write_file(b.dst() + f.name, f.content.substr(0, 100));
            }
            const auto before = entries(b.dst());
            std::vector<std::string> options;
            if (c.option != nullptr) options.push_back(c.option);
            const JoinedResult r = run_joined(b.sender(program), rurida_receive(b.dst(), protocol, options), kDeadline);
            const std::string what = std::string(program) + ", " + (c.option != nullptr ? c.option : "default") +
                                     (taken ? ", every name taken" : ", empty directory");
            ASSERT_FALSE(r.timed_out()) << what << ": " << report(r);
            EXPECT_FALSE(has_raw_controls(r.second_stderr)) << what << ": " << r.second_stderr;
            if (taken && c.ends_when_taken) {
                EXPECT_TRUE(r.second.exited && r.second.code == 2) << what << ": " << report(r);
                EXPECT_NE(r.second_stderr.find("rurida: " + printed(b.files[0].name) + ": refused: "), std::string::npos)
                    << what << ": " << r.second_stderr;
                EXPECT_EQ(entries(b.dst()), before) << what;
                continue;
            }
            const int code = r.second.exited ? r.second.code : -1;
            const Judgement j = judge(b.files, before, b.dst(), code, r.second_stderr);
            EXPECT_EQ(j.problems, "") << what << "\n" << fates_text(b.files, j) << r.second_stderr;
            // Every name here is one a receiver can store: nothing may fail.
            EXPECT_TRUE(r.first.ok() && r.second.ok()) << what << ": " << report(r);
            for (std::size_t i = 0; i < b.files.size(); ++i) {
                const Fate want = !taken ? Fate::whole : cut(b.files[i].name) ? c.cut_when_taken : c.short_when_taken;
                EXPECT_EQ(j.fates[i], want) << what << ": " << printed(b.files[i].name) << " ended "
                                            << fate_name(j.fates[i]) << ", not " << fate_name(want) << "\n"
                                            << r.second_stderr;
            }
            if (c.short_when_taken == Fate::skipped && taken) {
                EXPECT_EQ(entries(b.dst()), before) << what << ": a skipped file leaves nothing behind";
            }
            EXPECT_NE(r.second_stderr.find("ctl\\e]0;title\\a\\tnl\\ncr\\r.tx"), std::string::npos)
                << what << ": the control characters are shown escaped\n" << r.second_stderr;
        }
    }
}

TEST(ReceivedNames, EveryNameAgainstEveryReceiveOptionFromSz) {
    REQUIRE_PEERS("sz");
    run_name_table("sz", "zmodem", name_table(),
                   {
                       {nullptr, Fate::elsewhere, Fate::elsewhere},
                       // The old copies are first parts; cut names are never resumed.
                       {"--resume", Fate::whole, Fate::elsewhere},
                       {"--overwrite", Fate::whole, Fate::whole},
                       {"--skip-existing", Fate::skipped, Fate::skipped},
                   });
}

// YMODEM carries the same names in its header block. sb sends 128-byte
// header blocks only, and cuts a longer name there without its NUL or its
// length: names up to 100 bytes still fit with both. YMODEM cannot resume
// (--resume acts as --unique) and cannot pass over a file.
TEST(ReceivedNames, EveryNameAgainstEveryReceiveOptionFromSb) {
    REQUIRE_PEERS("sb");
    std::vector<SentFile> files;
    for (SentFile& f : name_table()) {
        if (f.name.size() <= 100) files.push_back(std::move(f));
    }
    run_name_table("sb", "ymodem", files,
                   {
                       {nullptr, Fate::elsewhere, Fate::elsewhere},
                       {"--resume", Fate::elsewhere, Fate::elsewhere},
                       {"--overwrite", Fate::whole, Fate::whole},
                       {"--skip-existing", Fate::skipped, Fate::skipped, true},
                   });
}

// The cases the names were once lost in: a name with a space read up to the
// space, and two names that share their beginning spliced into one file.
TEST(ReceivedNames, NamesWithSpacesArriveWholeUnderEveryOption) {
    REQUIRE_PEERS("sb", "sz");
    {
        Batch b("names-space-sb", {{"report 100", pattern_bytes(5000, 3)}});
        const JoinedResult r = run_joined(b.sender("sb"), rurida_receive(b.dst(), "ymodem"), kDeadline);
        ASSERT_FALSE(r.timed_out()) << report(r);
        EXPECT_TRUE(r.first.ok() && r.second.ok()) << report(r);
        EXPECT_EQ(entries(b.dst()), (std::map<std::string, std::string>{{"report 100", b.files[0].content}}));
    }
    for (const char* option : {"--unique", "--resume", "--overwrite"}) {
        Batch b("names-space-sz", {{"log 1", pattern_bytes(3000, 4)}, {"log 9000", pattern_bytes(9000, 5)}});
        const JoinedResult r = run_joined(b.sender("sz"), rurida_receive(b.dst(), "zmodem", {option}), kDeadline);
        ASSERT_FALSE(r.timed_out()) << option << ": " << report(r);
        EXPECT_TRUE(r.first.ok() && r.second.ok()) << option << ": " << report(r);
        EXPECT_EQ(entries(b.dst()), (std::map<std::string, std::string>{{"log 1", b.files[0].content},
                                                                        {"log 9000", b.files[1].content}}))
            << option;
    }
}

TEST(ReceivedNames, DotNamesAreStoredOnlyWithAllowDotNamesUnderEveryOption) {
    REQUIRE_PEERS("sz");
    const std::vector<SentFile> files = {{".profile", pattern_bytes(800, 6)}, {"plain.txt", pattern_bytes(900, 7)}};
    for (const char* option : {"--unique", "--resume", "--overwrite", "--skip-existing"}) {
        {
            Batch b("names-dot", files);
            const JoinedResult r = run_joined(b.sender("sz"), rurida_receive(b.dst(), "zmodem", {option}), kDeadline);
            ASSERT_FALSE(r.timed_out()) << option << ": " << report(r);
            EXPECT_TRUE(r.second.exited && r.second.code == 2) << option << ": " << report(r);
            EXPECT_NE(r.second_stderr.find("rurida: .profile: refused: names beginning with '.' are stored only "
                                           "with --allow-dot-names"),
                      std::string::npos)
                << option << ": " << r.second_stderr;
            EXPECT_EQ(entries(b.dst()), (std::map<std::string, std::string>{{"plain.txt", files[1].content}}))
                << option << ": the batch goes on past the refused name";
        }
        {
            Batch b("names-dot-allowed", files);
            const JoinedResult r = run_joined(
                b.sender("sz"), rurida_receive(b.dst(), "zmodem", {option, "--allow-dot-names"}), kDeadline);
            ASSERT_FALSE(r.timed_out()) << option << ": " << report(r);
            EXPECT_TRUE(r.first.ok() && r.second.ok()) << option << ": " << report(r);
            EXPECT_EQ(entries(b.dst()), (std::map<std::string, std::string>{{".profile", files[0].content},
                                                                            {"plain.txt", files[1].content}}))
                << option;
        }
    }
}

// Files passed over on purpose do not fail the transfer, and are named.
TEST(ReceivedNames, AResumeOfACompleteFileIsNamedAsSkippedAndExitsZero) {
    REQUIRE_PEERS("sz");
    Batch b("names-resume-complete", {{"done.bin", pattern_bytes(30000, 13)}, {"new.bin", pattern_bytes(2000, 14)}});
    write_file(b.dst() + "done.bin", b.files[0].content);
    const JoinedResult r = run_joined(b.sender("sz"), rurida_receive(b.dst(), "zmodem", {"--resume"}), kDeadline);
    ASSERT_FALSE(r.timed_out()) << report(r);
    EXPECT_TRUE(r.first.ok() && r.second.ok()) << report(r);
    EXPECT_NE(r.second_stderr.find("rurida: done.bin: skipped: "), std::string::npos) << r.second_stderr;
    EXPECT_EQ(r.second_stderr.find("incomplete"), std::string::npos) << r.second_stderr;
    EXPECT_EQ(entries(b.dst()), (std::map<std::string, std::string>{{"done.bin", b.files[0].content},
                                                                    {"new.bin", b.files[1].content}}));
}

// --- what the disk refuses ---------------------------------------------------------

// The command as a user without rights to the directory (root may write
// anywhere, so root runs it as nobody).
Command unprivileged(Command c) {
    if (::geteuid() == 0) {
        c.argv.insert(c.argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    }
    return c;
}

TEST(ReceiveFailures, AFileThatCannotBeStoredIsAFileErrorThatNamesIt) {
    REQUIRE_PEERS("sz");
    if (::geteuid() == 0 && !have_program("setpriv")) GTEST_SKIP() << "setpriv is needed to drop root's rights";
    struct Case {
        const char* why;
        bool unwritable;       // the directory's mode is 0555, and rurida cannot pass over it
        bool directory_there;  // a directory has the file's name
        std::vector<std::string> options;
        const char* reason;
    };
    const Case cases[] = {
        {"a directory the receiver cannot write", true, false, {}, "the receiving directory cannot be written"},
        // (--unique would store the file under report.tx#.)
        {"a directory where --overwrite would put the file", false, true, {"--overwrite"},
         "a directory of that name is in the way"},
    };
    for (const Case& c : cases) {
        Batch b("store-fails", {{"report.txt", pattern_bytes(20000, 8)}});
        if (c.directory_there) fs::create_directory(b.dst() + "report.txt");
        if (c.unwritable) ::chmod(b.dst().c_str(), 0555);
        Command receive = rurida_receive(b.dst(), "zmodem", c.options);
        if (c.unwritable) receive = unprivileged(receive);
        const JoinedResult r = run_joined(b.sender("sz"), receive, kDeadline);
        ::chmod(b.dst().c_str(), 0755);
        ASSERT_FALSE(r.timed_out()) << c.why << ": " << report(r);
        EXPECT_TRUE(r.second.exited && r.second.code == 2) << c.why << ": " << report(r);
        EXPECT_NE(r.second_stderr.find(std::string("report.txt: refused: ") + c.reason), std::string::npos)
            << c.why << ": " << r.second_stderr;
        EXPECT_FALSE(fs::is_regular_file(b.dst() + "report.txt")) << c.why;
    }
}

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

// While it lives, this process and the children it starts have the default
// action for SIGXFSZ (death), whatever the test runner set: the command
// must not depend on having inherited it ignored.
class DefaultFileSizeSignal {
public:
    DefaultFileSizeSignal() : old_(std::signal(SIGXFSZ, SIG_DFL)) {}
    ~DefaultFileSizeSignal() { std::signal(SIGXFSZ, old_); }
    DefaultFileSizeSignal(const DefaultFileSizeSignal&) = delete;
    DefaultFileSizeSignal& operator=(const DefaultFileSizeSignal&) = delete;

private:
    void (*old_)(int);
};

// rurida under a file size limit of 20 KiB (ulimit -f counts 512-byte blocks).
Command limited(const Command& c) {
    Command out = c;
    out.argv = {"sh", "-c", "ulimit -f 40 && exec \"$0\" \"$@\""};
    out.argv.insert(out.argv.end(), c.argv.begin(), c.argv.end());
    return out;
}

// Past the limit a write fails like one on a full disk: exit 2 (not death
// by SIGXFSZ), the cancel reaches the sender, which stops at once, and the
// terminal on standard input is restored.
TEST(ReceiveFailures, AFileSizeLimitIsAFileErrorThatCancelsAndRestoresTheTerminal) {
    REQUIRE_PEERS("sz", "sb");
    DefaultFileSizeSignal default_action;
    {
        Batch b("limit-pty", {{"big.bin", pattern_bytes(300000, 9)}});
        Pty terminal(false);
        termios before{};
        ASSERT_EQ(::tcgetattr(terminal.slave(), &before), 0);
        // The sender's bytes still in the relay reach the terminal after it
        // is cooked again; with no signal characters none of them can signal.
        for (int c : {VINTR, VQUIT, VSUSP}) before.c_cc[c] = _POSIX_VDISABLE;
        ASSERT_EQ(::tcsetattr(terminal.slave(), TCSANOW, &before), 0);
        Process receiver(limited(rurida_receive(b.dst(), "zmodem")), terminal.slave(), true);
        const auto raw_by = Clock::now() + 10s;
        termios now{};
        while (Clock::now() < raw_by &&
               !(::tcgetattr(terminal.slave(), &now) == 0 && (now.c_lflag & (ICANON | ECHO)) == 0)) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(now.c_lflag & (ICANON | ECHO), 0u) << "the receiver never made the terminal raw";
        int sp[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
        Process sender(b.sender("sz"), sp[1]);
        ::close(sp[1]);
        const auto started = Clock::now();
        {
            Relay relay(terminal.master(), sp[0]);
            const Exit r = receiver.wait_for(20s);
            // Nobody reads the terminal once the receiver has gone: what sz
            // still writes is dropped, or sz would block on a full socket
            // before it reads the cancel. The relay still carries the
            // receiver's last bytes to sz, however late it gets to them.
            relay.drop_b_to_a();
            const Exit s = sender.wait_for(10s);
            EXPECT_TRUE(r.exited && r.code == 2) << describe(r) << receiver.stderr_text();
            EXPECT_TRUE(s.exited && !s.timed_out) << "sz did not stop: " << describe(s);
            EXPECT_LT(Clock::now() - started, 10s) << "the sender heard no cancel";
        }
        ::close(sp[0]);
        termios after{};
        ASSERT_EQ(::tcgetattr(terminal.slave(), &after), 0);
        EXPECT_TRUE(same_settings(before, after)) << "lflag before " << before.c_lflag << " after " << after.c_lflag;
        EXPECT_NE(receiver.stderr_text().find("big.bin: incomplete"), std::string::npos) << receiver.stderr_text();
        EXPECT_NE(receiver.stderr_text().find("file error"), std::string::npos) << receiver.stderr_text();
    }
    {
        Batch b("limit-sb", {{"big.bin", pattern_bytes(300000, 10)}});
        const auto started = Clock::now();
        const JoinedResult r = run_joined(b.sender("sb"), limited(rurida_receive(b.dst(), "ymodem")), 30s);
        ASSERT_FALSE(r.timed_out()) << report(r);
        EXPECT_TRUE(r.second.exited && r.second.code == 2) << report(r);
        EXPECT_TRUE(r.first.exited && r.first.code != 0) << report(r);
        EXPECT_LT(Clock::now() - started, 10s) << "sb heard no cancel: " << report(r);
    }
}

// --- sending ------------------------------------------------------------------------

// rz passes over a file that exists: rurida names it as skipped and exits
// 0, since the receiver chose so; the rest of the batch arrives.
TEST(SendOutcomes, AFileTheReceiverSkipsIsNamedAndTheExitIsZero) {
    REQUIRE_PEERS("rz");
    Batch b("send-skipped", {{"first", pattern_bytes(5000, 11)}, {"second", pattern_bytes(6000, 12)}});
    write_file(b.dst() + "first", "kept");
    Command rz{{"rz", "-q"}, b.dst(), {}, ""};
    Command send = tool_command({"send", "first", "second"});
    send.cwd = b.src();
    const JoinedResult r = run_joined(send, rz, kDeadline);
    ASSERT_FALSE(r.timed_out()) << report(r);
    EXPECT_TRUE(r.first.ok() && r.second.ok()) << report(r);
    EXPECT_NE(r.first_stderr.find("first: skipped"), std::string::npos) << r.first_stderr;
    EXPECT_EQ(r.first_stderr.find("incomplete"), std::string::npos) << r.first_stderr;
    EXPECT_EQ(read_file(b.dst() + "second"), b.files[1].content);
}

// A file that shrinks while it is sent reached the receiver short: the
// sender says so and does not exit 0, so `send && rm` keeps the file.
TEST(SendOutcomes, AFileThatShrinksWhileItIsSentIsAFailure) {
    REQUIRE_PEERS("rz");
    // Larger than what the sockets and the relay hold, so the sender cannot
    // have read it all when it is cut.
    Batch b("send-shrinks", {{"log.bin", pattern_bytes(1000000, 15)}});
    int a[2], z[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, a), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, z), 0);
    Command send = tool_command({"send", "log.bin"});
    send.cwd = b.src();
    Process sender(send, a[1]);
    Process receiver(Command{{"rz", "-q"}, b.dst(), {}, ""}, z[1]);
    ::close(a[1]);
    ::close(z[1]);
    {
        // 100 kB/s: the transfer lasts long enough for the file to be cut
        // well before its end, and past what the sender reads ahead.
        Relay relay(a[0], z[0], 100000);
        const auto until = Clock::now() + 10s;
        while (Clock::now() < until && (!fs::exists(b.dst() + "log.bin") || fs::file_size(b.dst() + "log.bin") < 40000)) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(fs::exists(b.dst() + "log.bin")) << "the transfer never started";
        fs::resize_file(b.src() + "log.bin", 120000);
        const Exit s = sender.wait_for(30s);
        const Exit r = receiver.wait_for(10s);
        EXPECT_TRUE(s.exited && s.code != 0) << describe(s) << sender.stderr_text();
        EXPECT_FALSE(r.timed_out) << describe(r);
    }
    ::close(a[0]);
    ::close(z[0]);
    const std::string err = sender.stderr_text();
    EXPECT_NE(err.find("rurida: log.bin: incomplete: "), std::string::npos) << err;
    EXPECT_NE(err.find("of 1000000 bytes sent"), std::string::npos) << err;
}

}  // namespace
}  // namespace rurida::test
