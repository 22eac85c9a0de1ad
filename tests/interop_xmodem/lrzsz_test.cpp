// The rurida tool against the lrzsz XMODEM and YMODEM programs (sx, rx, sb,
// rb) over a socketpair, real time, each run under a deadline: files, names,
// sizes and modification times.
#include <sys/stat.h>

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

constexpr auto DEADLINE = 40s;

// A single XMODEM file keeps the fill of its last block: ours are zero
// bytes, lrzsz's are 0x1A.
::testing::AssertionResult same_with_fill(const std::string& got, const std::string& sent,
                                          std::size_t block, char fill) {
    std::string expected = sent;
    expected.resize((sent.size() + block - 1) / block * block, fill);
    if (got == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "received " << got.size() << " bytes, expected "
                                         << expected.size();
}

// --- XMODEM, one file -------------------------------------------------------------------

struct SingleCase {
    const char* why;
    const char* ours;                // -p of rurida
    std::vector<std::string> peer;   // peer program and options, file name appended
    bool we_send;
    std::size_t block;               // fill granularity of the result
};

const SingleCase kSingleCases[] = {
    {"we send checksum to rx", "xmodem", {"rx", "-q"}, true, 128},
    {"we send CRC to rx -c", "xmodem-crc", {"rx", "-q", "-c"}, true, 128},
    {"we send 1K blocks to rx -c", "xmodem-1k", {"rx", "-q", "-c"}, true, 1024},
    {"sx sends us checksum", "xmodem", {"sx", "-q"}, false, 128},
    {"sx sends us CRC", "xmodem-crc", {"sx", "-q"}, false, 128},
    {"sx -k sends us 1K blocks", "xmodem-1k", {"sx", "-q", "-k"}, false, 128},
};

TEST(InteropXmodem, SingleFilesBothWays) {
    REQUIRE_PEERS("sx", "rx");
    for (const SingleCase& c : kSingleCases) {
        SCOPED_TRACE(c.why);
        PeerFiles f("ix-single");
        const std::string path = f.add_bytes("one.bin", 3000);
        Command ours{{tool_path()}, "", {}, ""};
        Command peer{c.peer, "", {}, ""};
        const std::string target = f.dst() + "one.bin";
        if (c.we_send) {
            ours.argv = {tool_path(), "send", "-p", c.ours, path};
            // rx refuses a path with directories: it gets a bare name in its own
            // directory. Our sender purges the line when it starts, so rx starts
            // a moment later: a first "C" thrown away costs rx 14 s before it asks again.
            peer.cwd = f.dst();
            std::string script = "sleep 0.3; exec";
            for (const std::string& arg : c.peer) script += " " + arg;
            peer.argv = {"sh", "-c", script + " one.bin"};
        } else {
            ours.argv = {tool_path(), "receive", "-p", c.ours, target};
            peer.argv.push_back(path);
        }
        const JoinedResult r = run_joined(ours, peer, DEADLINE);
        ASSERT_FALSE(r.timed_out()) << report(r);
        EXPECT_TRUE(r.first.ok() && r.second.ok()) << report(r);
        EXPECT_TRUE(same_with_fill(read_file(target), f.sent[0].second, c.block, c.we_send ? '\0' : '\x1a'));
    }
}

// --- a disk that refuses the end of a file ---------------------------------------------

struct FullDiskCase {
    const char* why;
    const char* ours;
    std::vector<std::string> peer;
    bool batch;
};

const FullDiskCase kFullDiskCases[] = {
    {"sx, one file", "xmodem-crc", {"sx", "-q"}, false},
    {"sb, a batch", "ymodem", {"sb", "-q"}, true},
};

// The received data wait in the file's buffer and reach the disk at EOT,
// where the file size limit (a full disk) refuses them. The classic senders
// take no cancel in reply to EOT and send EOT again for a minute or more;
// every EOT answered by CAN CAN stops them within seconds. The line stays
// open after rurida has ended, as a serial line or a terminal's does, until
// the sender hangs up (20 s at most).
TEST(InteropXmodem, DiskThatRefusesTheEndOfAFileStopsTheSenderWithinSeconds) {
    REQUIRE_PEERS("sx", "sb");
    for (const FullDiskCase& c : kFullDiskCases) {
        SCOPED_TRACE(c.why);
        PeerFiles f("ix-full");
        const std::string path = f.add_bytes("big.bin", 3000);
        const std::string target = c.batch ? f.dst() : f.dst() + "big.bin";
        // 4 blocks of 512 bytes; the limit's signal ignored, so the write fails instead.
        Command ours{{"sh", "-c",
                      "trap '' XFSZ; ulimit -f 4; \"$0\" receive -p \"$1\" \"$2\"; s=$?; "
                      "timeout 20 cat >/dev/null; exit $s",
                      tool_path(), c.ours, target},
                     "", {}, ""};
        Command peer{c.peer, "", {}, ""};
        peer.argv.push_back(path);
        const auto start = std::chrono::steady_clock::now();
        const JoinedResult r = run_joined(ours, peer, DEADLINE);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(r.timed_out()) << report(r);
        EXPECT_TRUE(r.first.exited && r.first.code == 2) << report(r);
        EXPECT_FALSE(r.second.ok()) << "the sender heard the cancel: " << report(r);
        EXPECT_LT(took, 8s) << report(r);
        EXPECT_LE(fs::file_size(f.dst() + "big.bin"), 2048u);
    }
}

// --- YMODEM batches ---------------------------------------------------------------------

void expect_batch(const PeerFiles& f) {
    std::size_t count = 0;
    for (const auto& e : fs::directory_iterator(f.dst())) {
        (void)e;
        ++count;
    }
    EXPECT_EQ(count, f.sent.size());
    for (const auto& [name, content] : f.sent) {
        const std::string got = f.dst() + name;
        ASSERT_TRUE(fs::exists(got)) << name;
        EXPECT_EQ(fs::file_size(got), content.size()) << name;
        EXPECT_TRUE(read_file(got) == content) << name << " differs";
    }
}

struct BatchCase {
    const char* why;
    const char* ours;
    std::vector<std::string> peer;
    bool we_send;
    std::vector<std::string> names = {"alpha.bin", "empty.txt", "c.dat"};  // of 5000, 0 and 1024 bytes
};

const BatchCase kBatchCases[] = {
    {"we send a batch to rb", "ymodem", {"rb", "-q"}, true},
    {"sb sends us a batch", "ymodem", {"sb", "-q"}, false},
    {"sb streams to us when we ask with G", "ymodem-g", {"sb", "-q"}, false},
    // Names travel as they are, spaces included; the length after the name's
    // NUL is the whole file's.
    {"we send names with spaces to rb", "ymodem", {"rb", "-q"}, true, {"report 100", "report", "my file.txt"}},
    {"sb sends us names with spaces", "ymodem", {"sb", "-q"}, false, {"report 100", "report", "my file.txt"}},
};

// Every file `f` sends, from rurida to rb or from sb to rurida as `c` says.
JoinedResult run_batch(const BatchCase& c, const PeerFiles& f) {
    std::vector<std::string> paths;
    for (const std::string& name : f.names()) paths.push_back(f.src() + name);
    Command ours{{tool_path(), "receive", "-p", c.ours, f.dst()}, "", {}, ""};
    Command peer{c.peer, "", {}, ""};
    if (c.we_send) {
        ours.argv = {tool_path(), "send", "-p", c.ours};
        ours.argv.insert(ours.argv.end(), paths.begin(), paths.end());
        peer.cwd = f.dst();  // rb writes into its working directory
    } else {
        peer.argv.insert(peer.argv.end(), paths.begin(), paths.end());
    }
    return run_joined(ours, peer, DEADLINE);
}

TEST(InteropYmodem, BatchesKeepNamesAndSizes) {
    REQUIRE_PEERS("sb", "rb");
    for (const BatchCase& c : kBatchCases) {
        SCOPED_TRACE(c.why);
        PeerFiles f("iy-batch");
        f.add_bytes(c.names[0], 5000);
        f.add_bytes(c.names[1], 0);
        f.add_bytes(c.names[2], 1024);
        const JoinedResult r = run_batch(c, f);
        ASSERT_FALSE(r.timed_out()) << report(r);
        EXPECT_TRUE(r.first.ok() && r.second.ok()) << report(r);
        expect_batch(f);
    }
}

// Modification times to the second: the header block carries whole seconds,
// odd or even. The files are add_timed_files', not the cases' names.
const BatchCase kTimesCases[] = {
    {"rb stamps what we send", "ymodem", {"rb", "-q"}, true},
    {"we stamp what sb sends", "ymodem", {"sb", "-q"}, false},
    {"we stamp what sb streams", "ymodem-g", {"sb", "-q"}, false},
};

TEST(YmodemInteropTimes, OddAndEvenSecondsArriveExactlyBothWays) {
    REQUIRE_PEERS("sb", "rb");
    for (const BatchCase& c : kTimesCases) {
        SCOPED_TRACE(c.why);
        PeerFiles f("yt-times");
        ASSERT_TRUE(add_timed_files(f));
        const JoinedResult r = run_batch(c, f);
        ASSERT_FALSE(r.timed_out()) << report(r);
        EXPECT_TRUE(r.first.ok() && r.second.ok()) << report(r);
        expect_times(f);
    }
}

}  // namespace
}  // namespace rurida::test
