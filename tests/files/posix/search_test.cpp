// The wildcard search of dos_getfirstfile / dos_getnextfile on real
// directories: matching, the attribute mask, the record's contents and the
// directory handle it holds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "files/file_info.h"
#include "files/scratch_files.h"
#include "files/selection.h"
#include "files/wildcard.h"
#include "rurida32.h"
#include "support/pair.h"

namespace {

using rurida::test::InDirectory;
using rurida::test::open_descriptors;
using rurida::test::ScratchDir;
using rurida::test::set_mtime;
using rurida::test::write_file;

struct MatchCase {
    const char* pattern;
    const char* name;
    bool matches;
};
// Rows worth tracing when the matcher changes: for "a*b*c" against "abcbc" the first c found
// leaves "bc" over, so the last star has to be widened to take "cb" before the final c matches.
// "*a" against "aab" fails since no widening makes the name end in a.
const MatchCase kMatchCases[] = {
    {"*", "abc", true},
    {"*", "", true},
    {"*.*", "README", true},        // as on DOS: every name
    {"*.*", ".profile", true},
    {"README.*", "README", true},   // a trailing ".*" allows no extension
    {"README.*", "README.md", true},
    {"README.*", "READMEX", false},
    {"*.TXT", "A.TXT", true},
    {"*.TXT", "A.txt", false},      // letter case counts
    {"*.c", "x.cc", false},
    {"*.c", "a.b.c", true},
    {"?.TXT", "A.TXT", true},
    {"?.TXT", "AB.TXT", false},
    {"?.TXT", ".TXT", false},
    {"a*b*c", "axxbyyc", true},
    {"a*b*c", "axxbyyca", false},
    {"a*b*c", "abcbc", true},
    {"**a", "ba", true},
    {"*a", "aab", false},
    {"abc", "abc", true},
    {"abc", "abcd", false},
    {"", "", true},
    {"", "a", false},
};

TEST(Wildcard, StarQuestionMarkAndTheDosExtensionRule) {
    for (const auto& c : kMatchCases) {
        EXPECT_EQ(rurida::files::wildcard_match(c.pattern, c.name), c.matches)
            << "\"" << c.pattern << "\" against \"" << c.name << "\"";
    }
}

// Every name a search returns, in a set; at most `limit` entries.
std::set<std::string> search_all(SearchRecord& r, uint32_t mask, const std::string& pattern, int limit = 100) {
    std::set<std::string> names;
    // The limit is consulted after an entry was found, so a search that never ended would stop at
    // the limit and fail its test instead of hanging. The record belongs to the caller, who can
    // examine its fields afterwards.
    for (int result = dos_getfirstfile(&r, mask, pattern.c_str()); result == 0 && limit-- > 0;
         result = dos_getnextfile(&r)) {
        names.insert(r.found_name);
    }
    return names;
}

// Gives each test a fresh directory with one entry per kind: ordinary, read-only, hidden,
// directory and fifo. They share the ending .txt, so that the mask and not the pattern decides
// what is left out; other.dat is there to be missed by *.txt.
class SearchDir : public ::testing::Test {
protected:
    SearchDir() : dir_("search") {
        write_file(dir_.file("a.txt"), "aaaa");
        write_file(dir_.file("b.txt"), "bb");
        write_file(dir_.file("ro.txt"), "r");
        chmod(dir_.file("ro.txt").c_str(), 0444);
        write_file(dir_.file(".c.txt"), "hidden");
        mkdir(dir_.file("sub.txt").c_str(), 0755);
        mkfifo(dir_.file("fifo.txt").c_str(), 0644);
        write_file(dir_.file("other.dat"), "o");
    }
    ScratchDir dir_;
};

TEST_F(SearchDir, AttributeMaskDecidesWhichSpecialEntriesAreTaken) {
    using Names = std::set<std::string>;
    struct MaskCase {
        const char* why;
        uint32_t mask;
        const char* pattern;
        Names names;
    };
    // A special entry is taken when its bits overlap the mask, and ordinary files are taken in any
    // case. .c.txt carries hidden and archive, 0x22, so either 0x02 or 0x20 lets it in. With 0x10
    // and "*" it stays out along with the fifo, while "." and ".." count as directories and not as
    // hidden names. 0xC8 & 0x37 is 0, the same as no mask.
    const MaskCase cases[] = {
        {"mask 0: ordinary files only, read-only included", 0, "*.txt", {"a.txt", "b.txt", "ro.txt"}},
        {"0x10 adds directories, . and .. among them", 0x10, "*", {".", "..", "a.txt", "b.txt", "ro.txt", "sub.txt", "other.dat"}},
        {"0x02: hidden files", 0x02, "*.txt", {"a.txt", "b.txt", "ro.txt", ".c.txt"}},
        {"0x04: system entries", 0x04, "*.txt", {"a.txt", "b.txt", "ro.txt", "fifo.txt"}},
        {"0x20: a hidden file with its archive bit", 0x20, "*.txt", {"a.txt", "b.txt", "ro.txt", ".c.txt"}},
        {"bits outside 0x37 are dropped", 0xC8, "*.txt", {"a.txt", "b.txt", "ro.txt"}},
        {"a literal name", 0, "b.txt", {"b.txt"}},
        {"no match", 0, "*.none", {}},
    };
    for (const auto& c : cases) {
        SearchRecord r{};
        EXPECT_EQ(search_all(r, c.mask, dir_.path() + c.pattern), c.names) << c.why;
        EXPECT_EQ(r.attribute_mask, c.mask & 0x37) << c.why;
        // The record keeps the mask in two forms: the usable bits in attribute_mask and the low
        // eight bits as given in attributes. Both still stand after the search has ended.
        EXPECT_EQ(r.attributes, c.mask & 0xFF) << c.why;
    }
}

TEST_F(SearchDir, RecordDescribesEachEntryAndHoldsItsPath) {
    ASSERT_TRUE(set_mtime(dir_.file("a.txt"), 770473840));  // 1994-06-01 12:30:40 UTC
    SearchRecord r{};
    const std::string pattern = dir_.path() + "a.*";
    ASSERT_EQ(dos_getfirstfile(&r, 0, pattern.c_str()), 0);
    EXPECT_STREQ(r.found_name, "a.txt");
    EXPECT_EQ(r.found_size, 4u);
    EXPECT_EQ(r.found_date, 0x1CC1u);
    EXPECT_EQ(r.found_time, 0x63D4u);
    // The length includes the final slash, so the found name starts in search_path right at that
    // offset.
    EXPECT_EQ(r.directory_length, static_cast<int32_t>(dir_.path().size()));
    EXPECT_EQ(std::string(r.search_path), dir_.file("a.txt"));
    EXPECT_EQ(r.started, 1);
    EXPECT_EQ(dos_getnextfile(&r), -1);
    EXPECT_EQ(dos_getnextfile(&r), -1) << "an ended search stays ended";
}

TEST_F(SearchDir, EntryWithoutADosDateIsReportedUndatedAndTheSearchGoesOn) {
    ASSERT_TRUE(set_mtime(dir_.file("a.txt"), 0));           // 1970
    ASSERT_TRUE(set_mtime(dir_.file("b.txt"), 825595200));   // 1996
    ASSERT_TRUE(set_mtime(dir_.file("ro.txt"), 825595200));
    SearchRecord r{};
    std::set<std::string> names;
    // Written out instead of using search_all, because the date has to be checked while the record
    // still describes that entry. The 1970 file lies before the first DOS year, 1980, and gets the
    // date 0 without ending the loop.
    for (int result = dos_getfirstfile(&r, 0, (dir_.path() + "*.txt").c_str()); result == 0;
         result = dos_getnextfile(&r)) {
        names.insert(r.found_name);
        const bool old = std::string(r.found_name) == "a.txt";
        EXPECT_EQ(r.found_date, old ? 0u : 0x205Du) << r.found_name;
    }
    EXPECT_EQ(names, (std::set<std::string>{"a.txt", "b.txt", "ro.txt"}));
}

TEST_F(SearchDir, DirectoryIsClosedAtTheEndAndWhenTheRecordStartsAgain) {
    const int before = open_descriptors();
    SearchRecord r{};
    const std::string pattern = dir_.path() + "*.txt";
    ASSERT_EQ(dos_getfirstfile(&r, 0, pattern.c_str()), 0);
    EXPECT_EQ(open_descriptors(), before + 1) << "the open search holds its directory";
    // Started again without ending the first search. The directory of the old one has to be closed
    // on the way, or the count would rise to two.
    ASSERT_EQ(dos_getfirstfile(&r, 0, pattern.c_str()), 0);
    EXPECT_EQ(open_descriptors(), before + 1) << "a new search on the record ends the old one";
    ASSERT_EQ(dos_getnextfile(&r), 0);
    rurida::files::end_search(r);
    EXPECT_EQ(open_descriptors(), before) << "end_search";
    EXPECT_EQ(dos_getnextfile(&r), -1) << "nothing left to read after end_search";
    // Ending a search twice has to be harmless: the handle of the first one must not be closed
    // again, as its number may belong to another file by then.
    rurida::files::end_search(r);

    EXPECT_EQ(search_all(r, 0, pattern).size(), 3u);
    EXPECT_EQ(open_descriptors(), before) << "a search run to its end";
    EXPECT_EQ(dos_getfirstfile(&r, 0, (dir_.path() + "*.none").c_str()), -1);
    EXPECT_EQ(dos_getfirstfile(&r, 0, (dir_.path() + "missing/*").c_str()), -1);
    // After a failed first search the record is back in its unstarted state, with no handle left
    // in it.
    EXPECT_EQ(r.started, 0);
    EXPECT_EQ(r.find_handle, -1);
    EXPECT_EQ(open_descriptors(), before) << "failed searches";
}

TEST_F(SearchDir, SearchAfterAFailedFirstSearchStartsAfresh) {
    SearchRecord r{};
    const std::string pattern = dir_.path() + "*.new";
    ASSERT_EQ(dos_getfirstfile(&r, 0, pattern.c_str()), -1);
    // The file appears after the first search has failed. The failure leaves the record unstarted,
    // so dos_getnextfile opens the directory anew and finds it, whereas a search that ran to its
    // end stays ended.
    write_file(dir_.file("late.new"), "x");
    ASSERT_EQ(dos_getnextfile(&r), 0);
    EXPECT_STREQ(r.found_name, "late.new");
    EXPECT_EQ(dos_getnextfile(&r), -1);
}

TEST_F(SearchDir, CopiedRecordCannotReadOrEndTheOriginalsSearch) {
    SearchRecord original{};
    ASSERT_EQ(dos_getfirstfile(&original, 0, (dir_.path() + "*.txt").c_str()), 0);
    // A plain copy takes over the fields of the original, the handle included. Calls on the copy
    // must neither use up entries nor close the directory, so two of the three matches are still
    // left for the original.
    SearchRecord copy = original;
    EXPECT_EQ(dos_getnextfile(&copy), -1);
    rurida::files::end_search(copy);
    ASSERT_EQ(dos_getnextfile(&original), 0) << "the original search goes on";
    ASSERT_EQ(dos_getnextfile(&original), 0);
    EXPECT_EQ(dos_getnextfile(&original), -1);
}

// Senders pass files through a directory of symlinks: an entry is what its
// symlink points to, and a dangling one is passed over.
TEST(Search, SymlinksAreWhatTheyPointTo) {
    ScratchDir dir("search-links");
    write_file(dir.file("t"), "abc");
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("t", dir.file("l-file").c_str()), 0);
    ASSERT_EQ(symlink("missing", dir.file("l-dead").c_str()), 0);
    ASSERT_EQ(symlink("sub", dir.file("l-dir").c_str()), 0);
    SearchRecord r{};
    EXPECT_EQ(search_all(r, 0, dir.path() + "*"), (std::set<std::string>{"t", "l-file"}));
    // The directory bit adds sub and the link to it. l-dead is missing from both results, because
    // there is no target whose attributes could be tested.
    EXPECT_EQ(search_all(r, 0x10, dir.path() + "*"),
              (std::set<std::string>{".", "..", "t", "l-file", "sub", "l-dir"}));
    // Three links match the pattern, but with mask 0 the one to a directory is left out and the
    // dangling one is skipped. The size 3 is that of the target's content.
    ASSERT_EQ(dos_getfirstfile(&r, 0, (dir.path() + "l-*").c_str()), 0);
    EXPECT_STREQ(r.found_name, "l-file");
    EXPECT_EQ(r.found_size, 3u);
    EXPECT_EQ(dos_getnextfile(&r), -1);
}

// Searches of different records on different threads at once.
TEST(Search, RecordsOnSeveralThreadsSearchIndependently) {
    ScratchDir dir("search-threads");
    for (int i = 0; i < 20; ++i) write_file(dir.file("f" + std::to_string(i)), "x");
    const std::string pattern = dir.path() + "f*";
    const int before = open_descriptors();
    std::vector<std::thread> threads;
    std::vector<int> found(6, 0);
    for (std::size_t t = 0; t < found.size(); ++t) {
        // t is captured by value, because the loop changes it while the threads run. Each thread
        // adds to its own element of found, so no lock is needed until the threads are joined.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                SearchRecord r{};
                std::set<std::string> names = search_all(r, 0, pattern);
                found[t] += static_cast<int>(names.size());
                // The w files do not match "f*" and so leave the counts of the other threads
                // alone. Each thread has its own name and deletes it every round, since dos_create
                // refuses a name that exists.
                const int32_t h = dos_create((dir.path() + "w" + std::to_string(t)).c_str(), 0);
                if (h >= 0) {
                    // Failures are counted in steps of 1000 and checked after the join. A full run
                    // gives 50 * 20 = 1000, so one failed call beside it would make 2000.
                    found[t] += dos_write(h, "ab", 2) == 2 ? 0 : 1000;
                    found[t] += dos_close(h) == 0 ? 0 : 1000;
                    found[t] += dos_delete((dir.path() + "w" + std::to_string(t)).c_str()) == 0 ? 0 : 1000;
                } else {
                    found[t] += 1000;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (std::size_t t = 0; t < found.size(); ++t) EXPECT_EQ(found[t], 50 * 20) << "thread " << t;
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(InDirectory, PatternWithoutDirectoryGivesBareNames) {
    ScratchDir dir("search-bare");
    write_file(dir.file("x.txt"), "x");
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    SearchRecord r{};
    ASSERT_EQ(dos_getfirstfile(&r, 0, "*.txt"), 0);
    EXPECT_EQ(r.directory_length, 0);
    EXPECT_STREQ(r.search_path, "x.txt");
    EXPECT_EQ(dos_getnextfile(&r), -1);
}

// Entries whose directory part, name and terminator exceed the 256 bytes of
// search_path are passed over; the others are still found.
TEST(Search, EntriesWhosePathDoesNotFitArePassedOver) {
    ScratchDir dir("search-long");
    std::string deep = dir.path();
    deep.pop_back();
    // Builds a directory path of 225 characters from names of at most 60 letters. From 30
    // characters the lengths are 91, 152, 213 and then 213 + 1 + 11 = 225; the slash added after
    // the loop makes 226.
    while (deep.size() < 225) {
        deep += "/" + std::string(std::min<std::size_t>(60, 225 - deep.size() - 1), 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    deep += "/";
    // With 226 characters in front, fits has 29 letters and makes a path of 255, while too_long
    // has 30 and would need 257 bytes with its terminator.
    const std::string fits(255 - deep.size(), 'f');  // with the terminator: 256
    const std::string too_long(256 - deep.size(), 'g');
    write_file(deep + fits, "x");
    write_file(deep + too_long, "x");
    write_file(deep + "s", "x");
    SearchRecord r{};
    // The short name "s" shows that the search goes on past the entry it cannot store, in whatever
    // order the directory lists them.
    EXPECT_EQ(search_all(r, 0, deep + "*"), (std::set<std::string>{fits, "s"}));
}

}  // namespace
