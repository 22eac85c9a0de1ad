// The DOS-style calls on the Windows file services: sharing from the open
// mode, real hidden and system bits, DOS words from the UTC file times,
// searches the file system matches without regard to letter case, drive
// letters, and the names this file system cannot store.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "files/path.h"
#include "files/selection.h"
#include "rurida32.h"

namespace {

// A scratch directory under the Windows temporary directory, in "\" form.
class WindowsFiles : public ::testing::Test {
protected:
    // The process id keeps runs side by side apart. A directory left by an earlier process with
    // the same id is accepted; GetLastError is asked right after the failed call, before another
    // call can change it.
    void SetUp() override {
        char temp[MAX_PATH];
        ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
        dir_ = std::string(temp) + "rw" + std::to_string(GetCurrentProcessId()) + "\\";
        ASSERT_TRUE(CreateDirectoryA(dir_.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    }
    // RemoveDirectoryA takes only an empty directory, so the files go first and the search handle
    // is closed before it. The listing also brings . and .., on which DeleteFileA simply fails.
    void TearDown() override {
        WIN32_FIND_DATAA entry{};
        const HANDLE search = FindFirstFileA((dir_ + "*").c_str(), &entry);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::string path = dir_ + entry.cFileName;
                // DeleteFileA refuses a read-only file, so the attributes are reset first.
                SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(path.c_str());
            } while (FindNextFileA(search, &entry));
            FindClose(search);
        }
        RemoveDirectoryA(dir_.c_str());
    }
    [[nodiscard]] std::string file(const char* name) const { return dir_ + name; }
    // Creates the file through the calls under test and closes it, so that no sharing mode is left
    // in force. The checks are EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    std::string make(const char* name, const std::string& content = "x") const {
        const std::string path = file(name);
        const int32_t h = dos_create(path.c_str(), 0);
        EXPECT_GE(h, 0) << path;
        EXPECT_EQ(dos_write(h, content.data(), static_cast<uint32_t>(content.size())),
                  static_cast<int32_t>(content.size()));
        EXPECT_EQ(dos_close(h), 0);
        return path;
    }

    std::string dir_;
};

struct ShareCase {
    const char* why;
    uint32_t first;
    uint32_t second;
    bool second_opens;
};
// The low digit is the access, 0 for reading and 1 for writing; the high one says what others may
// do. Both sides must agree: with 0x21 held, 0x40 opens since it only reads and lets others write,
// while 0x20 fails because it forbids the writing the first handle was opened for.
const ShareCase kShareCases[] = {
    {"deny write: a second writer fails", 0x21, 0x41, false},
    {"deny write: a reader that lets others write opens", 0x21, 0x40, true},
    {"deny write: a reader that denies writing fails, the first one writes", 0x21, 0x20, false},
    {"deny none on both sides: a second writer opens", 0x41, 0x41, true},
    {"deny both: even a reader fails", 0x10, 0x40, false},
    {"compatibility mode shares nothing", 0x00, 0x40, false},
    {"deny read: a writer opens, as others may write", 0x30, 0x41, true},
    {"deny read: a reader fails", 0x30, 0x40, false},
};

TEST_F(WindowsFiles, OpenModeSharingIsEnforcedByTheFileSystem) {
    const std::string path = make("shared.bin");
    for (const ShareCase& c : kShareCases) {
        SCOPED_TRACE(c.why);
        const int32_t first = dos_open(path.c_str(), c.first);
        ASSERT_GE(first, 0);
        const int32_t second = dos_open(path.c_str(), c.second);
        EXPECT_EQ(second >= 0, c.second_opens);
        if (second >= 0) {
            EXPECT_EQ(dos_close(second), 0);
        }
        EXPECT_EQ(dos_close(first), 0);
    }
    // The file created by dos_create lets others read it and nothing more.
    const int32_t created = dos_create(file("new.bin").c_str(), 0);
    ASSERT_GE(created, 0);
    EXPECT_EQ(dos_open(file("new.bin").c_str(), 0x41), -1);
    // The reader must let others write, as 0x40 does, because the creating handle is still open
    // for writing.
    const int32_t reader = dos_open(file("new.bin").c_str(), 0x40);
    EXPECT_GE(reader, 0);
    EXPECT_EQ(dos_close(reader), 0);
    EXPECT_EQ(dos_close(created), 0);
}

TEST_F(WindowsFiles, HiddenAndSystemBitsAreTheFileSystemsAndSteerTheSearch) {
    make("plain.txt");
    const int32_t hidden = dos_create(file("hidden.txt").c_str(), 2);
    ASSERT_GE(hidden, 0);
    EXPECT_EQ(dos_close(hidden), 0);
    // Asked of Windows directly, so a bit merely remembered by the calls under test would not be
    // enough.
    EXPECT_NE(GetFileAttributesA(file("hidden.txt").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    make("both.txt");
    ASSERT_EQ(dos_setfileattribute(file("both.txt").c_str(), DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM), 0);
    uint32_t bits = 0;
    ASSERT_EQ(dos_getfileattribute(file("both.txt").c_str(), &bits), 0);
    // Other bits are masked off, since Windows may set the archive bit on a new file.
    EXPECT_EQ(bits & (DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_READONLY), DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM);

    const auto names = [&](uint32_t mask) {
        std::string found;
        SearchRecord record{};
        for (int r = dos_getfirstfile(&record, mask, file("*.txt").c_str()); r == 0; r = dos_getnextfile(&record)) {
            found += std::string(record.found_name) + " ";
        }
        return found;
    };
    // Mask 0 finds only the plain file. The hidden bit adds both.txt too, though its system bit is
    // not in the mask; the system bit alone does not bring hidden.txt.
    EXPECT_EQ(names(0), "plain.txt ");
    const std::string with_hidden = names(DOS_ATTR_HIDDEN);
    EXPECT_NE(with_hidden.find("hidden.txt"), std::string::npos);
    EXPECT_NE(with_hidden.find("both.txt"), std::string::npos);
    EXPECT_EQ(names(DOS_ATTR_SYSTEM).find("hidden.txt"), std::string::npos);
}

// 1994-06-01 12:30:40 UTC in DOS words, and the same instant as a FILETIME
// made without the calls under test.
constexpr uint16_t kDate = ((1994 - 1980) << 9) | (6 << 5) | 1;
// Seconds are stored halved, so only even ones survive the round trip: 40 becomes 20, and the word
// is 0x6000 + 0x3C0 + 0x14 = 0x63D4.
constexpr uint16_t kTime = (12 << 11) | (30 << 5) | (40 / 2);

// SystemTimeToFileTime applies no time zone, so the fields stand for UTC. The day of the week may
// stay 0, as the conversion ignores it.
FILETIME utc(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
    SYSTEMTIME st{};
    st.wYear = year;
    st.wMonth = month;
    st.wDay = day;
    st.wHour = hour;
    st.wMinute = minute;
    st.wSecond = second;
    FILETIME ft{};
    EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
    return ft;
}

TEST_F(WindowsFiles, DosWordsStandForTheUtcLastWriteTime) {
    const std::string path = make("dated.txt");
    ASSERT_EQ(dos_setfiledatetime(path.c_str(), kDate, kTime), 0);
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME written{};
    ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &written));
    CloseHandle(h);
    const FILETIME expected = utc(1994, 6, 1, 12, 30, 40);
    // Both halves of the 100-nanosecond count must match, so on a machine outside UTC a shift to
    // local time would show.
    EXPECT_EQ(written.dwLowDateTime, expected.dwLowDateTime);
    EXPECT_EQ(written.dwHighDateTime, expected.dwHighDateTime);

    uint32_t date = 0;
    uint32_t time = 0;
    ASSERT_EQ(dos_getfiledatetime(path.c_str(), &date, &time), 0);
    EXPECT_EQ(date, kDate);
    EXPECT_EQ(time, kTime);
    SearchRecord record{};
    ASSERT_EQ(dos_getfirstfile(&record, 0, path.c_str()), 0);
    EXPECT_EQ(record.found_date, kDate);
    EXPECT_EQ(record.found_time, kTime);
}

TEST_F(WindowsFiles, AnInstantBefore1980HasNoDosWords) {
    const std::string path = make("old.txt");
    const FILETIME old = utc(1975, 3, 1, 0, 0, 0);
    // 0x42 opens for reading and writing; SetFileTime needs a handle that may write attributes.
    const int32_t h = dos_open(path.c_str(), 0x42);
    ASSERT_GE(h, 0);
    // The int32_t handle is the Windows handle's value, widened to pointer size before the cast.
    ASSERT_TRUE(SetFileTime(reinterpret_cast<HANDLE>(static_cast<intptr_t>(h)), nullptr, nullptr, &old));
    uint16_t date = 1;
    uint16_t time = 1;
    // The DOS year field counts up from 1980, so 1975 has no value there and the call fails.
    EXPECT_EQ(dos_getfdate(h, &date, &time), -1);
    EXPECT_EQ(dos_close(h), 0);
    // The search reports such a file undated instead of ending there.
    make("new.txt");
    SearchRecord record{};
    int undated = 0;
    int found = 0;
    // Two files must be counted whichever comes first; if old.txt ended the loop, found would fall
    // short. undated becomes 1 only when old.txt turns up with both words 0.
    for (int r = dos_getfirstfile(&record, 0, file("*.txt").c_str()); r == 0; r = dos_getnextfile(&record)) {
        ++found;
        if (std::string(record.found_name) == "old.txt") undated = record.found_date == 0 && record.found_time == 0;
    }
    EXPECT_EQ(found, 2);
    EXPECT_EQ(undated, 1);
}

TEST_F(WindowsFiles, NamesCompareWithoutLetterCaseAndBackslashesSeparate) {
    make("Report.TXT", "12345");
    // The name differs from the existing one only in letter case, so dos_create refuses it as
    // already taken.
    EXPECT_EQ(dos_create(file("report.txt").c_str(), 0), -1);
    SearchRecord record{};
    ASSERT_EQ(dos_getfirstfile(&record, 0, file("*.txt").c_str()), 0);
    EXPECT_STREQ(record.found_name, "Report.TXT");
    EXPECT_EQ(record.found_size, 5u);
    // The length includes the closing backslash, which makes it the offset of the file name within
    // search_path.
    EXPECT_EQ(static_cast<size_t>(record.directory_length), dir_.size());
    EXPECT_EQ(std::string(record.search_path), dir_ + "Report.TXT");
    EXPECT_EQ(dos_getnextfile(&record), -1);

    // A drive letter ends a directory part, as "\" does.
    EXPECT_EQ(rurida::files::directory_length("C:*.*"), 2u);
    EXPECT_EQ(rurida::files::directory_length("C:\\DIR\\*.*"), 7u);
    EXPECT_EQ(rurida::files::directory_length("*.TXT"), 0u);
}

TEST_F(WindowsFiles, RenameNeverReplacesAndTheCurrentDirectoryHasItsDrive) {
    const std::string a = make("a.txt", "first");
    const std::string b = make("b.txt", "second");
    EXPECT_EQ(dos_rename(a.c_str(), b.c_str()), -1);
    uint32_t bits = 0;
    // A refused rename must leave the source under its old name.
    EXPECT_EQ(dos_getfileattribute(a.c_str(), &bits), 0);
    EXPECT_EQ(dos_rename(a.c_str(), file("c.txt").c_str()), 0);
    EXPECT_EQ(dos_getfileattribute(a.c_str(), &bits), -1);

    char directory[256] = {};
    ASSERT_EQ(dos_getdir(directory), 0);
    EXPECT_EQ(directory[1], ':') << directory;
}

struct NameCase {
    const char* name;
    bool allowed;
};
// A device name is refused in upper or lower case and with an extension, but only as the whole
// part before the dot: COM10 and con1 are longer words. A dot or space at the end is refused
// because Windows would drop it and store another name.
const NameCase kNameCases[] = {
    {"CON", false},     {"nul.txt", false}, {"com9", false},   {"LPT1.log", false},  {"Aux.c", false},
    {"ends.", false},   {"ends ", false},   {"a|b", false},    {"a?b", false},  {"*.txt", false},       {"COM10", true},
    {"console", true},  {"con1.txt", true}, {"notes.txt", true}, {"com0", true},
};

TEST(WindowsNames, DeviceNamesAndNamesTheFileSystemWouldAlterAreRefused) {
    for (const NameCase& c : kNameCases) {
        EXPECT_EQ(rurida::files::host_name_allowed(c.name), c.allowed) << c.name;
    }
    // The receivers' check refuses them.
    XferControlBlock b{};
    std::strcpy(b.file_name, "in\\COM1");
    EXPECT_EQ(rurida::files::place_received_name(b), -1);
    // The part before the first dot is what counts, here COM1. Cutting at the last dot would leave
    // COM1.txt and miss the device.
    std::strcpy(b.file_name, "in\\COM1.txt.gz");
    EXPECT_EQ(rurida::files::place_received_name(b), -1);
    std::strcpy(b.file_name, "in\\COM1X.txt");
    EXPECT_EQ(rurida::files::place_received_name(b), 0);
}

}  // namespace
