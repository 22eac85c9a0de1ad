// Times to the second: a DOS time word keeps even seconds, and the 32-bit
// values that hold it carry an odd second in their high half. The conversions,
// the file information block, the file calls, the search and the close that
// dates a received file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/dos_datetime.h"
#include "files/file_info.h"
#include "files/selection.h"
#include "rurida32.h"
#include "support/pair.h"

namespace {

using namespace rurida::files;
using rurida::test::mtime_of;
using rurida::test::ScratchDir;
using rurida::test::set_mtime;
using rurida::test::write_file;

// Places a second in the high half: odd(41) is 0x00290000, and joined with the word of 12:30:40 it
// gives 0x002963D4.
constexpr std::uint32_t odd(std::uint32_t second) { return second << 16; }

// 1994-06-01 (date 0x1CC1); 12:30:40 is the word 0x63D4.
constexpr std::uint16_t DATE = 0x1CC1;
// Hour 12 shifted by 11 is 0x6000, minute 30 shifted by 5 is 0x3C0, and 40 seconds are stored as
// 20 units of two, 0x14.
constexpr std::uint16_t WORD_40 = 0x63D4;
// The same moment in seconds since 1970, taken as UTC. It is 40 seconds into its minute, so AT_40
// + 1 is 12:30:41.
constexpr std::int64_t AT_40 = 770473840;

// extra is what odd_second must return: 1 when the high half is exactly one more than the even
// second in the word, otherwise 0.
struct OddCase {
    const char* why;
    std::uint32_t time;
    std::int32_t extra;
};
// The low five bits of the word hold the second halved: 0x63DD ends in 29, so 58, and 59 above it
// counts. 0x63DE ends in 30, so 60, and 61 is refused although it is one more.
const OddCase kOddCases[] = {
    {"41 above the word of 12:30:40", WORD_40 | odd(41), 1},
    {"nothing above: the word alone", WORD_40, 0},
    {"40 above: an even second adds nothing", WORD_40 | odd(40), 0},
    {"43 above: the next unit's second", WORD_40 | odd(43), 0},
    {"39 above: the unit before", WORD_40 | odd(39), 0},
    {"1 above the word of :00", 0x63C0 | odd(1), 1},
    {"59 above the word of :58", 0x63DD | odd(59), 1},
    {"61 above a word of :60: no second of a minute", 0x63DE | odd(61), 0},
    {"0xFFFF above: not a second", WORD_40 | 0xFFFF0000u, 0},
    {"0x8029 above: the whole high half counts, not its low bits", WORD_40 | 0x8029u << 16, 0},
};

TEST(ExactSeconds, HighHalfCountsOnlyAsTheOddSecondOfItsWordsUnit) {
    for (const OddCase& c : kOddCases) EXPECT_EQ(odd_second(c.time), c.extra) << c.why;
}

// Every second of two minutes and the ends of the DOS range: the 32-bit values
// name the instant exactly, their low halves are the words of old, and the
// high half holds the second only when it is odd.
TEST(ExactSeconds, InstantsGoToValuesAndBackToTheSecond) {
    // The first and last two seconds of the DOS range, 1980 to 2107, and the largest 32-bit
    // second; the loop adds the two minutes around 12:30:40.
    std::vector<std::int64_t> instants = {315532800, 315532801, 4354819198, 4354819199, 0xFFFFFFFFll};
    for (std::int64_t s = AT_40 - 60; s < AT_40 + 60; ++s) instants.push_back(s);
    for (const std::int64_t s : instants) {
        // Filled with junk so that a conversion that sets only the low half is caught: date is
        // compared in all 32 bits, and the high half of time on its own.
        std::uint32_t date = 0xAAAAAAAA;
        std::uint32_t time = 0xBBBBBBBB;
        ASSERT_TRUE(instant_to_dos_values(s, date, time)) << s;
        std::uint16_t date_word = 0;
        std::uint16_t time_word = 0;
        ASSERT_TRUE(instant_to_dos_words(s, date_word, time_word)) << s;
        EXPECT_EQ(date, date_word) << s;
        EXPECT_EQ(time & 0xFFFFu, time_word) << s;
        // Minutes begin at multiples of 60, so s % 60 is the second of the minute: 770473841 gives
        // 41 and 770473840 gives 0.
        EXPECT_EQ(time >> 16, s % 2 != 0 ? static_cast<std::uint32_t>(s % 60) : 0u) << s;
        std::int64_t back = 0;
        ASSERT_TRUE(dos_values_to_instant(date, time, back)) << s;
        EXPECT_EQ(back, s);
        // With the high half gone the odd second is lost, so 770473841 comes back as 770473840.
        ASSERT_TRUE(dos_values_to_instant(date, time_word, back)) << s;
        EXPECT_EQ(back, s - s % 2) << "the word alone means the even second";
    }
    // The instants just outside the range on either side must be refused, not wrapped or clamped.
    std::uint32_t date = 7;
    std::uint32_t time = 7;
    EXPECT_FALSE(instant_to_dos_values(315532799, date, time)) << "1979-12-31 23:59:59";
    EXPECT_FALSE(instant_to_dos_values(4354819200, date, time)) << "2108-01-01";
    std::int64_t s = 0;
    // 0x1C01 has year 14 (1994), month 0 and day 1.
    EXPECT_FALSE(dos_values_to_instant(0x1C01, odd(1), s)) << "month 0 stays no date, odd second or not";
}

// --- the file information block ---------------------------------------------

struct Block {
    XferControlBlock b{};
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(1024, 0);
    // b.buffer points into this object's own vector, so a copied Block would still point at the
    // buffer of the one it was copied from.
    Block() {
        std::strcpy(b.file_name, "/in/");
        b.buffer = buffer.data();
        b.buffer_size = 1024;
        b.block_size = 128;
    }
    // Zeroes the buffer first, so the text is followed by NULs and nothing of an earlier block
    // remains. The bytes must fit into 1024.
    void receive(const std::string& bytes) {
        std::fill(buffer.begin(), buffer.end(), 0);
        std::memcpy(buffer.data(), bytes.data(), bytes.size());
    }
};

// time_before is the block's file_time before parsing; date and time are what parsing must leave
// there.
struct ParseCase {
    const char* why;
    const char* seconds;  // octal
    std::uint32_t time_before;
    std::uint32_t date;
    std::uint32_t time;
};
// Octal 5573077561 is 770473841, or 12:30:41. The second and third rows differ in what lies above
// the old word: a 41 that was its odd second is dropped, while 0x1234 is kept.
const ParseCase kParseCases[] = {
    {"12:30:41 keeps 41 above the word", "5573077561", 0, DATE, WORD_40 | odd(41)},
    {"12:30:40 after a file of 12:30:41 loses the 41", "5573077560", WORD_40 | odd(41), DATE, WORD_40},
    {"an even second leaves an application's high half", "5573077560", 0x12340000u, DATE, 0x12340000u | WORD_40},
    {"an odd second replaces it", "5573077561", 0x12340000u, DATE, WORD_40 | odd(41)},
    {"the last 32-bit second, 2106-02-07 06:28:15", "37777777777", 0, 0xFC47, 0x3387 | odd(15)},
    {"1979-12-31 23:59:59 stays undated", "2263522777", 0, 0, 0},
};

TEST(FileInfoSeconds, ParsedTimeKeepsAnOddSecondBesideTheWord) {
    for (const ParseCase& c : kParseCases) {
        Block info;
        info.b.file_time = c.time_before;
        // The length 5 keeps the NUL after the name, where a plain C string would end. The literal
        // is split because "\010" would be read as one octal escape.
        info.receive(std::string("F\0" "10 ", 5) + c.seconds);
        ASSERT_EQ(parse_file_info(info.b), 0) << c.why;
        EXPECT_EQ(info.b.file_date & 0xFFFFu, c.date) << c.why;
        EXPECT_EQ(info.b.file_time, c.time) << c.why;
    }
}

// found_date and found_time are what the search left in the block; seconds is the octal time
// expected after the size, empty when there is no date.
struct BuildCase {
    const char* why;
    std::uint32_t found_date;
    std::uint32_t found_time;
    const char* seconds;  // octal
};
const BuildCase kBuildCases[] = {
    {"41 above the word goes out as 12:30:41", DATE, WORD_40 | odd(41), "5573077561"},
    {"the word alone goes out as 12:30:40", DATE, WORD_40, "5573077560"},
    {"a high half that is no odd second of the word", DATE, WORD_40 | 0xFFFF0000u, "5573077560"},
    {"06:28:14 and 15 above: the last 32-bit second", 0xFC47, 0x3387 | odd(15), "37777777777"},
    {"no date: no time, whatever is above", 0, odd(1), ""},
};

TEST(FileInfoSeconds, BuiltBlockAnnouncesTheOddSecondAndReadsBackToIt) {
    for (const BuildCase& c : kBuildCases) {
        Block sent;
        // The name goes out without its directory, so the expected text begins with F alone.
        std::strcpy(sent.b.file_name, "/out/F");
        sent.b.search.found_size = 10;
        sent.b.search.found_date = c.found_date;
        sent.b.search.found_time = c.found_time;
        const int length = build_file_info(sent.b);
        const std::string expected = std::string("F\0" "10 ", 5) + c.seconds;
        // The length is one more than the text: 5 bytes and 10 octal digits make 16. The
        // comparison below leaves that last byte out.
        ASSERT_EQ(length, static_cast<int>(expected.size() + 1)) << c.why;
        EXPECT_EQ(std::string(sent.buffer.begin(), sent.buffer.begin() + length - 1), expected) << c.why;

        Block got;
        // Both vectors hold 1024 bytes, so the copy goes into the storage that got.b.buffer
        // already points at.
        got.buffer = sent.buffer;
        ASSERT_EQ(parse_file_info(got.b), 0) << c.why;
        if (c.found_date == 0) continue;
        EXPECT_EQ(got.b.file_date, c.found_date) << c.why;
        // Only a true odd second survives the trip: 0x002963D4 returns whole, while 0xFFFF63D4
        // returns as 0x63D4.
        EXPECT_EQ(got.b.file_time, odd_second(c.found_time) != 0 ? c.found_time : c.found_time & 0xFFFFu) << c.why;
    }
}

// --- the calls on real files ------------------------------------------------

// dos_getfiledatetime, the search and find_existing give a file's odd second
// above the word; dos_setfdate, dos_setfiledatetime and zelkxfer_gclose set it
// back; dos_getfdate's 16-bit words cannot hold it.
TEST(DosDatesToTheSecond, ThirtyTwoBitTimesCarryTheOddSecondBothWays) {
    ScratchDir dir("exact-seconds");
    const std::string odd_file = dir.file("odd");
    const std::string copy = dir.file("copy");
    write_file(odd_file, "x");
    write_file(copy, "y");
    ASSERT_TRUE(set_mtime(odd_file, AT_40 + 1));

    std::uint32_t date = 0;
    std::uint32_t time = 0;
    ASSERT_EQ(dos_getfiledatetime(odd_file.c_str(), &date, &time), 0);
    EXPECT_EQ(date, DATE);
    EXPECT_EQ(time, WORD_40 | odd(41));
    // The copy was just written with the current time, so only this call can give it 12:30:41.
    ASSERT_EQ(dos_setfiledatetime(copy.c_str(), date, time), 0);
    EXPECT_EQ(mtime_of(copy), AT_40 + 1) << "a copied time keeps its second";

    const std::int32_t h = dos_open(odd_file.c_str(), 0x20);
    ASSERT_GE(h, 0);
    std::uint16_t date_word = 0;
    std::uint16_t time_word = 0;
    ASSERT_EQ(dos_getfdate(h, &date_word, &time_word), 0);
    EXPECT_EQ(date_word, DATE);
    EXPECT_EQ(time_word, WORD_40);
    struct SetCase {
        const char* why;
        std::uint32_t time;
        std::int64_t mtime;
    };
    // Each row changes the same open file, and its time is read back before the handle is closed.
    // The last one is 12:30:59, 19 seconds after AT_40.
    for (const SetCase& c : {SetCase{"the word alone", WORD_40, AT_40}, SetCase{"41 above", WORD_40 | odd(41), AT_40 + 1},
                             SetCase{"43 above: not this word's second", WORD_40 | odd(43), AT_40},
                             SetCase{"59 above 12:30:58", 0x63DD | odd(59), AT_40 + 19}}) {
        EXPECT_EQ(dos_setfdate(h, DATE, c.time), 0) << c.why;
        EXPECT_EQ(mtime_of(odd_file), c.mtime) << c.why;
    }
    EXPECT_EQ(dos_close(h), 0);

    // The loop left the file at 12:30:59, so the odd time is set again for the two searches below.
    ASSERT_TRUE(set_mtime(odd_file, AT_40 + 1));
    SearchRecord r{};
    ASSERT_EQ(dos_getfirstfile(&r, 0, odd_file.c_str()), 0);
    EXPECT_EQ(r.found_date, DATE);
    EXPECT_EQ(r.found_time, WORD_40 | odd(41));
    EXPECT_EQ(dos_getnextfile(&r), -1) << "one file: the search ends and closes";
    XferControlBlock b{};
    std::strcpy(b.file_name, odd_file.c_str());
    // find_existing takes the path from file_name and leaves its result in the block's own search
    // record.
    ASSERT_EQ(find_existing(b), 0);
    EXPECT_EQ(b.search.found_time, WORD_40 | odd(41));
}

TEST(DosDatesToTheSecond, GcloseDatesAReceivedFileToTheSecond) {
    ScratchDir dir("exact-gclose");
    struct CloseCase {
        const char* why;
        std::uint32_t time;
        std::int64_t mtime;
    };
    for (const CloseCase& c : {CloseCase{"41 above the word", WORD_40 | odd(41), AT_40 + 1},
                               CloseCase{"the word alone, as applications set it", WORD_40, AT_40},
                               CloseCase{"0xFFFF above: the word", WORD_40 | 0xFFFF0000u, AT_40}}) {
        const std::string path = dir.file("f");
        // Each round starts with a new file, so a time left by the round before cannot satisfy the
        // check. In the first round there is nothing to remove, and the result is ignored.
        std::remove(path.c_str());
        XferControlBlock b{};
        b.file_handle = dos_create(path.c_str(), 0);
        ASSERT_GE(b.file_handle, 0) << c.why;
        b.file_date = DATE;
        b.file_time = c.time;
        // The block carries the handle, date and time into the call, and the file's time is read
        // only after it returns.
        EXPECT_EQ(zelkxfer_gclose(&b), 0) << c.why;
        EXPECT_EQ(mtime_of(path), c.mtime) << c.why;
    }
}

}  // namespace
