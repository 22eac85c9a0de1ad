// The rurida tool's ZMODEM against zmodem.js, the library web terminals run,
// driven as a black box by peer.js under node. It sends data subpackets of
// 8 KiB whatever the receiver announces. Files of sizes around 1 KiB and
// 8 KiB go both ways, over a socketpair and with rurida on a terminal, as
// in a browser talking to a shell.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/pair.h"
#include "support/peers.h"
#include "support/process.h"

namespace rurida::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto DEADLINE = 30s;
const std::string kPeerDir = std::string(RURIDA_SOURCE_DIR) + "/tests/interop_zmodemjs/";

// Skips the test when node or the package is missing.
#define REQUIRE_ZMODEMJS()                                                                        \
    do {                                                                                          \
        REQUIRE_PEERS("node");                                                                    \
        if (!fs::exists(kPeerDir + "node_modules/zmodem.js/package.json")) {                      \
            GTEST_SKIP() << "zmodem.js is not installed: run 'npm ci' in " << kPeerDir            \
                         << " (test.sh does)";                                                    \
        }                                                                                         \
    } while (0)

// Empty, one byte, one subpacket of ours and one past it, one of theirs and
// one past it, and many of both.
const std::size_t kSizes[] = {0, 1, 1024, 1025, 8192, 8193, 100000};

void add_sizes(PeerFiles& f) {
    for (const std::size_t size : kSizes) f.add_bytes("size " + std::to_string(size) + ".bin", size);
}

Command node_peer(const PeerFiles& f, bool sending) {
    Command c;
    c.argv = {"node", kPeerDir + "peer.js", sending ? "send" : "receive"};
    if (sending) {
        for (const std::string& n : f.names()) c.argv.push_back(n);
        c.cwd = f.src();
    } else {
        c.argv.push_back(f.dst());
    }
    return c;
}

Command rurida_send(const PeerFiles& f) {
    Command c;
    c.argv = {tool_path(), "send", "-p", "zmodem"};
    for (const std::string& n : f.names()) c.argv.push_back(n);
    c.cwd = f.src();
    return c;
}

Command rurida_receive(const PeerFiles& f) {
    return Command{{tool_path(), "receive", "-p", "zmodem", f.dst()}, "", {}, ""};
}

// Every file under its own name with its bytes, and nothing else.
::testing::AssertionResult exactly_the_files(const PeerFiles& f) {
    const ::testing::AssertionResult arrived = f.all_arrived();
    if (!arrived) return arrived;
    std::vector<std::string> got;
    for (const auto& e : fs::directory_iterator(f.dst())) got.push_back(e.path().filename().string());
    std::vector<std::string> sent = f.names();
    std::sort(got.begin(), got.end());
    std::sort(sent.begin(), sent.end());
    if (got != sent) return ::testing::AssertionFailure() << got.size() << " files in dst/, " << sent.size() << " sent";
    return ::testing::AssertionSuccess();
}

struct Way {
    const char* why;
    bool rurida_sends;
    bool on_terminal;  // rurida on a pty, zmodem.js on a socket
};
const Way kWays[] = {
    {"zmodem.js sends, rurida receives, socketpair", false, false},
    {"zmodem.js sends, rurida receives on a terminal", false, true},
    {"rurida sends, zmodem.js receives, socketpair", true, false},
    {"rurida sends on a terminal, zmodem.js receives", true, true},
};

TEST(ZmodemJsInterop, FilesAroundBothSubpacketSizesGoBothWays) {
    REQUIRE_ZMODEMJS();
    for (const Way& w : kWays) {
        SCOPED_TRACE(w.why);
        PeerFiles f("zj");
        add_sizes(f);
        const Command rurida = w.rurida_sends ? rurida_send(f) : rurida_receive(f);
        const Command node = node_peer(f, !w.rurida_sends);
        const JoinedResult r = w.on_terminal ? run_joined_pty(rurida, node, DEADLINE)
                               : w.rurida_sends ? run_joined(rurida, node, DEADLINE)
                                                : run_joined(node, rurida, DEADLINE);
        EXPECT_FALSE(r.timed_out()) << report(r);
        EXPECT_TRUE(r.first.ok() && r.second.ok()) << report(r);
        EXPECT_TRUE(exactly_the_files(f));
    }
}

}  // namespace
}  // namespace rurida::test
