// rurida loop keeps modification times to the second in the batch protocols,
// odd seconds included.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/pair.h"
#include "tool/tool_runner.h"

namespace rurida::test {
namespace {

using namespace std::chrono_literals;

TEST(LoopTimes, BatchProtocolsKeepOddAndEvenSeconds) {
    REQUIRE_TOOL();
    // Two files a second apart share their DOS words.
    const std::vector<std::pair<std::string, std::int64_t>> files = {{"odd", 774535841}, {"even", 774535840}};
    for (const char* protocol : {"ymodem", "ymodem-g", "zmodem"}) {
        SCOPED_TRACE(protocol);
        ScratchDir dir(std::string("tool-times-") + protocol);
        std::vector<std::string> args = {"loop", "-p", protocol, "--timeout", "2"};
        for (const auto& [name, mtime] : files) {
            write_file(dir.file(name), pattern_bytes(5000, 9));
            ASSERT_TRUE(set_mtime(dir.file(name), mtime));
            args.push_back(dir.file(name));
        }
        args.push_back(dir.file("dst"));
        const ToolRun r = run_tool(args, 60s);
        ASSERT_EQ(r.code(), 0) << describe(r.exit) << "\n" << r.err;
        for (const auto& [name, mtime] : files) EXPECT_EQ(mtime_of(dir.file("dst/" + name)), mtime) << name;
    }
}

}  // namespace
}  // namespace rurida::test
