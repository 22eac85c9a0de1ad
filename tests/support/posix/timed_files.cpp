/*
 * Creates files with fixed modification times for sending and checks that content and times arrive
 * unchanged.
 */
#include "support/posix/timed_files.h"

#include <cstdint>
#include <string>

namespace rurida::test {
namespace {

struct TimedFile {
    const char* name;
    std::int64_t mtime;
};

// DOS times count in steps of two seconds, so seconds 41 and 40 both become 20; telling "odd" from
// "even" takes a finer time.
const TimedFile kPeerTimedFiles[] = {
    {"odd", 774535841},         // 1994-07-18 12:50:41 UTC
    {"even", 774535840},
    {"fifty-nine", 978307199},  // 2000-12-31 23:59:59
};

}  // namespace

::testing::AssertionResult add_timed_files(PeerFiles& f) {
    for (const TimedFile& t : kPeerTimedFiles) {
        const std::string path = f.add_bytes(t.name, 2000);
        if (!set_mtime(path, t.mtime)) return ::testing::AssertionFailure() << "cannot date " << path;
    }
    return ::testing::AssertionSuccess();
}

void expect_times(const PeerFiles& f) {
    EXPECT_TRUE(f.all_arrived());
    for (const TimedFile& t : kPeerTimedFiles) EXPECT_EQ(mtime_of(f.dst() + t.name), t.mtime) << t.name;
}

}  // namespace rurida::test
