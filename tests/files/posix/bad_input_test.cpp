// Bad values from callers: each call gives its documented failure and never
// crashes, touches a descriptor it did not open, or writes outside the record
// it was given.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "files/file_info.h"
#include "files/scratch_files.h"
#include "files/selection.h"
#include "rurida32.h"
#include "support/pair.h"

namespace {

using rurida::test::open_descriptors;
using rurida::test::read_file;
using rurida::test::ScratchDir;
using rurida::test::write_file;

// The call is stored, not made, while the table is built, so every row runs after the descriptors
// have been counted.
struct BadCall {
    const char* why;
    std::function<int32_t()> call;
};

TEST(BadInput, NullAndOverlongPathsFail) {
    ScratchDir dir("bad-paths");
    const std::string file = dir.file("f");
    write_file(file, "x");
    // 5000 characters in one component exceed the system's limits for a path and for a single
    // name.
    const std::string overlong = dir.path() + std::string(5000, 'p');
    // The three words are shared by the rows and start at 0. The check on word after the loop
    // shows that a refused query writes no result.
    uint32_t word = 0;
    uint32_t date = 0;
    uint32_t time = 0;
    const BadCall calls[] = {
        {"dos_open null", [] { return dos_open(nullptr, 0); }},
        {"dos_open overlong", [&] { return dos_open(overlong.c_str(), 0); }},
        {"dos_create null", [] { return dos_create(nullptr, 0); }},
        {"dos_create overlong", [&] { return dos_create(overlong.c_str(), 0); }},
        {"dos_createdir null", [] { return dos_createdir(nullptr); }},
        {"dos_createdir overlong", [&] { return dos_createdir(overlong.c_str()); }},
        {"dos_delete null", [] { return dos_delete(nullptr); }},
        {"dos_deletedir null", [] { return dos_deletedir(nullptr); }},
        {"dos_rename null old", [&] { return dos_rename(nullptr, file.c_str()); }},
        {"dos_rename null new", [&] { return dos_rename(file.c_str(), nullptr); }},
        {"dos_rename overlong new", [&] { return dos_rename(file.c_str(), overlong.c_str()); }},
        {"dos_getfileattribute null path", [&] { return dos_getfileattribute(nullptr, &word); }},
        {"dos_getfileattribute null word", [&] { return dos_getfileattribute(file.c_str(), nullptr); }},
        {"dos_getfileattribute overlong", [&] { return dos_getfileattribute(overlong.c_str(), &word); }},
        {"dos_setfileattribute null", [] { return dos_setfileattribute(nullptr, 1); }},
        {"dos_getfiledatetime null path", [&] { return dos_getfiledatetime(nullptr, &date, &time); }},
        {"dos_getfiledatetime null date", [&] { return dos_getfiledatetime(file.c_str(), nullptr, &time); }},
        {"dos_getfiledatetime null time", [&] { return dos_getfiledatetime(file.c_str(), &date, nullptr); }},
        {"dos_setfiledatetime null", [] { return dos_setfiledatetime(nullptr, 0x21, 0); }},
        {"dos_setfiledatetime overlong", [&] { return dos_setfiledatetime(overlong.c_str(), 0x21, 0); }},
        {"dos_getdir null", [] { return dos_getdir(nullptr); }},
    };
    // Counted after the setup, so that a difference later can come only from the calls under test.
    const int before = open_descriptors();
    for (const auto& c : calls) EXPECT_EQ(c.call(), -1) << c.why;
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(read_file(file), "x") << "rename with a bad new name kept the file";
    EXPECT_EQ(word, 0u);
    // The clock calls have no result: null places are skipped.
    dos_getdate(nullptr, nullptr, nullptr, nullptr);
    dos_gettime(nullptr, nullptr, nullptr, nullptr);
}

// Descriptors this layer never opened: the standard three, one the test
// opened itself, garbage, and one that dos_close has already closed.
TEST(BadInput, HandlesNeverOpenedAreRefusedAndLeftOpen) {
    ScratchDir dir("bad-handles");
    write_file(dir.file("own"), "own data");
    // Opened for reading and writing, so the system itself would allow the reads and writes below.
    // A refusal has to come from the layer's own record of which handles it opened.
    const int own = ::open(dir.file("own").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(own, 0);
    const int32_t closed = dos_create(dir.file("closed").c_str(), 0);
    ASSERT_GE(closed, 0);
    // The number is free again from here on. The loop opens nothing, so no new file can take it
    // over while it is being tried.
    ASSERT_EQ(dos_close(closed), 0);
    char buffer[8] = {};
    uint16_t date = 0;
    uint16_t time = 0;
    // The buffers, counts and date words passed below are valid, which leaves the handle as the
    // only reason for a call to fail.
    for (const int32_t h : {0, 1, 2, own, closed, -1, -2, 4096, INT32_MAX, INT32_MIN}) {
        EXPECT_EQ(dos_read(h, buffer, sizeof buffer), -1) << h;
        EXPECT_EQ(dos_write(h, "xx", 2), -1) << h;
        EXPECT_EQ(dos_seek(h, 0, 0), -1) << h;
        EXPECT_EQ(dos_commit(h), -1) << h;
        EXPECT_EQ(dos_getfdate(h, &date, &time), -1) << h;
        EXPECT_EQ(dos_setfdate(h, 0x21, 0), -1) << h;
        // This refusal matters most for 0, 1 and 2: closing them would take the test program's own
        // output away.
        EXPECT_EQ(dos_close(h), -1) << h;
        EXPECT_FALSE(rurida::files::size_describable(h)) << h;
    }
    // F_GETFD fails on a closed descriptor, so any other result shows that it is still open.
    for (const int fd : {0, 1, 2, own}) EXPECT_NE(fcntl(fd, F_GETFD), -1) << "descriptor " << fd << " was closed";
    EXPECT_EQ(read_file(dir.file("own")), "own data");
    ::close(own);

    // With a good handle the null pointers are now the only fault. The failures must leave the
    // handle usable, which the final successful close confirms.
    const int32_t h = dos_create(dir.file("buffers").c_str(), 0);
    ASSERT_GE(h, 0);
    EXPECT_EQ(dos_read(h, nullptr, 4), -1) << "null buffer";
    EXPECT_EQ(dos_write(h, nullptr, 4), -1) << "null buffer";
    EXPECT_EQ(dos_getfdate(h, nullptr, &time), -1);
    // A count of 0 succeeds even with a null buffer, since no byte has to be read from it.
    EXPECT_EQ(dos_write(h, nullptr, 0), 0) << "nothing to write";
    EXPECT_EQ(dos_close(h), 0);
}

// A search record with room on both sides, to show that nothing is written
// outside it.
struct GuardedRecord {
    // The guards must stay directly around the record in declaration order, or a write past either
    // end would miss them.
    unsigned char before[64];
    SearchRecord record;
    unsigned char after[64];
    explicit GuardedRecord(unsigned char fill) {
        // Fills the record with the garbage a case asks for. It has to come before the two guard
        // fills, which it would otherwise overwrite.
        std::memset(this, fill, sizeof *this);
        std::memset(before, 0xC5, sizeof before);
        std::memset(after, 0xC5, sizeof after);
    }
    [[nodiscard]] bool guards_intact() const {
        for (const unsigned char c : before) {
            if (c != 0xC5) return false;
        }
        for (const unsigned char c : after) {
            if (c != 0xC5) return false;
        }
        return true;
    }
};

TEST(BadInput, PatternsThatDoNotFitAndGarbageRecords) {
    ScratchDir dir("bad-search");
    write_file(dir.file("a"), "x");
    write_file(dir.file("b"), "x");
    const int before = open_descriptors();

    EXPECT_EQ(dos_getfirstfile(nullptr, 0, "*"), -1);
    EXPECT_EQ(dos_getnextfile(nullptr), -1);
    GuardedRecord g(0x00);
    EXPECT_EQ(dos_getfirstfile(&g.record, 0, nullptr), -1);
    // Stars pad the path to exactly 256 characters, one more than fits beside the NUL. The
    // subtraction needs a scratch path no longer than 256.
    const std::string too_long = dir.path() + std::string(256 - dir.path().size(), '*');
    ASSERT_EQ(too_long.size(), 256u);
    // A copy taken before the refused call, so the comparison covers the whole record and not just
    // chosen fields.
    const SearchRecord untouched = g.record;
    EXPECT_EQ(dos_getfirstfile(&g.record, 0, too_long.c_str()), -1) << "256 characters and NUL do not fit";
    EXPECT_EQ(std::memcmp(&untouched, &g.record, sizeof untouched), 0) << "a refused pattern leaves the record";
    const std::string just_fits = too_long.substr(0, 255);
    EXPECT_EQ(dos_getfirstfile(&g.record, 0, just_fits.c_str()), 0) << "255 characters fit";
    // The search was not run to its end, so it has to be ended here. Otherwise its directory would
    // still be open at the final count.
    rurida::files::end_search(g.record);

    // An open search of another record whose id the garbage records carry.
    SearchRecord other{};
    // The directory holds two files, so this first result leaves exactly one for later. That
    // remaining result shows whether the garbage records disturbed the search.
    ASSERT_EQ(dos_getfirstfile(&other, 0, (dir.path() + "*").c_str()), 0);
    struct Garbage {
        const char* why;
        unsigned char fill;
        // Runs after the byte filling and sets the few fields that make the garbage look
        // plausible.
        std::function<void(SearchRecord&)> shape;
    };
    const Garbage records[] = {
        {"all bits set", 0xFF, [](SearchRecord&) {}},
        {"random-looking bytes", 0x5A, [](SearchRecord&) {}},
        {"started with another record's id", 0x00,
         [&](SearchRecord& r) {
             r.started = 1;
             // A handle that is really in use, but by another record. The number alone must not be
             // enough to continue or end that search.
             r.find_handle = other.find_handle;
         }},
        {"set up with an unterminated path", 0x41,
         [](SearchRecord& r) {
             // Not started, so the next call would have to begin the search from search_path,
             // which is filled with the letter A and has no NUL. The directory length lies far
             // outside the record as well.
             r.started = 0;
             r.directory_length = 100000;
         }},
        {"set up with a directory length past the path", 0x00,
         [&](SearchRecord& r) {
             std::strcpy(r.search_path, (dir.path() + "nothing-here").c_str());
             // The path is a proper string this time, but the directory length points beyond its
             // end, so it must be checked against the string and not just against the size of the
             // field.
             r.directory_length = 250;
         }},
    };
    for (const auto& c : records) {
        GuardedRecord garbage(c.fill);
        c.shape(garbage.record);
        EXPECT_EQ(dos_getnextfile(&garbage.record), -1) << c.why;
        // Repeated because the first refusal must not leave the record in a state that the second
        // call accepts.
        EXPECT_EQ(dos_getnextfile(&garbage.record), -1) << c.why;
        // Ending a search that this record does not own must do nothing. In the row with the
        // borrowed id it would otherwise close the directory of the other record.
        rurida::files::end_search(garbage.record);
        EXPECT_TRUE(garbage.guards_intact()) << c.why;
        // The record is usable once a search is started on it.
        EXPECT_EQ(dos_getfirstfile(&garbage.record, 0, (dir.path() + "a").c_str()), 0) << c.why;
        EXPECT_STREQ(garbage.record.found_name, "a") << c.why;
        // The pattern names a single file, so this call reaches the end of the search. That closes
        // its directory, and no end_search is needed before the final count.
        EXPECT_EQ(dos_getnextfile(&garbage.record), -1) << c.why;
        EXPECT_TRUE(garbage.guards_intact()) << c.why;
    }
    ASSERT_EQ(dos_getnextfile(&other), 0) << "the other record's search was left running";
    EXPECT_EQ(dos_getnextfile(&other), -1);
    EXPECT_EQ(open_descriptors(), before) << "every search closed its directory";
}

// file_name filled to its last byte without a terminator, and buffers that
// are missing or shorter than the block size claims.
TEST(BadInput, NamesAndBlocksThatOverrunTheirFields) {
    XferControlBlock b{};
    std::memset(b.file_name, 'n', sizeof b.file_name);
    // Points at the unterminated field itself, so the selection below has to stop at the field's
    // size rather than look for a NUL.
    b.search_name = b.file_name;
    EXPECT_EQ(rurida::files::select_file(0, b.search_name, b.search), -1);
    EXPECT_EQ(rurida::files::find_existing(b), -1);
    EXPECT_EQ(rurida::files::make_unique_name(b), -1);
    EXPECT_EQ(rurida::files::build_file_info(b), -1) << "no buffer";
    EXPECT_EQ(rurida::files::parse_file_info(b), -1) << "no buffer";
    std::strcpy(b.file_name, "/in/");
    EXPECT_EQ(rurida::files::parse_file_info(b), -1) << "no buffer, though a directory is given";
    EXPECT_STREQ(b.file_name, "/in/");
    // Unterminated again, so the parse below must also find the directory part without running
    // past the field.
    std::memset(b.file_name, 'n', sizeof b.file_name);

    // The whole buffer one name without a separator, the block size far past it.
    std::vector<std::uint8_t> buffer(200, 'A');
    b.buffer = buffer.data();
    b.buffer_size = static_cast<int32_t>(buffer.size());
    // Far more than the 200 bytes that exist. Reading and clearing must be limited by buffer_size,
    // not by this value.
    b.block_size = 100000;
    EXPECT_EQ(rurida::files::parse_file_info(b), 0);
    // The field has no slash, so no directory is kept. The 200 letters do not fit, and 61 of them
    // with the mark ~1 fill the 63 characters.
    EXPECT_EQ(std::strlen(b.file_name), 63u) << "the path stays within file_name";
    EXPECT_EQ(b.file_length, 0);

    // The successful parse left a terminated path, so the bad state has to be made anew.
    std::memset(b.file_name, 'n', sizeof b.file_name);
    EXPECT_EQ(rurida::files::build_file_info(b), -1) << "unterminated name";
    std::strcpy(b.file_name, "/out/file");
    b.search.found_size = 0xFFFFFFFFu;
    b.search.found_date = 0xFFFF;
    b.search.found_time = 0xFFFF;
    const int length = rurida::files::build_file_info(b);
    EXPECT_GT(length, 0);
    // The upper bound for the fields: 63 characters of name, a NUL, 10 digits of a 32-bit length,
    // a space, 11 octal digits of 32-bit seconds and a NUL make 87.
    EXPECT_LE(length, 87);
    // The vector still has its 200 bytes, so the refusal must rest on this field alone.
    b.buffer_size = 20;
    EXPECT_EQ(rurida::files::build_file_info(b), -1) << "a buffer too small for the fields";
}

}  // namespace
