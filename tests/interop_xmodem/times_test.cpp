// Modification times to the second between the rurida command and lrzsz's
// sb and rb: the YMODEM header block carries whole seconds, odd or even.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/pair.h"
#include "support/peers.h"
#include "support/process.h"

namespace rurida::test {
namespace {

using namespace std::chrono_literals;

constexpr auto DEADLINE = 40s;

struct TimedFile {
    const char* name;
    std::int64_t mtime;
};
// Two files a second apart share their DOS words.
const TimedFile kTimedFiles[] = {
    {"odd", 774535841},         // 1994-07-18 12:50:41 UTC
    {"even", 774535840},
    {"fifty-nine", 978307199},  // 2000-12-31 23:59:59
};

std::int64_t mtime_of(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return -1;
    return st.st_mtim.tv_sec;
}

struct TimesCase {
    const char* why;
    const char* ours;               // -p of rurida
    std::vector<std::string> peer;  // peer program and options
    bool we_send;
};
const TimesCase kTimesCases[] = {
    {"rb stamps what we send", "ymodem", {"rb", "-q"}, true},
    {"we stamp what sb sends", "ymodem", {"sb", "-q"}, false},
    {"we stamp what sb streams", "ymodem-g", {"sb", "-q"}, false},
};

TEST(YmodemInteropTimes, OddAndEvenSecondsArriveExactlyBothWays) {
    REQUIRE_PEERS("sb", "rb");
    for (const TimesCase& c : kTimesCases) {
        SCOPED_TRACE(c.why);
        PeerFiles f("yt-times");
        std::vector<std::string> paths;
        for (const TimedFile& t : kTimedFiles) {
            paths.push_back(f.add_bytes(t.name, 2000));
            const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(t.mtime), 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, paths.back().c_str(), times, 0), 0);
        }
        Command ours{{tool_path(), "send", "-p", c.ours}, "", {}, ""};
        Command peer{c.peer, "", {}, ""};
        if (c.we_send) {
            ours.argv.insert(ours.argv.end(), paths.begin(), paths.end());
            peer.cwd = f.dst();  // rb writes into its working directory, empty
        } else {
            ours.argv = {tool_path(), "receive", "-p", c.ours, f.dst()};
            peer.argv.insert(peer.argv.end(), paths.begin(), paths.end());
        }
        const JoinedResult r = run_joined(ours, peer, DEADLINE);
        ASSERT_FALSE(r.timed_out()) << report(r);
        EXPECT_TRUE(r.first.ok() && r.second.ok()) << report(r);
        EXPECT_TRUE(f.all_arrived());
        for (const TimedFile& t : kTimedFiles) EXPECT_EQ(mtime_of(f.dst() + t.name), t.mtime) << t.name;
    }
}

}  // namespace
}  // namespace rurida::test
