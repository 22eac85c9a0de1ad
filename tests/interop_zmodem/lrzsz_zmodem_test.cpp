// The rurida tool's ZMODEM against lrzsz's sz and rz over a socketpair, in
// both directions, real time, each run under a deadline.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/pair.h"
#include "support/peers.h"
#include "support/posix/timed_files.h"
#include "support/process.h"

namespace rurida::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto DEADLINE = 60s;

// Every byte value, runs of the escaped ones, an empty file, and sizes
// around the subpacket length.
void add_batch(PeerFiles& f) {
    std::string runs;
    for (int v : {0x18, 0x10, 0x11, 0x13, 0x91, 0x93, 0x7F, 0xFF, 0x0D, 0x8A, 0x2A}) runs.append(300, static_cast<char>(v));
    f.add("all_bytes.bin", pattern_bytes(70000, 3));
    f.add("runs.bin", runs);
    f.add("empty", "");
    f.add("k1024", pattern_bytes(1024, 4));
    f.add("k8193", pattern_bytes(8193, 5));
}

Command rurida_send(const PeerFiles& f, std::vector<std::string> extra = {}) {
    Command c;
    c.argv = {tool_path(), "send", "-p", "zmodem"};
    for (const std::string& n : f.names()) c.argv.push_back(n);
    c.argv.insert(c.argv.end(), extra.begin(), extra.end());
    c.cwd = f.src();
    return c;
}

Command rurida_receive(const PeerFiles& f, const char* option = nullptr) {
    Command c;
    c.argv = {tool_path(), "receive", "-p", "zmodem"};
    if (option != nullptr) c.argv.push_back(option);
    c.argv.push_back(f.dst());
    return c;
}

Command sz(const PeerFiles& f, std::vector<std::string> options = {}) {
    Command c;
    c.argv = {"sz", "-q"};
    c.argv.insert(c.argv.end(), options.begin(), options.end());
    for (const std::string& n : f.names()) c.argv.push_back(n);
    c.cwd = f.src();
    return c;
}

Command rz(const PeerFiles& f, std::vector<std::string> options = {}) {
    Command c;
    c.argv = {"rz", "-q"};
    c.argv.insert(c.argv.end(), options.begin(), options.end());
    c.cwd = f.dst();
    return c;
}

TEST(ZmodemInterop, RuridaSendsABatchToRz) {
    REQUIRE_PEERS("rz");
    PeerFiles f("zi-send");
    add_batch(f);
    const JoinedResult r = run_joined(rurida_send(f), rz(f), DEADLINE);
    ASSERT_FALSE(r.timed_out()) << report(r);
    EXPECT_TRUE(r.first.ok() && r.second.ok()) << report(r);
    EXPECT_TRUE(f.all_arrived());
}

struct SzCase {
    const char* why;
    std::vector<std::string> options;
};

TEST(ZmodemInterop, RuridaReceivesABatchFromSz) {
    REQUIRE_PEERS("sz");
    const SzCase cases[] = {
        {"sz default", {}},
        {"sz -e: every control character escaped", {"-e"}},
        {"sz -8: subpackets up to 8 KiB", {"-8"}},
    };
    for (const SzCase& c : cases) {
        PeerFiles f("zi-recv");
        add_batch(f);
        const JoinedResult r = run_joined(sz(f, c.options), rurida_receive(f), DEADLINE);
        ASSERT_FALSE(r.timed_out()) << c.why << ": " << report(r);
        EXPECT_TRUE(r.first.ok() && r.second.ok()) << c.why << ": " << report(r);
        EXPECT_TRUE(f.all_arrived()) << c.why;
    }
}

// sz sends names as they are, spaces included: two names that share the
// word before their space stay two files under every receive option.
TEST(ZmodemInterop, NamesWithSpacesFromSzArriveWhole) {
    REQUIRE_PEERS("sz");
    for (const char* option : {static_cast<const char*>(nullptr), "--resume", "--overwrite", "--unique"}) {
        SCOPED_TRACE(option == nullptr ? "default" : option);
        PeerFiles f("zi-spaces");
        f.add("log 1", pattern_bytes(10, 1));
        f.add("log 9000", pattern_bytes(9000, 2));
        f.add(" lead and  double", pattern_bytes(100, 3));
        const JoinedResult r = run_joined(sz(f), rurida_receive(f, option), DEADLINE);
        ASSERT_FALSE(r.timed_out()) << report(r);
        EXPECT_TRUE(r.first.ok() && r.second.ok()) << report(r);
        EXPECT_TRUE(f.all_arrived());
        EXPECT_EQ(std::distance(fs::directory_iterator(f.dst()), fs::directory_iterator{}), 3);
    }
}

// rurida receive --resume holds the first part of a file that sz sends
// again: the part on disk is kept (same file) and only the rest is added.
TEST(ZmodemInterop, RuridaResumesAFileSzSendsAgain) {
    REQUIRE_PEERS("sz");
    PeerFiles f("zi-resume-r");
    const std::string whole = pattern_bytes(200000, 11);
    f.add("big.bin", whole);
    write_file(f.dst() + "big.bin", whole.substr(0, 77777));
    struct stat before {};
    ASSERT_EQ(stat((f.dst() + "big.bin").c_str(), &before), 0);
    const JoinedResult r = run_joined(sz(f), rurida_receive(f, "--resume"), DEADLINE);
    ASSERT_FALSE(r.timed_out()) << report(r);
    EXPECT_TRUE(r.first.ok() && r.second.ok()) << report(r);
    EXPECT_TRUE(f.all_arrived());
    struct stat after {};
    ASSERT_EQ(stat((f.dst() + "big.bin").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

// rz --resume holds the first part; rurida send starts at its ZRPOS.
TEST(ZmodemInterop, RzResumesAFileRuridaSends) {
    REQUIRE_PEERS("rz");
    PeerFiles f("zi-resume-s");
    const std::string whole = pattern_bytes(200000, 12);
    f.add("big.bin", whole);
    write_file(f.dst() + "big.bin", whole.substr(0, 65536 + 100));
    const JoinedResult r = run_joined(rurida_send(f), rz(f, {"--resume"}), DEADLINE);
    ASSERT_FALSE(r.timed_out()) << report(r);
    EXPECT_TRUE(r.first.ok() && r.second.ok()) << report(r);
    EXPECT_TRUE(f.all_arrived());
}

// rz skips a file that exists; the batch goes on.
TEST(ZmodemInterop, RzSkipsAnExistingFileAndTheBatchGoesOn) {
    REQUIRE_PEERS("rz");
    PeerFiles f("zi-skip");
    f.add("first", pattern_bytes(5000, 1));
    f.add("second", pattern_bytes(6000, 2));
    write_file(f.dst() + "first", "kept");
    const JoinedResult r = run_joined(rurida_send(f), rz(f), DEADLINE);
    ASSERT_FALSE(r.timed_out()) << report(r);
    EXPECT_TRUE(r.first.ok() && r.second.ok()) << report(r);
    EXPECT_EQ(read_file(f.dst() + "first"), "kept");
    EXPECT_EQ(read_file(f.dst() + "second"), f.sent[1].second);
}

// The command runs unable to write into `dir`: its mode is 0555 and, since
// modes do not stop root, a test running as root runs it as nobody.
Command without_write_access(Command c, const std::string& dir) {
    EXPECT_EQ(chmod(dir.c_str(), 0555), 0);
    if (geteuid() == 0) {
        c.argv.insert(c.argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    return c;
}

// Files rurida receive cannot store are turned away with ZSKIP, sz goes on
// with the rest, and rurida ends with status 2 once the rest has arrived.
TEST(ZmodemInterop, RuridaReceivingFilesItCannotStoreExitsTwoAfterTheRest) {
    REQUIRE_PEERS("sz");
    if (geteuid() == 0 && !have_program("setpriv")) GTEST_SKIP() << "root without setpriv";
    {
        PeerFiles f("zi-dir-there");
        f.add("first", pattern_bytes(5000, 1));
        f.add("second", pattern_bytes(6000, 2));
        fs::create_directory(f.dst() + "first");
        const JoinedResult r = run_joined(sz(f), rurida_receive(f, "--resume"), DEADLINE);
        ASSERT_FALSE(r.timed_out()) << report(r);
        EXPECT_TRUE(r.first.ok()) << report(r);
        EXPECT_EQ(r.second.code, 2) << report(r);
        EXPECT_TRUE(fs::is_directory(f.dst() + "first"));
        EXPECT_EQ(read_file(f.dst() + "second"), f.sent[1].second);
    }
    {
        PeerFiles f("zi-no-write");
        f.add("first", pattern_bytes(5000, 1));
        f.add("second", pattern_bytes(6000, 2));
        const JoinedResult r = run_joined(sz(f), without_write_access(rurida_receive(f), f.dst()), DEADLINE);
        chmod(f.dst().c_str(), 0755);
        ASSERT_FALSE(r.timed_out()) << report(r);
        EXPECT_TRUE(r.first.ok()) << report(r);
        EXPECT_EQ(r.second.code, 2) << report(r);
        EXPECT_TRUE(fs::is_empty(f.dst()));
    }
}

// rz that cannot write its directory answers each ZFILE with ZSKIP, as it
// does for a file it keeps, and exits 0: rurida send, told no more than
// that, names each file as skipped by the receiver.
TEST(ZmodemInterop, RzThatCannotStoreSkipsEveryFile) {
    REQUIRE_PEERS("rz");
    if (geteuid() == 0 && !have_program("setpriv")) GTEST_SKIP() << "root without setpriv";
    PeerFiles f("zi-rz-no-write");
    f.add("first", pattern_bytes(5000, 1));
    f.add("second", pattern_bytes(6000, 2));
    const JoinedResult r = run_joined(rurida_send(f), without_write_access(rz(f), f.dst()), DEADLINE);
    chmod(f.dst().c_str(), 0755);
    ASSERT_FALSE(r.timed_out()) << report(r);
    EXPECT_TRUE(r.first.ok() && r.second.ok()) << report(r);
    EXPECT_TRUE(fs::is_empty(f.dst()));
    EXPECT_NE(r.first_stderr.find("first"), std::string::npos) << report(r);
    EXPECT_NE(r.first_stderr.find("second"), std::string::npos) << report(r);
}

// --- modification times ---------------------------------------------------------------

// Both stamp a received file with the announced second, odd or even.
TEST(ZmodemInteropTimes, RzStampsTheSecondsRuridaSends) {
    REQUIRE_PEERS("rz");
    PeerFiles f("zt-send");
    ASSERT_TRUE(add_timed_files(f));
    const JoinedResult r = run_joined(rurida_send(f), rz(f), DEADLINE);
    ASSERT_FALSE(r.timed_out()) << report(r);
    EXPECT_TRUE(r.first.ok() && r.second.ok()) << report(r);
    expect_times(f);
}

TEST(ZmodemInteropTimes, RuridaStampsTheSecondsSzSends) {
    REQUIRE_PEERS("sz");
    PeerFiles f("zt-recv");
    ASSERT_TRUE(add_timed_files(f));
    const JoinedResult r = run_joined(sz(f), rurida_receive(f), DEADLINE);
    ASSERT_FALSE(r.timed_out()) << report(r);
    EXPECT_TRUE(r.first.ok() && r.second.ok()) << report(r);
    expect_times(f);
}

// --- the end of a session -------------------------------------------------------------

// sz ends with "write OO, drain, flush": on a pty whose master has not read
// the "OO" yet the flush throws it away. Here the relay stops reading sz's
// pty once it has passed our ZFIN on, so the "OO" never arrives. Every file
// is whole by then: rurida receive ends with status 0 about a second later,
// with no cancel sequence.
TEST(ZmodemInterop, RuridaReceiveEndsWellWhenSzsClosingOsAreLost) {
    REQUIRE_PEERS("sz");
    PeerFiles f("zi-lost-oo");
    f.add("one", pattern_bytes(20000, 6));
    f.add("two", pattern_bytes(3000, 7));
    Pty pty;
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    Process sender(sz(f), pty.slave(), true);
    Process receiver(rurida_receive(f), sv[1]);
    ::close(sv[1]);
    pty.close_slave();
    const std::string zfin = std::string("**\x18" "B0800000000022d");
    std::string from_receiver;
    std::size_t fin_at = std::string::npos;
    const auto deadline = std::chrono::steady_clock::now() + DEADLINE;
    auto relay_once = [&](bool read_sender) {
        pollfd p[2] = {{sv[0], POLLIN, 0}, {read_sender ? pty.master() : -1, POLLIN, 0}};
        if (::poll(p, 2, 10) <= 0) return;
        char buf[4096];
        if (p[0].revents & (POLLIN | POLLHUP)) {
            const ssize_t n = ::read(sv[0], buf, sizeof buf);
            if (n > 0) {
                from_receiver.append(buf, static_cast<std::size_t>(n));
                if (fin_at == std::string::npos) {
                    ASSERT_EQ(::write(pty.master(), buf, static_cast<std::size_t>(n)), n);
                    fin_at = from_receiver.find(zfin);
                }
            }
        }
        if (read_sender && (p[1].revents & POLLIN)) {
            const ssize_t n = ::read(pty.master(), buf, sizeof buf);
            if (n > 0) {
                ASSERT_EQ(::write(sv[0], buf, static_cast<std::size_t>(n)), n);
            }
        }
    };
    while (sender.running() && std::chrono::steady_clock::now() < deadline) relay_once(fin_at == std::string::npos);
    const Exit sent = sender.wait_until(deadline);
    const auto sender_done = std::chrono::steady_clock::now();
    while (receiver.running() && std::chrono::steady_clock::now() < deadline) relay_once(false);
    const Exit received = receiver.wait_until(deadline);
    const auto waited = std::chrono::steady_clock::now() - sender_done;
    ::close(sv[0]);
    ASSERT_NE(fin_at, std::string::npos) << "our ZFIN never came";
    EXPECT_TRUE(sent.ok()) << describe(sent) << sender.stderr_text();
    EXPECT_TRUE(received.ok()) << describe(received) << receiver.stderr_text();
    EXPECT_LT(waited, 5s);
    EXPECT_EQ(from_receiver.find("\x18\x18", fin_at + zfin.size()), std::string::npos) << "a cancel sequence";
    EXPECT_TRUE(f.all_arrived());
}

}  // namespace
}  // namespace rurida::test
