// The DOS-style file calls on real files in a scratch directory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "files/handle_registry.h"
#include "files/scratch_files.h"
#include "rurida32.h"
#include "support/pair.h"

namespace {

using rurida::test::InDirectory;
using rurida::test::mode_of;
using rurida::test::mtime_of;
using rurida::test::open_descriptors;
using rurida::test::read_file;
using rurida::test::ScratchDir;
using rurida::test::set_mtime;
using rurida::test::write_file;

// One mode word and the outcome dos_open owes it. reads and writes matter just for rows that open;
// the test stops early on the others.
struct ModeCase {
    const char* why;
    uint32_t mode;
    bool opens;
    bool reads;
    bool writes;
};
// The rows split the word into fields: bits 0 to 2 are the access, bit 3 is ignored, bits 4 to 6
// are the sharing and the rest is dropped. So 0x42 is access 2 with sharing 4, and 0xFF82 shrinks
// to 0x02, plain read and write.
const ModeCase kModeCases[] = {
    {"read", 0x00, true, true, false},
    {"write", 0x01, true, false, true},
    {"read and write", 0x02, true, true, true},
    {"access 3 is invalid", 0x03, false, false, false},
    {"access 7 is invalid", 0x07, false, false, false},
    {"bit 3 is ignored", 0x08, true, true, false},
    {"deny both: opens like compatibility", 0x10, true, true, false},
    {"read, others may read (senders)", 0x20, true, true, false},
    {"write, others may read (resume)", 0x21, true, false, true},
    {"read, deny none", 0x40, true, true, false},
    {"read and write, deny none", 0x42, true, true, true},
    {"sharing 5 is invalid", 0x50, false, false, false},
    {"sharing 7 is invalid", 0x70, false, false, false},
    {"bits from 7 up are ignored", 0xFF82, true, true, true},
};

TEST(DosOpen, ModeByteDecidesAccessAndInvalidModesOpenNothing) {
    ScratchDir dir("open");
    const std::string path = dir.file("f.txt");
    write_file(path, "abc");
    for (const auto& c : kModeCases) {
        // Counted afresh for each row, so that a descriptor left open by one mode is reported
        // under that mode and does not shift the rows after it.
        const int before = open_descriptors();
        const int32_t h = dos_open(path.c_str(), c.mode);
        if (!c.opens) {
            EXPECT_EQ(h, -1) << c.why;
            EXPECT_EQ(open_descriptors(), before) << c.why;
            continue;
        }
        ASSERT_GE(h, 0) << c.why;
        // The handle goes straight to fcntl, so on POSIX a handle has to be a real descriptor
        // number. Close-on-exec keeps a child program from inheriting it.
        EXPECT_NE(fcntl(h, F_GETFD) & FD_CLOEXEC, 0) << c.why;
        char byte = 0;
        // The file holds three bytes, so a permitted read returns 1; a 0 here would mean the end
        // of the file and not a refused access. The refused direction has to return -1 while the
        // handle itself stays usable for the other one.
        EXPECT_EQ(dos_read(h, &byte, 1), c.reads ? 1 : -1) << c.why;
        EXPECT_EQ(dos_write(h, "x", 1), c.writes ? 1 : -1) << c.why;
        EXPECT_EQ(dos_close(h), 0) << c.why;
        EXPECT_EQ(open_descriptors(), before) << c.why;
        // Modes that may write have just put an x into the file, so its content is set back before
        // the next row.
        write_file(path, "abc");
    }
}

TEST(DosOpen, MissingFilesAndDirectoriesDoNotOpen) {
    ScratchDir dir("open-missing");
    const int before = open_descriptors();
    EXPECT_EQ(dos_open(dir.file("none").c_str(), 0), -1);
    // POSIX lets open() succeed on a directory for reading, so the refusal has to come from
    // dos_open itself. The count below shows that nothing stays open after it.
    EXPECT_EQ(dos_open(dir.path().c_str(), 0), -1) << "a directory";
    EXPECT_EQ(open_descriptors(), before);
}

TEST(DosCreate, KindsAndExistingNames) {
    ScratchDir dir("create");
    // Permissions of a new file depend on the process-wide umask, so it is pinned while the modes
    // are compared: 0666 without 022 gives 0644, and 0444 stays 0444. The former mask is put back
    // after the loop.
    const mode_t mask = umask(022);
    struct KindCase {
        int32_t kind;
        unsigned mode;
    };
    // Kind 1 is the one that takes away the write permission. Kinds 2 and 3 succeed but leave the
    // same mode as kind 0.
    for (const KindCase& c : {KindCase{0, 0644}, KindCase{1, 0444}, KindCase{2, 0644}, KindCase{3, 0644}}) {
        const std::string path = dir.file(std::string("k").append(std::to_string(c.kind)));
        const int32_t h = dos_create(path.c_str(), c.kind);
        ASSERT_GE(h, 0) << "kind " << c.kind;
        // The new file is writable through its handle even when read-only.
        EXPECT_EQ(dos_write(h, "data", 4), 4) << "kind " << c.kind;
        EXPECT_EQ(dos_close(h), 0);
        EXPECT_EQ(mode_of(path), c.mode) << "kind " << c.kind;
        EXPECT_EQ(read_file(path), "data");
    }
    umask(mask);

    // k0 was left by the loop above with "data" in it. The refused create must neither truncate
    // nor rewrite it.
    const std::string existing = dir.file("k0");
    EXPECT_EQ(dos_create(existing.c_str(), 0), -1) << "an existing name";
    EXPECT_EQ(read_file(existing), "data");
    // The link's target does not exist, so an open that creates without insisting on a new name
    // would follow the link and make the target. The access check below shows that it did not
    // appear.
    ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
    EXPECT_EQ(dos_create(dir.file("link").c_str(), 0), -1) << "never created through a dangling symlink";
    EXPECT_NE(access(dir.file("target").c_str(), F_OK), 0);
    // 0x100 has a low byte of 0, so it would pass as kind 0 if the value were cut to a byte before
    // the check.
    for (int32_t kind : {4, -1, 0x100}) {
        EXPECT_EQ(dos_create(dir.file("bad").c_str(), kind), -1) << "kind " << kind;
        EXPECT_NE(access(dir.file("bad").c_str(), F_OK), 0) << "kind " << kind << " created a file";
    }
}

TEST(DosReadWriteSeek, PositionsCountsAndTheEndOfTheFile) {
    ScratchDir dir("seek");
    const std::string path = dir.file("f");
    const int32_t h = dos_create(path.c_str(), 0);
    ASSERT_GE(h, 0);
    const std::string hundred = rurida::test::pattern_bytes(100);
    ASSERT_EQ(dos_write(h, hundred.data(), 100), 100);
    struct SeekCase {
        const char* why;
        int32_t origin;
        int32_t offset;
        int32_t result;
    };
    // The rows run in order on one handle, and each starts where the one before left it. The write
    // leaves the position at 100; the rows then go to 10, 10 + 5 = 15 and 100 - 10 = 90. After a
    // failing row, a move by 0 from the current position reports where the handle stands.
    // 0x7FFFFFFF + 1 fails because the result is a signed 32-bit number that also needs -1 for
    // errors.
    const SeekCase seeks[] = {
        {"from the start", 0, 10, 10},
        {"from the current position", 1, 5, 15},
        {"origin 2 from the end", 2, -10, 90},
        {"origin 7 counts from the end too", 7, 0, 100},
        {"before the start fails", 0, -1, -1},
        {"the position stays after a failure", 1, 0, 100},
        {"past the end is allowed", 0, 150, 150},
        {"the largest 32-bit position", 0, 0x7FFFFFFF, 0x7FFFFFFF},
        {"beyond 32 bits fails", 1, 1, -1},
        {"and leaves the position alone", 1, 0, 0x7FFFFFFF},
    };
    for (const auto& c : seeks) EXPECT_EQ(dos_seek(h, c.origin, c.offset), c.result) << c.why;

    // The seeks far past the end wrote nothing, so the file is still 100 bytes long. From 95 a
    // request for 16 bytes gets the 5 that remain, and the next one gets 0.
    ASSERT_EQ(dos_seek(h, 0, 95), 95);
    char buffer[16];
    EXPECT_EQ(dos_read(h, buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer, 5), hundred.substr(95));
    EXPECT_EQ(dos_read(h, buffer, sizeof buffer), 0) << "the end of the file reads 0, not -1";
    EXPECT_EQ(dos_commit(h), 0);
    EXPECT_EQ(dos_close(h), 0);
    // Nothing is opened between the two closes, so the number cannot have been given to another
    // file in the meantime.
    EXPECT_EQ(dos_close(h), -1) << "a closed handle";
    EXPECT_EQ(dos_read(h, buffer, 1), -1) << "a closed handle";
}

// Reads and writes go through the handle's buffer; reads, seeks and writes
// mixed on one handle must still see and change the file exactly where the
// caller stands.
TEST(DosReadWriteSeek, MixedCallsAgreeWithTheFileWhateverIsBuffered) {
    ScratchDir dir("ahead");
    const std::string path = dir.file("f");
    std::string model = rurida::test::pattern_bytes(70000);
    write_file(path, model);
    const int32_t h = dos_open(path.c_str(), 0x42);
    ASSERT_GE(h, 0);
    // The expected position of the handle. Together with model, the expected content, it is
    // updated after each call, so a wrong result is caught at the step that caused it.
    std::size_t at = 0;
    std::uint32_t seed = 7;
    // A linear congruential generator with a fixed seed, so a failing step comes back on the next
    // run. It returns 0 to n - 1. The low 8 bits are dropped because they repeat after short
    // periods in a generator that wraps at a power of two.
    const auto next = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    std::string got(40000, '\0');
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE("step " + std::to_string(step) + " at " + std::to_string(at));
        // Values 0, 1 and 2 pick a relative seek, a write and an absolute seek; the other five of
        // the eight pick a read.
        switch (next(8)) {
        case 0: {  // a seek from the current position, forwards or back
            // Offsets run from -1500 to 1499. From position 100 an offset of -1500 aims at -1400:
            // the call must return -1 and at stays 100, since a failed seek may not move the
            // handle.
            const auto offset = static_cast<std::int32_t>(next(3000)) - 1500;
            const auto want = static_cast<std::int64_t>(at) + offset;
            ASSERT_EQ(dos_seek(h, 1, offset), want < 0 ? -1 : want);
            if (want >= 0) at = static_cast<std::size_t>(want);
            break;
        }
        case 1: {  // a write where the caller stands
            const std::string piece = rurida::test::pattern_bytes(1 + next(300), static_cast<std::uint32_t>(step));
            ASSERT_EQ(dos_write(h, piece.data(), static_cast<std::uint32_t>(piece.size())),
                      static_cast<std::int32_t>(piece.size()));
            // The position can lie past the end after a seek. A write there leaves a gap that
            // POSIX reads back as zero bytes, so the model is padded the same way first.
            if (model.size() < at) model.resize(at, '\0');
            // The count covers the bytes that get overwritten; the rest of the piece extends the
            // string. With 70000 bytes in the model, a piece of 300 at 69900 replaces 100 bytes
            // and the length becomes 70200.
            model.replace(at, std::min(piece.size(), model.size() - at), piece);
            at += piece.size();
            break;
        }
        case 2:  // a seek from the start
            // The range goes beyond the initial 70000 bytes on purpose, so that some reads and
            // writes start past the end of the file.
            at = next(75000);
            ASSERT_EQ(dos_seek(h, 0, static_cast<std::int32_t>(at)), static_cast<std::int32_t>(at));
            break;
        default: {  // reads, small ones mostly, now and then one past the buffer
            // One read in ten asks for 20000 to 39999 bytes, which still fits the 40000 of got;
            // the others ask for 1 to 1200.
            const std::uint32_t n = next(10) == 0 ? 20000 + next(20000) : 1 + next(1200);
            // A read is cut at the end of the file, and from a position at or past the end it
            // returns 0. The model already holds bytes that may still wait in the handle's buffer,
            // so reads have to show those too.
            const std::size_t want = at < model.size() ? std::min<std::size_t>(n, model.size() - at) : 0;
            ASSERT_EQ(dos_read(h, got.data(), n), static_cast<std::int32_t>(want));
            // std::string::compare throws when its start lies past the end of the string, so the
            // start is capped. In that case want is 0 and two empty ranges are compared.
            ASSERT_EQ(got.compare(0, want, model, std::min(at, model.size()), want), 0);
            at += want;
            break;
        }
        }
    }
    // The close comes before the file is read by path, because the last writes may not have left
    // the buffer until then.
    EXPECT_EQ(dos_close(h), 0);
    EXPECT_EQ(read_file(path), model);
}

// Writes wait in the handle's buffer; one the file refuses later (here past
// the process's file size limit) fails the write that finds it, every write
// after it, and the close, so a short file never reads as written.
TEST(DosReadWriteSeek, AWriteTheFileRefusesLaterFailsTheClose) {
    if (!rurida::test::FileSizeLimit::supported()) GTEST_SKIP() << "this host has no file size limit";
    ScratchDir dir("refused");
    struct Case {
        const char* why;
        int writes;  // of 1000 bytes each, against a limit of 6000
        int refused_from;  // first write that returns -1; 0 for none
    };
    // The write of 1000 that no longer fits behind the buffered ones flushes them.
    constexpr int FLUSHING_WRITE = static_cast<int>(rurida::files::HandleBuffer::BUFFER_SIZE / 1000) + 1;
    // Twelve writes make 12000 bytes, twice the limit, yet each returns 1000 because nothing has
    // reached the file. In the second row the writes before FLUSHING_WRITE succeed, while that one
    // and the three after it return -1. Both rows must fail the close.
    const Case cases[] = {
        {"all of it still buffered: only the close can tell", 12, 0},
        {"the buffer filled: the write that flushed it fails, and every later one", FLUSHING_WRITE + 3,
         FLUSHING_WRITE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string path = dir.file(std::to_string(c.writes));
        const int32_t h = dos_create(path.c_str(), 0);
        ASSERT_GE(h, 0);
        const std::string thousand = rurida::test::pattern_bytes(1000);
        std::vector<int32_t> results;
        int32_t closed = 0;
        {
            // The limit object lives for this block alone, and the results are stored so that they
            // are checked after it is gone. The close belongs inside: in the first row it is the
            // call that first sends the bytes to the file and meets the limit.
            const rurida::test::FileSizeLimit limit(6000);
            ASSERT_TRUE(limit.active());
            for (int i = 1; i <= c.writes; ++i) results.push_back(dos_write(h, thousand.data(), 1000));
            closed = dos_close(h);
        }
        for (int i = 1; i <= c.writes; ++i) {
            // Writes are counted from 1, so that 0 can stand for no refused write. The results are
            // stored from index 0, hence i - 1 below.
            const bool refused = c.refused_from != 0 && i >= c.refused_from;
            EXPECT_EQ(results[static_cast<std::size_t>(i - 1)], refused ? -1 : 1000) << "write " << i;
        }
        EXPECT_EQ(closed, -1);
        // An upper bound and not an exact length, since how much of a refused flush reaches the
        // file is left open.
        EXPECT_LE(read_file(path).size(), 6000u);
    }
}

// Space set aside ahead of the buffered writes never shows in the file's
// length, and none of it stays allocated past the end once the file is
// dated or closed; the date set is the one that stays.
TEST(DosReadWriteSeek, SpaceAheadOfTheWritesIsGivenBack) {
    ScratchDir dir("ahead");
    // Pieces of 1000: the one that no longer fits flushes those before it.
    constexpr std::size_t FLUSHED = rurida::files::HandleBuffer::BUFFER_SIZE / 1000 * 1000;
    const std::string piece = rurida::test::pattern_bytes(1000);
    // The first of the three extra pieces no longer fits and flushes those before it; it then
    // waits in the buffer with the other two. For a buffer of 65536 bytes that would be 65000
    // bytes flushed and 3000 still held back.
    const std::size_t pieces = FLUSHED / piece.size() + 3;  // one flush, and some bytes behind it
    for (const bool dated : {false, true}) {
        SCOPED_TRACE(dated ? "dated before the close" : "closed undated");
        const std::string path = dir.file(dated ? "dated" : "undated");
        const int32_t h = dos_create(path.c_str(), 0);
        ASSERT_GE(h, 0);
        std::string model;
        for (std::size_t i = 0; i < pieces; ++i) {
            ASSERT_EQ(dos_write(h, piece.data(), 1000), 1000);
            model += piece;
        }
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // The file is examined by path while the handle is open, so the three buffered pieces are
        // missing from its length. Reserved space that counted towards the length would show up
        // here as a larger number.
        EXPECT_EQ(static_cast<std::size_t>(st.st_size), FLUSHED) << "only what was written counts";
        if (dated) {
            // The date is set while three pieces are still buffered. Writing them out afterwards
            // would stamp the file with the current time, so the check after the close fails if
            // the date does not outlast those bytes.
            ASSERT_EQ(dos_setfdate(h, 0x1CC1, 0x63D4), 0);
        }
        EXPECT_EQ(dos_close(h), 0);
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(static_cast<std::size_t>(st.st_size), model.size());
        // Blocks of 512 bytes; a file system's own rounding stays under 64 KiB.
        EXPECT_LT(static_cast<std::size_t>(st.st_blocks) * 512, model.size() + 65536);
        if (dated) {
            EXPECT_EQ(mtime_of(path), 770473840) << "1994-06-01 12:30:40 UTC";
        }
        EXPECT_EQ(read_file(path), model);
    }
}

TEST(DosAttributes, HostPropertiesAsDosBits) {
    ScratchDir dir("attr");
    write_file(dir.file("plain"), "x");
    write_file(dir.file("locked"), "x");
    ASSERT_EQ(chmod(dir.file("locked").c_str(), 0444), 0);
    write_file(dir.file(".hidden"), "x");
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file(".hsub").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
    // A relative link target is resolved from the directory that holds the link, so these two work
    // whatever the current directory is.
    ASSERT_EQ(symlink("plain", dir.file("to-plain").c_str()), 0);
    ASSERT_EQ(symlink("sub", dir.file("to-sub").c_str()), 0);
    struct AttrCase {
        const char* why;
        std::string path;
        uint32_t before;
        uint32_t after;
    };
    // The call ORs its bits into the caller's word: 0x20 with the read-only bit 0x01 gives 0x21,
    // and 0x04 with archive gives 0x24. For the hidden directory with a final slash the name
    // before that slash has to be examined, or the leading dot is missed and the result is 0x10
    // instead of 0x12.
    const AttrCase cases[] = {
        {"a regular file is archive", dir.file("plain"), 0, 0x20},
        {"read-only OR-ed into a word holding 0x20", dir.file("locked"), 0x20, 0x21},
        {"bits already in the word stay", dir.file("plain"), 0x04, 0x24},
        {"a leading dot is hidden", dir.file(".hidden"), 0, 0x22},
        {"a directory", dir.file("sub"), 0, 0x10},
        {"a directory named with a final slash", dir.file("sub") + "/", 0, 0x10},
        {"a hidden directory", dir.file(".hsub") + "/", 0, 0x12},
        {"a fifo is system", dir.file("fifo"), 0, 0x04},
        {"a symlink is what it points to", dir.file("to-plain"), 0, 0x20},
        {"a symlink to a directory", dir.file("to-sub"), 0, 0x10},
    };
    for (const auto& c : cases) {
        uint32_t word = c.before;
        EXPECT_EQ(dos_getfileattribute(c.path.c_str(), &word), 0) << c.why;
        EXPECT_EQ(word, c.after) << c.why;
    }
    uint32_t word = 0x5A5A;
    EXPECT_EQ(dos_getfileattribute(dir.file("none").c_str(), &word), -1);
    EXPECT_EQ(word, 0x5A5Au) << "untouched on failure";

    ASSERT_EQ(dos_setfileattribute(dir.file("plain").c_str(), 0x21), 0);
    // Setting bit 0x01 has to remove the write permission of owner, group and others alike. The
    // mode bits are examined instead of trying a write, which would succeed for root anyway.
    EXPECT_EQ(mode_of(dir.file("plain")) & 0222, 0u);
    // Cleared first, because bits already in the word survive the call and would hide a missing
    // one.
    word = 0;
    EXPECT_EQ(dos_getfileattribute(dir.file("plain").c_str(), &word), 0);
    EXPECT_EQ(word, 0x21u);
    ASSERT_EQ(dos_setfileattribute(dir.file("plain").c_str(), 0), 0);
    EXPECT_NE(mode_of(dir.file("plain")) & 0200, 0u) << "the owner may write again";
    EXPECT_EQ(dos_setfileattribute(dir.file("none").c_str(), 0), -1);
}

TEST(DosDates, WordsAreTheModificationTimeInUtc) {
    ScratchDir dir("dates");
    const std::string path = dir.file("f");
    write_file(path, "x");
    // Access time set apart, to show that only the last write changes.
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    // Opened for reading only: changing the times through a descriptor depends on owning the file,
    // not on write access, so the date can still be set.
    const int32_t h = dos_open(path.c_str(), 0x20);
    ASSERT_GE(h, 0);
    // The date word packs the years since 1980 from bit 9, the month from bit 5 and the day below:
    // 0x1CC1 is 14, 6 and 1, so 1994-06-01. The time word packs hours from bit 11, minutes from
    // bit 5 and seconds halved: 0x63D4 is 12, 30 and 20, so 12:30:40.
    ASSERT_EQ(dos_setfdate(h, 0xFFFF1CC1u, 0xFFFF63D4u), 0) << "only the low 16 bits count";
    EXPECT_EQ(mtime_of(path), 770473840) << "1994-06-01 12:30:40 UTC";
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    uint16_t date = 0;
    uint16_t time = 0;
    EXPECT_EQ(dos_getfdate(h, &date, &time), 0);
    EXPECT_EQ(date, 0x1CC1);
    EXPECT_EQ(time, 0x63D4);

    struct BadWords {
        const char* why;
        uint32_t date;
        uint32_t time;
    };
    // Each pair fits its bit fields but names no real instant, so range checks on the fields are
    // needed. 0x1E5D splits into 15, 2 and 29, which is 29 February in a year without one. A
    // seconds field of 30 means 60 seconds.
    for (const BadWords& c : {BadWords{"month 0", 0x1C01, 0}, BadWords{"month 13", 0x1DA1, 0},
                              BadWords{"day 0", 0x1CC0, 0}, BadWords{"1995-02-29", 0x1E5D, 0},
                              BadWords{"hour 24", 0x1CC1, 24 << 11}, BadWords{"minute 60", 0x1CC1, 60 << 5},
                              BadWords{"second 60", 0x1CC1, 30}}) {
        EXPECT_EQ(dos_setfdate(h, c.date, c.time), -1) << c.why;
    }
    EXPECT_EQ(mtime_of(path), 770473840) << "left as it was";
    EXPECT_EQ(dos_close(h), 0);

    const int before = open_descriptors();
    EXPECT_EQ(dos_setfiledatetime(path.c_str(), 0x205D, 0x6000), 0);
    EXPECT_EQ(mtime_of(path), 825595200) << "1996-02-29 12:00:00 UTC";
    // The high halves are filled beforehand to show that the call stores whole 32-bit values and
    // does not just replace the low 16 bits.
    uint32_t date32 = 0xAAAA0000;
    uint32_t time32 = 0xBBBB0000;
    EXPECT_EQ(dos_getfiledatetime(path.c_str(), &date32, &time32), 0);
    EXPECT_EQ(date32, 0x205Du) << "high half cleared";
    EXPECT_EQ(time32, 0x6000u);
    EXPECT_EQ(dos_setfiledatetime(path.c_str(), 0x1C01, 0), -1) << "bad words: opened, then closed";
    EXPECT_EQ(open_descriptors(), before) << "the two calls close what they open";
}

TEST(DosDates, InstantsADosDateCannotHoldFail) {
    ScratchDir dir("dates-range");
    const std::string path = dir.file("f");
    write_file(path, "x");
    struct RangeCase {
        const char* why;
        std::int64_t seconds;
        bool dated;
    };
    // Seven bits hold the years 1980 to 2107, which gives both borders. Seconds are stored halved,
    // so the last instant ends in 58. The upper values exceed 32 bits, hence the 64-bit seconds.
    const RangeCase cases[] = {
        {"1979-12-31 23:59:59", 315532799, false},
        {"1980-01-01 00:00:00", 315532800, true},
        {"2107-12-31 23:59:58", 4354819198, true},
        {"2108-01-01 00:00:00", 4354819200, false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(set_mtime(path, c.seconds)) << c.why;
        // A nonzero filler, so that the zeros expected after a failure are known to come from the
        // call.
        uint32_t date = 0x77;
        uint32_t time = 0x77;
        EXPECT_EQ(dos_getfiledatetime(path.c_str(), &date, &time), c.dated ? 0 : -1) << c.why;
        if (!c.dated) {
            EXPECT_EQ(date, 0u) << c.why;
            EXPECT_EQ(time, 0u) << c.why;
        }
    }
    // The last DOS instant can be set as well as read.
    EXPECT_EQ(dos_setfiledatetime(path.c_str(), (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29), 0);
    // The words set above are year 1980 + 127, month 12, day 31 and 23:59 with 29 * 2 = 58
    // seconds, the same instant as the third row.
    EXPECT_EQ(mtime_of(path), 4354819198);

    // A missing file clears both words as well, unlike dos_getfileattribute, which leaves its word
    // alone on failure.
    uint32_t date = 0x1234;
    uint32_t time = 0x5678;
    EXPECT_EQ(dos_getfiledatetime(dir.file("missing").c_str(), &date, &time), -1);
    EXPECT_EQ(date, 0u);
    EXPECT_EQ(time, 0u);
}

TEST(DosRename, NeverReplacesAnExistingName) {
    ScratchDir dir("rename");
    write_file(dir.file("a"), "first");
    write_file(dir.file("b"), "second");
    // POSIX rename() silently replaces an existing file, so dos_rename has to rule that out. Both
    // contents are checked, because neither file may be lost.
    EXPECT_EQ(dos_rename(dir.file("a").c_str(), dir.file("b").c_str()), -1);
    EXPECT_EQ(read_file(dir.file("a")), "first");
    EXPECT_EQ(read_file(dir.file("b")), "second");
    EXPECT_EQ(dos_rename(dir.file("a").c_str(), dir.file("c").c_str()), 0);
    EXPECT_EQ(read_file(dir.file("c")), "first");
    EXPECT_NE(access(dir.file("a").c_str(), F_OK), 0);
    ASSERT_EQ(mkdir(dir.file("d").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("e").c_str(), 0755), 0);
    // rename() would accept this case too, since it may replace an empty directory with another
    // directory.
    EXPECT_EQ(dos_rename(dir.file("d").c_str(), dir.file("e").c_str()), -1) << "not onto an empty directory";
    EXPECT_EQ(dos_rename(dir.file("d").c_str(), dir.file("f").c_str()), 0) << "directories move too";
    EXPECT_EQ(dos_rename(dir.file("missing").c_str(), dir.file("g").c_str()), -1);
}

TEST(DosDirectories, CreateDeleteAndRemove) {
    ScratchDir dir("dirs");
    const std::string sub = dir.file("sub");
    EXPECT_EQ(dos_createdir(sub.c_str()), 0);
    EXPECT_EQ(dos_createdir(sub.c_str()), -1) << "exists";
    write_file(sub + "/f", "x");
    // The directory still holds a file at this point, so both ways of removing it have to fail.
    // Once the file is deleted, dos_deletedir succeeds.
    EXPECT_EQ(dos_delete(sub.c_str()), -1) << "a directory is not deleted as a file";
    EXPECT_EQ(dos_deletedir(sub.c_str()), -1) << "not empty";
    EXPECT_EQ(dos_delete((sub + "/f").c_str()), 0);
    EXPECT_EQ(dos_delete((sub + "/f").c_str()), -1) << "gone";
    EXPECT_EQ(dos_deletedir(sub.c_str()), 0);
    EXPECT_NE(access(sub.c_str(), F_OK), 0);
}

TEST_F(InDirectory, GetdirFitsIn256BytesOrLeavesTheBufferAlone) {
    ScratchDir dir("getdir");
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    char buffer[300];
    // A known filler shows whether a failing call touched the buffer. The 300 bytes leave room
    // behind the 256 that the call may use.
    std::memset(buffer, 'Z', sizeof buffer);
    ASSERT_EQ(dos_getdir(buffer), 0);
    std::string expected = dir.path();
    // The scratch path ends with a slash, while the current directory is reported without one.
    expected.pop_back();
    EXPECT_STREQ(buffer, expected.c_str());

    // Down to a directory of exactly 255 characters, then one deeper.
    std::string deep = expected;
    // Each round adds a slash and up to 100 letters, and the last round is shortened to land on
    // 255. From 20 characters the lengths are 121, 222 and then 222 + 1 + 32 = 255.
    while (deep.size() < 255) {
        const std::size_t step = std::min<std::size_t>(100, 255 - deep.size() - 1);
        deep += '/';
        deep.append(step, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0) << deep;
    }
    ASSERT_EQ(deep.size(), 255u);
    ASSERT_EQ(chdir(deep.c_str()), 0);
    std::memset(buffer, 'Z', sizeof buffer);
    ASSERT_EQ(dos_getdir(buffer), 0) << "255 characters and the terminator fit";
    EXPECT_EQ(std::string(buffer), deep);
    // Made by a relative name; the slash and the letter bring the full path to 257 characters, too
    // many for 256 bytes with the terminator.
    ASSERT_EQ(mkdir("e", 0755), 0);
    ASSERT_EQ(chdir("e"), 0);
    std::memset(buffer, 'Z', sizeof buffer);
    EXPECT_EQ(dos_getdir(buffer), -1);
    EXPECT_EQ(buffer[0], 'Z');
    EXPECT_EQ(buffer[299], 'Z');
}

TEST(DosClock, LocalDateAndTimeOfDay) {
    // The two calls and the expected fields agree only within one second. A round that crosses
    // into the next second is dropped and tried again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // time() reads a coarser clock that can lag a second boundary by a
        // few milliseconds; compare against the clock the calls read.
        const auto now = [] {
            timespec ts{};
            clock_gettime(CLOCK_REALTIME, &ts);
            return ts.tv_sec;
        };
        const std::time_t before = now();
        // No valid field is -1, so a value that a call forgets to store fails its comparison.
        int32_t year = -1, month = -1, day = -1, weekday = -1;
        int32_t hour = -1, minute = -1, second = -1, hundredths = -1;
        dos_getdate(&year, &month, &day, &weekday);
        dos_gettime(&hour, &minute, &second, &hundredths);
        const std::time_t after = now();
        if (before != after) continue;  // a second passed: the fields may differ
        std::tm local{};
        ASSERT_NE(localtime_r(&before, &local), nullptr);
        EXPECT_EQ(year, local.tm_year + 1900);
        EXPECT_EQ(month, local.tm_mon + 1);
        EXPECT_EQ(day, local.tm_mday);
        EXPECT_EQ(weekday, local.tm_wday);
        EXPECT_EQ(hour, local.tm_hour);
        EXPECT_EQ(minute, local.tm_min);
        EXPECT_EQ(second, local.tm_sec);
        EXPECT_GE(hundredths, 0);
        EXPECT_LE(hundredths, 99);
        // The first round that stays within one second decides the test, so the failure below is
        // reached just when three rounds in a row were dropped.
        return;
    }
    FAIL() << "the second changed during every attempt";
}

}  // namespace
