// lrzsz's sz with 8 KiB subpackets into rurida receive: -8 grows its
// subpackets up to 8 KiB, --start-8k sends 8 KiB from the first. Every file
// arrives, and no subpacket is refused and asked for again on the way.
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/pair.h"
#include "support/peers.h"
#include "support/process.h"

namespace rurida::test {
namespace {

using namespace std::chrono_literals;

constexpr auto DEADLINE = 60s;

TEST(ZmodemInterop, SzWithEightKibSubpacketsNeedsNoRetries) {
    REQUIRE_PEERS("sz");
    for (const char* option : {"--try-8k", "--start-8k"}) {
        SCOPED_TRACE(option);
        PeerFiles f("zi-8k");
        for (const std::size_t size : {0, 1, 1024, 1025, 8192, 8193, 100000, 300000}) {
            f.add_bytes("size " + std::to_string(size) + ".bin", size);
        }
        Command sz{{"sz", "-q", option}, f.src(), {}, ""};
        for (const std::string& n : f.names()) sz.argv.push_back(n);
        const Command rurida{{tool_path(), "receive", "-p", "zmodem", f.dst()}, "", {}, ""};
        const JoinedResult r = run_joined(sz, rurida, DEADLINE);
        EXPECT_FALSE(r.timed_out()) << report(r);
        EXPECT_TRUE(r.first.ok() && r.second.ok()) << report(r);
        EXPECT_TRUE(f.all_arrived());
        // The report counts, for each file, the subpackets asked for again.
        EXPECT_FALSE(std::regex_search(r.second_stderr, std::regex("errors [1-9]"))) << r.second_stderr;
    }
}

}  // namespace
}  // namespace rurida::test
