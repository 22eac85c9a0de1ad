// Modification times to the second between the rurida command and lrzsz's
// sz and rz: both stamp a received file with the announced second, odd or even.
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

// Limit for one whole transfer, handed to run_joined; each test checks timed_out() before it looks
// at exit codes or files.
constexpr auto DEADLINE = 60s;

// One table both sets the source times and checks the received ones; mtime is in whole seconds
// since the Unix epoch.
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

// Gives -1 when stat fails, which matches no time in the table, so a missing file fails the
// comparison.
std::int64_t mtime_of(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return -1;
    return st.st_mtim.tv_sec;
}

void add_timed_files(PeerFiles& f) {
    for (const TimedFile& t : kTimedFiles) {
        const std::string path = f.add_bytes(t.name, 2000);
        // Entry 0 is the access time, left alone by UTIME_OMIT; entry 1 is the modification time,
        // with zero nanoseconds.
        const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(t.mtime), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
}

void expect_times(const PeerFiles& f) {
    EXPECT_TRUE(f.all_arrived());
    // A time kept in two-second steps would turn 774535841 into 774535840 and fail on "odd" while
    // "even" still passed.
    for (const TimedFile& t : kTimedFiles) EXPECT_EQ(mtime_of(f.dst() + t.name), t.mtime) << t.name;
}

TEST(ZmodemInteropTimes, RzStampsTheSecondsRuridaSends) {
    REQUIRE_PEERS("rz");
    PeerFiles f("zt-send");
    add_timed_files(f);
    Command ours{{tool_path(), "send", "-p", "zmodem"}, f.src(), {}, ""};
    for (const std::string& n : f.names()) ours.argv.push_back(n);
    // rz is given no destination argument, so it runs in dst(), where expect_times looks.
    const Command rz{{"rz", "-q"}, f.dst(), {}, ""};
    const JoinedResult r = run_joined(ours, rz, DEADLINE);
    ASSERT_FALSE(r.timed_out()) << report(r);
    EXPECT_TRUE(r.first.ok() && r.second.ok()) << report(r);
    expect_times(f);
}

TEST(ZmodemInteropTimes, RuridaStampsTheSecondsSzSends) {
    REQUIRE_PEERS("sz");
    PeerFiles f("zt-recv");
    add_timed_files(f);
    Command sz{{"sz", "-q"}, f.src(), {}, ""};
    for (const std::string& n : f.names()) sz.argv.push_back(n);
    const Command ours{{tool_path(), "receive", "-p", "zmodem", f.dst()}, "", {}, ""};
    // The sender goes first here too, so r.first is sz and r.second is rurida.
    const JoinedResult r = run_joined(sz, ours, DEADLINE);
    ASSERT_FALSE(r.timed_out()) << report(r);
    EXPECT_TRUE(r.first.ok() && r.second.ok()) << report(r);
    expect_times(f);
}

}  // namespace
}  // namespace rurida::test
