// Modification times to the second through the YMODEM header block, sent and
// received by the block engines: the DOS words keep even seconds, and odd
// ones must arrive all the same.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/pair.h"

namespace rurida::test {
namespace {

namespace fs = std::filesystem;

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

TEST(BlockTimes, OddAndEvenSecondsArriveExactlyInEveryBatchProtocol) {
    for (const std::int32_t protocol : {XFER_PROTO_YMODEM, XFER_PROTO_YMODEM_G}) {
        SCOPED_TRACE("protocol " + std::to_string(protocol));
        ScratchDir dir("xtimes");
        fs::create_directories(dir.file("src/"));
        fs::create_directories(dir.file("out/"));
        for (const TimedFile& f : kTimedFiles) {
            const std::string path = dir.file("src/") + f.name;
            write_file(path, pattern_bytes(3000, 7));
            const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(f.mtime), 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
        PairOptions o;
        o.protocol = protocol;
        o.send_name = dir.file("src/*");
        o.receive_name = dir.file("out/");
        Pair p(o);
        ASSERT_TRUE(p.run_to_end());
        EXPECT_EQ(p.sender_status(), XFER_COMPLETE) << describe(p.sender());
        EXPECT_EQ(p.receiver_status(), XFER_COMPLETE) << describe(p.receiver());
        for (const TimedFile& f : kTimedFiles) {
            const std::string got = dir.file("out/") + f.name;
            EXPECT_TRUE(read_file(got) == pattern_bytes(3000, 7)) << f.name;
            EXPECT_EQ(mtime_of(got), f.mtime) << f.name;
        }
    }
}

}  // namespace
}  // namespace rurida::test
