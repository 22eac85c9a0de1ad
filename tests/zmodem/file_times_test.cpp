// Modification times to the second through the ZMODEM sender and receiver:
// the DOS words keep even seconds, and odd ones must arrive all the same.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/pair.h"

namespace rurida::test {
namespace {

struct TimedFile {
    const char* name;
    std::int64_t mtime;
};
const TimedFile kTimedFiles[] = {
    {"odd", 774535841},         // 1994-07-18 12:50:41 UTC
    {"even", 774535840},        // the second before: the same DOS words
    {"first-odd", 315532801},   // 1980-01-01 00:00:01
    {"fifty-nine", 978307199},  // 2000-12-31 23:59:59
    {"last", 0xFFFFFFFFll},     // 2106-02-07 06:28:15, the last 32-bit second
};

std::int64_t mtime_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mtim.tv_sec;
}

TEST(ZmodemTimes, OddAndEvenSecondsArriveExactly) {
    ScratchDir out("ztimes-out");
    ScratchDir in("ztimes-in");
    for (const TimedFile& f : kTimedFiles) {
        write_file(out.file(f.name), pattern_bytes(3000, 7));
        const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(f.mtime), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, out.file(f.name).c_str(), times, 0), 0);
    }
    PairOptions o;
    o.send_name = out.path() + "*";
    o.receive_name = in.path();
    Pair p(o);
    ASSERT_TRUE(p.run_to_end());
    EXPECT_EQ(p.sender_status(), XFER_COMPLETE) << describe(p.sender());
    EXPECT_EQ(p.receiver_status(), XFER_COMPLETE) << describe(p.receiver());
    EXPECT_EQ(p.files_done(), static_cast<int>(std::size(kTimedFiles)));
    for (const TimedFile& f : kTimedFiles) {
        EXPECT_TRUE(read_file(in.file(f.name)) == pattern_bytes(3000, 7)) << f.name;
        EXPECT_EQ(mtime_of(in.file(f.name)), f.mtime) << f.name;
    }
}

}  // namespace
}  // namespace rurida::test
