#include "support/batch_cases.h"

#include <filesystem>
#include <iterator>
#include <string>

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

}  // namespace

void expect_pair_keeps_the_seconds(std::int32_t protocol) {
    SCOPED_TRACE("protocol " + std::to_string(protocol));
    ScratchDir out("times-out");
    ScratchDir in("times-in");
    for (const TimedFile& f : kTimedFiles) {
        write_file(out.file(f.name), pattern_bytes(3000, 7));
        ASSERT_TRUE(set_mtime(out.file(f.name), f.mtime)) << f.name;
    }
    PairOptions o;
    o.protocol = protocol;
    o.send_name = out.path() + "*";
    o.receive_name = in.path();
    Pair p(o);
    ASSERT_TRUE(p.run_to_end());
    EXPECT_TRUE(p.both_complete());
    EXPECT_EQ(p.files_done(), static_cast<int>(std::size(kTimedFiles)));
    for (const TimedFile& f : kTimedFiles) {
        EXPECT_TRUE(read_file(in.file(f.name)) == pattern_bytes(3000, 7)) << f.name;
        EXPECT_EQ(mtime_of(in.file(f.name)), f.mtime) << f.name;
    }
}

void expect_long_names_sharing_their_beginning_become_two_files(std::int32_t protocol) {
    SCOPED_TRACE("protocol " + std::to_string(protocol));
    for (const std::uint32_t options : {XF_RESUME, XF_OVERWRITE, XF_UNIQUE_NAME}) {
        SCOPED_TRACE(options);
        ScratchDir out("cut-out");
        ScratchDir root("cut-in");
        // 51 characters of directory leave 12 for the name.
        const std::string in = root.path() + std::string(50 - root.path().size(), 'd') + "/";
        ASSERT_EQ(in.size(), 51u);
        ASSERT_TRUE(std::filesystem::create_directory(in));
        const std::string first = pattern_bytes(3000, 7);
        const std::string second = pattern_bytes(5000, 8);
        write_file(out.file("quarterly-report-final.txt"), first);
        write_file(out.file("quarterly-report-draft.txt"), second);
        write_file(in + "quarte~1.txt", "old");
        PairOptions o;
        o.protocol = protocol;
        o.send_name = out.path() + "*";
        o.receive_name = in;
        o.receive_options = options;
        Pair p(o);
        ASSERT_TRUE(p.run_to_end());
        EXPECT_TRUE(p.both_complete());
        EXPECT_EQ(read_file(in + "quarte~1.txt"), "old");
        const std::string a = read_file(in + "quarte~2.txt");
        const std::string b = read_file(in + "quarte~3.txt");
        EXPECT_TRUE((a == first && b == second) || (a == second && b == first))
            << "sizes " << a.size() << " and " << b.size();
    }
}

}  // namespace rurida::test
