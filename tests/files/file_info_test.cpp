// The file information block and the two time conversions; the path helpers
// that place a received name.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "files/file_info.h"
#include "files/path.h"
#include "rurida32.h"

namespace {

using namespace rurida::files;

// A control block with its own 1024-byte buffer, filled with 0xAA so that
// untouched bytes show.
struct InfoBlock {
    // Value-initialised, so a test starts with an undated, zero-length block and sets just the
    // fields it cares about.
    XferControlBlock b{};
    // b.buffer points into this vector, so it must keep its size. A copy of the whole InfoBlock
    // would still point at the storage of the one it was copied from.
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(1024, 0xAA);
    char received[XFER_NAME_MAX + 1] = {};
    explicit InfoBlock(const char* file_name, std::int32_t block_size = 128) {
        std::strcpy(b.file_name, file_name);
        b.buffer = buffer.data();
        b.buffer_size = 1024;
        b.block_size = block_size;
    }
    // Gives the block room for the whole received name, as TransferFiles does.
    void keep_received_name() {
        // The last byte stays NUL, so the array can be read as a string at any time. The Z filling
        // makes an expected empty name a real check, because it passes only if the parser writes a
        // NUL at the front.
        std::memset(received, 'Z', sizeof received - 1);
        b.received_name = received;
    }
    // Puts a received block into the buffer: the bytes given, then NULs to the
    // block's end.
    void receive(const std::string& bytes) {
        // Bytes from block_size on keep the 0xAA filling. A name that fills the block exactly
        // therefore has a non-NUL byte right behind it, and a scan that runs on would show in the
        // result.
        std::fill(buffer.begin(), buffer.begin() + b.block_size, 0);
        // The bytes given must not exceed block_size, and never the 1024 bytes of the buffer. A
        // string of exactly block_size bytes leaves no NUL at all, which one test below uses.
        std::memcpy(buffer.data(), bytes.data(), bytes.size());
    }
    // Built from iterators rather than from a C string, so the NULs between the fields are kept
    // for the comparison.
    std::string built(int length) const { return std::string(buffer.begin(), buffer.begin() + length); }
};

TEST(BuildFileInfo, WritesNameLengthAndOctalTimeAndClearsTheBlock) {
    InfoBlock info("/out/sub/REPORT.TXT");
    info.b.search.found_size = 1000;
    // A DOS date holds the years since 1980 in the upper seven bits, then four bits of month and
    // five of day. 0x1CC1 splits into 14, 6 and 1.
    info.b.search.found_date = 0x1CC1;  // 1994-06-01
    // Five bits of hour, six of minute and five of seconds halved: 0x63D4 splits into 12, 30 and
    // 20, and 20 stands for 40 seconds.
    info.b.search.found_time = 0x63D4;  // 12:30:40
    const int length = build_file_info(info.b);
    // 10 characters of name, a NUL, 4 digits of length, a space, 10 octal digits and the closing
    // NUL make 27, so the returned length counts the last NUL.
    ASSERT_EQ(length, 27);
    // The literal is split after the NUL because "\01000" would be read as the octal escape \010
    // followed by 00. The explicit 27 is needed since a plain C string would end at the first NUL.
    // Octal 5573077560 is 770473840 seconds since 1970, which is 1994-06-01 12:30:40 UTC.
    EXPECT_EQ(info.built(27), std::string("REPORT.TXT\0" "1000 5573077560\0", 27));
    for (int i = 27; i < 128; ++i) ASSERT_EQ(info.buffer[i], 0) << "byte " << i;
    EXPECT_EQ(info.buffer[128], 0xAA) << "cleared past block_size";
}

TEST(BuildFileInfo, EmptyFileAndUndatedFileGiveZeroLengthAndNoTime) {
    InfoBlock info("E");
    info.b.search.found_size = 0;
    info.b.search.found_date = 0;  // month 0: no DOS date
    info.b.search.found_time = 0;
    ASSERT_EQ(build_file_info(info.b), 5);
    // The space after the length is written even when no time follows it, so the result is E, NUL,
    // 0, space and NUL: five bytes.
    EXPECT_EQ(info.built(5), std::string("E\0" "0 \0", 5));
}

TEST(BuildFileInfo, EmptyNameFailsWithTheBlockCleared) {
    InfoBlock info("");
    EXPECT_EQ(build_file_info(info.b), -1);
    // The buffer began as 0xAA, so zeros here show that the block is cleared even on the failing
    // path.
    for (int i = 0; i < 128; ++i) ASSERT_EQ(info.buffer[i], 0) << "byte " << i;
}

struct DateCase {
    const char* why;
    std::uint16_t date;
    std::uint16_t time;
    // Seconds since 1970-01-01 UTC, unsigned so that dates after January 2038 fit.
    std::uint32_t seconds;
};
// Only instants with even seconds stand here, because a DOS time counts in steps of two and the
// test demands an exact match in both directions. 0x205D, for example, splits into 16, 2 and 29,
// which is 1996-02-29. The leap-year rows cover both century rules: 2000 has a February 29 and
// 2100 has none.
const DateCase kDateCases[] = {
    {"1996-02-29 12:00:00, a leap day", 0x205D, 0x6000, 825595200},
    {"1981-01-15", 0x022F, 0, 348364800},
    {"1984-03-01, after a leap February", 0x0861, 0, 446947200},
    {"2000-12-31 23:59:58, end of a century leap year", 0x299F, 0xBF7D, 978307198},
    {"1980-01-01 00:00:00, the first DOS instant", 0x0021, 0, 315532800},
    {"2100-03-01: 2100 is a common year", (120 << 9) | (3 << 5) | 1, 0, 4107542400u},
    {"2106-02-07 06:28:14, the last even 32-bit second", (126 << 9) | (2 << 5) | 7, (6 << 11) | (28 << 5) | 7,
     0xFFFFFFFEu},
};

TEST(DosTime, WorkedDatesConvertBothWays) {
    for (const auto& c : kDateCases) {
        EXPECT_EQ(dos_time_to_seconds(c.date, c.time), c.seconds) << c.why;
        // Both words start at a value that no row expects, so a word left unwritten fails the
        // comparison.
        std::uint16_t date = 0xFFFF;
        std::uint16_t time = 0xFFFF;
        seconds_to_dos_time(c.seconds, date, time);
        EXPECT_EQ(date, c.date) << c.why;
        EXPECT_EQ(time, c.time) << c.why;
    }
}

TEST(DosTime, OddSecondsAndInstantsBefore1980) {
    std::uint16_t date = 1;
    std::uint16_t time = 1;
    // 978307199 is 2000-12-31 23:59:59. The odd second is rounded down: 59 / 2 gives 29, so the
    // result equals that of 23:59:58.
    seconds_to_dos_time(978307199, date, time);
    EXPECT_EQ(date, 0x299F);
    EXPECT_EQ(time, 0xBF7D);
    // One second before 1980-01-01 00:00:00. DOS dates cannot express it, so both words become 0,
    // and month 0 is what marks a file as undated.
    seconds_to_dos_time(315532799, date, time);
    EXPECT_EQ(date, 0);
    EXPECT_EQ(time, 0);
}

TEST(DosTime, MonthOutOfRangeAndDatesPast32BitSeconds) {
    // The failure value 0xFFFFFFFF is odd, while a converted DOS time is even, so it cannot be
    // mistaken for a real result.
    EXPECT_EQ(dos_time_to_seconds(0x0001, 0), 0xFFFFFFFFu) << "month 0";
    EXPECT_EQ(dos_time_to_seconds((10 << 9) | (13 << 5) | 1, 0), 0xFFFFFFFFu) << "month 13";
    // This instant is exactly 2 to the 32nd seconds, so plain wrapping would give 0 as well. The
    // row for 2107 tells the two apart, since wrapping would leave a nonzero remainder there.
    EXPECT_EQ(dos_time_to_seconds((126 << 9) | (2 << 5) | 7, (6 << 11) | (28 << 5) | 8), 0u) << "06:28:16";
    EXPECT_EQ(dos_time_to_seconds((127 << 9) | (12 << 5) | 31, 0), 0u) << "2107-12-31";
}

// Every day from 1980 to the end of 32-bit seconds, at an odd second of the
// afternoon: the DOS words name the same civil instant as the C library's
// UTC calendar, and converting back gives the instant rounded to two seconds.
TEST(DosTime, AgreesWithTheCivilCalendarOnEveryDay) {
    // 1980-01-01 is day 3652 after 1970-01-01: 315532800 / 86400.
    const std::int64_t first_day = 3652;
    // The division gives day 49710, 2106-02-07, on which 32-bit seconds run out at 06:28:15. The
    // afternoon time used below would overflow on that day, so the loop ends one day earlier.
    const std::int64_t last_day = 0xFFFFFFFFll / 86400 - 1;
    for (std::int64_t day = first_day; day <= last_day; ++day) {
        // The sum is made in 64 bits and narrowed afterwards. The bound on the last day guarantees
        // that it fits.
        const auto seconds = static_cast<std::uint32_t>(day * 86400 + 13 * 3600 + 17 * 60 + 45);
        std::uint16_t date = 0;
        std::uint16_t time = 0;
        seconds_to_dos_time(seconds, date, time);
        const std::chrono::year_month_day civil{std::chrono::sys_days{std::chrono::days{day}}};
        ASSERT_EQ(date >> 9, static_cast<int>(civil.year()) - 1980) << "day " << day;
        ASSERT_EQ((date >> 5) & 0x0F, static_cast<int>(static_cast<unsigned>(civil.month()))) << "day " << day;
        ASSERT_EQ(date & 0x1F, static_cast<int>(static_cast<unsigned>(civil.day()))) << "day " << day;
        // 45 seconds are stored as 22, which stands for 44. That is why the way back is expected
        // to give one second less than the start.
        ASSERT_EQ(time, (13 << 11) | (17 << 5) | 22) << "day " << day;
        ASSERT_EQ(dos_time_to_seconds(date, time), seconds - 1) << "day " << day;
    }
}

struct PlaceCase {
    const char* why;
    const char* file_name;  // before: receiving directory or previous path
    std::string name_field;
    const char* placed;
    int result;
};
// The directory part of file_name runs through its last slash and is kept; what follows is
// replaced. So "/in/OLD.TXT" keeps "/in/", but "/in" keeps just "/". An empty name is still a
// success while a directory remains, and the call fails only if the path would be empty.
const PlaceCase kPlaceCases[] = {
    {"directories of a DOS peer are dropped", "/in/", "C:\\IN\\X.DLL", "/in/X.DLL", 0},
    {"directories of a Unix peer are dropped", "/in/", "../../etc/X.DLL", "/in/X.DLL", 0},
    {"a volume prefix is dropped", "/in/", "A:X.DLL", "/in/X.DLL", 0},
    {"the previous file's name is replaced", "/in/OLD.TXT", "NEW.TXT", "/in/NEW.TXT", 0},
    {"a directory without final slash keeps only its own directory part", "/in", "NEW.TXT", "/NEW.TXT", 0},
    {"no directory part", "in", "NEW.TXT", "NEW.TXT", 0},
    {"empty name field: the directory alone", "/in/", "", "/in/", 0},
    {"empty name field and no directory: no path", "", "", "", -1},
    {"a name that is only directories: the directory alone", "/in/", "C:\\IN\\", "/in/", 0},
    {"a name of 70 characters after 10 of directory: a stand-in of 53", "/incoming/", std::string(70, 'N'),
     "/incoming/NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN~1", 0},
    {"a space does not end the name", "/in/", "MY FILE.TXT", "/in/MY FILE.TXT", 0},
};

TEST(ParseFileInfo, PlacesTheLastComponentAfterTheDirectoryPart) {
    for (const auto& c : kPlaceCases) {
        // received_name is not set up here, so these rows also cover a caller that gives no room
        // for the whole name.
        InfoBlock info(c.file_name);
        info.receive(c.name_field);
        EXPECT_EQ(parse_file_info(info.b), c.result) << c.why;
        EXPECT_STREQ(info.b.file_name, c.placed) << c.why;
        EXPECT_EQ(std::strlen(info.b.file_name), std::strlen(c.placed)) << c.why;
    }
}

// Received names against the room that file_name leaves them: each block
// carries the length 1000 and the time 1994-06-01 12:30:40 after the name.
struct NameCase {
    const char* why;
    std::string directory;  // file_name before: d characters of directory
    std::string name;       // the name field
    std::string placed;     // the name part of file_name afterwards
    std::string received;   // received_name afterwards
    bool cut;               // XF_NAME_CUT afterwards
};
// Must stay above kNameCases: objects in one source file are initialised in order, and the table
// copies from this string.
const std::string A61(61, 'a');
std::string chars(std::size_t n, char c) { return std::string(n, c); }
// file_name holds 63 characters and a NUL, so d characters of directory leave 63 - d for the name.
// A longer name becomes its beginning, then ~1, then the extension. With d = 10 and ".txt" the
// beginning gets 53 - 2 - 4 = 47 characters. The extension is kept up to 16 characters including
// its dot, and is dropped if it contains the ~ mark or leaves no room for a beginning.
const NameCase kNameCases[] = {
    {"spaces inside a name", "", "MY FILE.TXT", "MY FILE.TXT", "MY FILE.TXT", false},
    {"spaces at both ends and doubled", "/in/", " log  1 ", " log  1 ", " log  1 ", false},
    {"63 characters fill file_name at d=0", "", chars(59, 'n') + ".txt", chars(59, 'n') + ".txt",
     chars(59, 'n') + ".txt", false},
    {"64 characters at d=0: the stand-in keeps the extension", "", chars(60, 'n') + ".txt",
     chars(57, 'n') + "~1.txt", chars(60, 'n') + ".txt", true},
    {"53 characters fill file_name at d=10", "/incoming/", chars(53, 'n'), chars(53, 'n'), chars(53, 'n'), false},
    {"54 characters at d=10", "/incoming/", chars(54, 'n'), chars(51, 'n') + "~1", chars(54, 'n'), true},
    {"200 characters at d=10", "/incoming/", chars(196, 'a') + ".txt", chars(47, 'a') + "~1.txt",
     chars(196, 'a') + ".txt", true},
    {"200 characters at d=0", "", chars(196, 'a') + ".txt", chars(57, 'a') + "~1.txt", chars(196, 'a') + ".txt",
     true},
    {"255 characters: received whole", "", chars(251, 'b') + ".tar", chars(57, 'b') + "~1.tar",
     chars(251, 'b') + ".tar", true},
    {"256 characters: too long for received_name, still a stand-in", "/incoming/", chars(252, 'b') + ".tar",
     chars(47, 'b') + "~1.tar", "", true},
    {"names sharing their first 61 characters get the same stand-in", "", A61 + "-one.txt", chars(57, 'a') + "~1.txt",
     A61 + "-one.txt", true},
    {"directories in front of a long name are dropped", "/incoming/", "C:\\up\\../" + chars(60, 'x') + ".c",
     chars(49, 'x') + "~1.c", chars(60, 'x') + ".c", true},
    {"directories in front of a name with spaces", "/in/", "../my dir/my file", "my file", "my file", false},
    {"an extension of 16 characters is kept", "", chars(70, 'e') + ".abcdefghijklmno",
     chars(45, 'e') + "~1.abcdefghijklmno", chars(70, 'e') + ".abcdefghijklmno", true},
    {"an extension of 17 characters is not", "", chars(70, 'e') + ".abcdefghijklmnop", chars(61, 'e') + "~1",
     chars(70, 'e') + ".abcdefghijklmnop", true},
    {"a leading dot is no extension", "", "." + chars(70, 'h'), "." + chars(60, 'h') + "~1", "." + chars(70, 'h'),
     true},
    {"an extension with the stand-in mark is not kept", "", chars(70, 'k') + ".t~1", chars(61, 'k') + "~1",
     chars(70, 'k') + ".t~1", true},
    {"only the last dot starts the extension", "", chars(30, 'm') + ".tar" + chars(30, 'm') + ".gz",
     chars(30, 'm') + ".tar" + chars(24, 'm') + "~1.gz", chars(30, 'm') + ".tar" + chars(30, 'm') + ".gz", true},
    {"a two-byte character is not split", "", [] {
         // Forty two-byte UTF-8 characters make 80 bytes, past the 63 available.
         std::string s;
         for (int i = 0; i < 40; ++i) s += "\xC3\xA9";
         return s;
     }(),
     [] {
         std::string s;
         for (int i = 0; i < 30; ++i) s += "\xC3\xA9";
         return s + "~1";
     }(),
     [] {
         std::string s;
         for (int i = 0; i < 40; ++i) s += "\xC3\xA9";
         return s;
     }(),
     true},
    {"control characters are kept as bytes", "/in/", "a\x1b]0;t\x07\t\r\n.txt", "a\x1b]0;t\x07\t\r\n.txt",
     "a\x1b]0;t\x07\t\r\n.txt", false},
    {"dot names are placed (the receivers decide)", "/in/", ".bashrc", ".bashrc", ".bashrc", false},
    {"room for 3: the extension gives way", "/" + chars(58, 'd') + "/",
     "abc.txt", "a~1", "abc.txt", true},
    {"room for 2: no stand-in fits, the name part stays empty",
     "/" + chars(59, 'd') + "/", "abc", "", "abc", true},
};

TEST(ParseFileInfo, ReceivedNamesTakeTheWholeFieldAndCutOnesAStandIn) {
    for (const auto& c : kNameCases) {
        SCOPED_TRACE(c.why);
        // The longest name is 256 characters and 16 more bytes follow it, so the default block of
        // 128 would not hold these cases.
        InfoBlock info(c.directory.c_str(), 1024);
        info.keep_received_name();
        // A mark left by the previous file must not survive a name that fits.
        info.b.flags = XF_NAME_CUT | XF_RESUME;
        // The NUL in front ends the name field. The 16 counts that NUL, 4 digits, a space and 10
        // octal digits.
        info.receive(c.name + std::string("\0" "1000 5573077560", 16));
        ASSERT_EQ(parse_file_info(info.b), 0);
        EXPECT_EQ(std::string(info.b.file_name), c.directory + c.placed);
        EXPECT_LE(std::strlen(info.b.file_name), 63u);
        EXPECT_EQ(std::string(info.b.received_name), c.received);
        EXPECT_EQ((info.b.flags & XF_NAME_CUT) != 0, c.cut);
        EXPECT_NE(info.b.flags & XF_RESUME, 0u) << "other flags are left alone";
        EXPECT_EQ(info.b.file_length, 1000);
        EXPECT_EQ(info.b.file_date, 0x1CC1u);
        EXPECT_EQ(info.b.file_time, 0x63D4u);
    }
}

// A YMODEM sender fits a long name into its 128-byte header block without a
// NUL and without length or time: what arrived is not the sender's name.
TEST(ParseFileInfo, NameFillingTheBlockWithoutNulIsNotTakenAsWhole) {
    InfoBlock info("/in/", 128);
    info.keep_received_name();
    info.b.file_date = 0x5555;
    // Exactly 128 bytes, so the block has no NUL.
    info.receive(chars(124, 'a') + ".txt");
    ASSERT_EQ(parse_file_info(info.b), 0);
    // "/in/" leaves 59 characters. All but the two of the mark go to the name, because the .txt
    // may only be where the block happened to end.
    EXPECT_EQ(std::string(info.b.file_name), "/in/" + chars(57, 'a') + "~1") << "no extension from a cut end";
    EXPECT_STREQ(info.b.received_name, "");
    EXPECT_NE(info.b.flags & XF_NAME_CUT, 0u);
    EXPECT_EQ(info.b.file_length, 0);
    EXPECT_EQ(info.b.file_date, 0x5555u);
    // The same name with its NUL at the last byte is whole.
    info.receive(chars(123, 'a') + ".txt");
    ASSERT_EQ(parse_file_info(info.b), 0);
    EXPECT_EQ(std::string(info.b.file_name), "/in/" + chars(53, 'a') + "~1.txt");
    EXPECT_EQ(std::string(info.b.received_name), chars(123, 'a') + ".txt");
}

TEST(ParseFileInfo, ReadsLengthAndTimeIntoTheLowHalvesOfTheDateWords) {
    InfoBlock info("/in/");
    // Only the low 16 bits take the DOS word. The marks in the upper halves must come through
    // unchanged, as the sums below show.
    info.b.file_date = 0xABCD0000u;
    info.b.file_time = 0x12340000u;
    info.b.file_length = 77;
    // As peers send it: mode and serial number follow the time.
    info.receive(std::string("REPORT.TXT\0" "1000 5573077560 100644 0", 35));
    ASSERT_EQ(parse_file_info(info.b), 0);
    EXPECT_STREQ(info.b.file_name, "/in/REPORT.TXT");
    EXPECT_EQ(info.b.file_length, 1000);
    EXPECT_EQ(info.b.file_date, 0xABCD1CC1u);
    EXPECT_EQ(info.b.file_time, 0x123463D4u);
}

struct FieldCase {
    const char* why;
    std::string block;
    std::int32_t length;
    bool dated;  // false: file_date and file_time keep their earlier values
};
// A length that cannot be read counts as 0 and does not stop the time after it from being read.
// 4294968296 is 2 to the 32nd plus 1000, so a wrapping conversion would give a believable 1000
// instead of 0.
const FieldCase kFieldCases[] = {
    {"only a name and NULs", std::string("A.TXT"), 0, false},
    {"a name and a length", std::string("A.TXT\0" "1000", 10), 1000, false},
    {"a length with a letter reads as none", std::string("A.TXT\0" "12X4 5573077560", 21), 0, true},
    {"a negative length reads as none", std::string("A.TXT\0" "-5 5573077560", 19), 0, true},
    {"a length past 32 bits reads as none, never wrapped", std::string("A.TXT\0" "4294968296 5573077560", 27), 0,
     true},
    {"the largest signed 32-bit length", std::string("A.TXT\0" "2147483647 5573077560", 27), 2147483647, true},
    {"a name cut for room does not spill into the length",
     std::string(70, 'N') + std::string("\0" "1000 5573077560", 16), 1000, true},
};

TEST(ParseFileInfo, FieldsPresentAreReadAndMissingOnesLeftAlone) {
    for (const auto& c : kFieldCases) {
        // A new block for each row, so no length or date carries over from the row before.
        InfoBlock info("/incoming/");
        info.b.file_date = 0x5555;
        info.b.file_time = 0x6666;
        info.receive(c.block);
        ASSERT_EQ(parse_file_info(info.b), 0) << c.why;
        EXPECT_EQ(info.b.file_length, c.length) << c.why;
        EXPECT_EQ(info.b.file_date, c.dated ? 0x1CC1u : 0x5555u) << c.why;
        EXPECT_EQ(info.b.file_time, c.dated ? 0x63D4u : 0x6666u) << c.why;
    }
}

// A 128-byte header block in a buffer that still holds data of an earlier
// 1024-byte block: the scan stops at the end of the header block.
TEST(ParseFileInfo, NeverReadsPastTheBlockIntoLeftoverData) {
    InfoBlock info("/in/");
    // Placed directly behind the header block, where a scan that skipped the NULs after the name
    // would find what looks like a length and a time.
    std::memcpy(info.buffer.data() + 128, "999 5573077560", 14);
    info.b.file_date = 0x5555;
    info.receive("a/long/path/of/the/peer/with/directories/X");
    ASSERT_EQ(parse_file_info(info.b), 0);
    EXPECT_STREQ(info.b.file_name, "/in/X");
    EXPECT_EQ(info.b.file_length, 0);
    EXPECT_EQ(info.b.file_date, 0x5555u);
}

TEST(ParseFileInfo, BuiltBlockReadsBackAsTheSameFile) {
    InfoBlock sent("/out/DATA.BIN", 1024);
    sent.b.search.found_size = 123456;
    // The seconds are even (58), so the time survives the way through octal seconds and back
    // without loss.
    sent.b.search.found_date = 0x299F;
    sent.b.search.found_time = 0xBF7D;
    ASSERT_GT(build_file_info(sent.b), 0);
    InfoBlock got("/in/", 1024);
    // Both vectors have 1024 bytes, so this copies into the storage that got.b.buffer already
    // points at. The test relies on no reallocation here.
    got.buffer = sent.buffer;
    ASSERT_EQ(parse_file_info(got.b), 0);
    EXPECT_STREQ(got.b.file_name, "/in/DATA.BIN");
    EXPECT_EQ(got.b.file_length, 123456);
    EXPECT_EQ(got.b.file_date, 0x299Fu);
    EXPECT_EQ(got.b.file_time, 0xBF7Du);
}

TEST(Path, DirectoryPartsReceivedNamesAndUsableNames) {
    struct DirCase {
        const char* path;
        std::size_t length;
    };
    // The length includes the final slash, so that many characters can be kept and a name appended
    // directly. 0 means there is no directory part.
    for (const DirCase& c : {DirCase{"/in/x", 4}, DirCase{"x", 0}, DirCase{"/", 1}, DirCase{"", 0},
                             DirCase{"a/b/", 4}}) {
        EXPECT_EQ(directory_length(c.path), c.length) << c.path;
    }
    struct ReceivedCase {
        std::string name;
        std::size_t start;
    };
    // A backslash, a slash and a colon all end a directory, and the last of them decides: in
    // "a/b:c" the name starts after the colon, at 4. A start equal to the length, as for "dir\",
    // means an empty name.
    for (const ReceivedCase& c : {ReceivedCase{"C:\\IN\\X.DLL", 6}, ReceivedCase{"a/b:c", 4},
                                  ReceivedCase{"plain", 0}, ReceivedCase{"dir\\", 4}}) {
        EXPECT_EQ(received_name_start(c.name.data(), c.name.size()), c.start) << c.name;
    }
    // The separator after the given length is not looked at.
    EXPECT_EQ(received_name_start("ab/c", 2), 0u);
    struct UsableCase {
        const char* path;
        bool usable;
    };
    // Only an empty last component, "." and ".." are refused. Three dots are an ordinary file
    // name.
    for (const UsableCase& c : {UsableCase{"/in/x", true}, UsableCase{"/in/", false}, UsableCase{"/in/.", false},
                                UsableCase{"/in/..", false}, UsableCase{"/in/...", true}, UsableCase{".x", true},
                                UsableCase{"", false}, UsableCase{"..", false}}) {
        EXPECT_EQ(name_part_usable(c.path), c.usable) << c.path;
    }
}

}  // namespace
