// Selecting the files to send, the receivers' existence test and unique names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "files/file_info.h"
#include "files/scratch_files.h"
#include "files/selection.h"
#include "rurida32.h"
#include "support/pair.h"

namespace {

using namespace rurida::files;
using rurida::test::InDirectory;
using rurida::test::open_descriptors;
using rurida::test::ScratchDir;
using rurida::test::set_mtime;
using rurida::test::write_file;

// Owns a control block for the length of a test. select_file gets only search_name and the search
// record, so a selected path reaches file_name through that pointer and replaces the pattern the
// block was built with.
struct Block {
    XferControlBlock b{};
    explicit Block(const std::string& name) {
        std::strcpy(b.file_name, name.c_str());
        b.search_name = b.file_name;
    }
    // As closing a transfer does: a search not run to its end is ended.
    ~Block() { end_search(b.search); }
    // A copy's search_name would still point into the original's file_name, and both destructors
    // would end the same search.
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    [[nodiscard]] int select(int operation) { return select_file(operation, b.search_name, b.search); }
};

// A directory lists its entries in no fixed order, so the two matches are gathered in a set.
// .C.TXT stays out for its leading dot, D.DAT for its extension and E.TXT as a directory.
TEST(SelectFile, EachOrdinaryFileOnceThenNoneWithTheLastPathKept) {
    ScratchDir dir("sel");
    write_file(dir.file("A.TXT"), "aa");
    write_file(dir.file("B.TXT"), "bbb");
    write_file(dir.file(".C.TXT"), "hidden");
    write_file(dir.file("D.DAT"), "other");
    ASSERT_EQ(mkdir(dir.file("E.TXT").c_str(), 0755), 0);
    Block block(dir.path() + "*.TXT");
    std::set<std::string> selected;
    ASSERT_EQ(block.select(SELECT_FIRST), 0);
    selected.insert(block.b.file_name);
    // Either file may come first; the size must belong to the path just delivered, 2 bytes for
    // A.TXT or 3 for B.TXT.
    EXPECT_EQ(block.b.search.found_size, std::string(block.b.file_name) == dir.file("A.TXT") ? 2u : 3u);
    ASSERT_EQ(block.select(SELECT_NEXT), 0);
    selected.insert(block.b.file_name);
    const std::string second = block.b.file_name;
    EXPECT_EQ(selected, (std::set<std::string>{dir.file("A.TXT"), dir.file("B.TXT")}));
    // Running out must leave the last path in place, and a further call must give -1 again rather
    // than start over.
    EXPECT_EQ(block.select(SELECT_NEXT), -1);
    EXPECT_EQ(std::string(block.b.file_name), second);
    EXPECT_EQ(block.select(SELECT_NEXT), -1);
}

TEST(SelectFile, NothingToSelect) {
    ScratchDir dir("sel-none");
    ASSERT_EQ(mkdir(dir.file("sub1").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("sub2").c_str(), 0755), 0);
    struct NoneCase {
        const char* why;
        std::string pattern;
    };
    for (const NoneCase& c : {NoneCase{"only subdirectories match", dir.path() + "sub*"},
                              NoneCase{"a directory that does not exist", dir.path() + "none/*"},
                              NoneCase{"an empty name", ""}}) {
        Block block(c.pattern);
        EXPECT_EQ(block.select(SELECT_FIRST), -1) << c.why;
        // A first selection that finds nothing leaves the pattern in file_name as it was.
        EXPECT_EQ(std::string(block.b.file_name), c.pattern) << c.why;
    }
    Block block(dir.path() + "*");
    EXPECT_EQ(block.select(2), -1) << "an operation other than 0 and 1";
}

TEST_F(InDirectory, SelectWithoutDirectoryGivesBareNames) {
    ScratchDir dir("sel-bare");
    write_file(dir.file("X.TXT"), "x");
    // The pattern below has no directory part, so the working directory is searched; the fixture's
    // TearDown goes back to the saved one.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    Block block("*.TXT");
    ASSERT_EQ(block.select(SELECT_FIRST), 0);
    EXPECT_STREQ(block.b.file_name, "X.TXT");
}

// file_name holds 63 characters, and the protocols describe sizes below 2^31.
TEST(SelectFile, FilesThatCannotBeNamedOrDescribedArePassedOver) {
    ScratchDir dir("sel-limits");
    // dir.path() ends in a slash and counts toward the 63 characters. With a path of 20 the room
    // is 43: the f name fills file_name exactly and the g name is one too long.
    const std::size_t room = 63 - dir.path().size();
    const std::string fits(room, 'f');
    const std::string too_long(room + 1, 'g');
    write_file(dir.file(fits), "x");
    write_file(dir.file(too_long), "x");
    // 2^31 - 1 is the largest size still selected. truncate grows the file without writing data,
    // so on file systems with sparse files this takes hardly any disk space.
    ASSERT_EQ(truncate(dir.file(fits).c_str(), (std::int64_t{1} << 31) - 1), 0);
    write_file(dir.file("big"), "x");
    ASSERT_EQ(truncate(dir.file("big").c_str(), std::int64_t{1} << 31), 0);
    write_file(dir.file("huge"), "x");
    // The low 32 bits of this size are 5, so a size cut to 32 bits would pass for a tiny file.
    // Only a test on the wider value refuses it.
    ASSERT_EQ(truncate(dir.file("huge").c_str(), (std::int64_t{1} << 32) + 5), 0);
    write_file(dir.file("small"), "x");

    Block block(dir.path() + "*");
    std::set<std::string> selected;
    for (int r = block.select(SELECT_FIRST); r == 0; r = block.select(SELECT_NEXT)) {
        selected.insert(block.b.file_name + dir.path().size());
        ASSERT_LT(std::strlen(block.b.file_name), 64u);
    }
    EXPECT_EQ(selected, (std::set<std::string>{fits, "small"}));

    struct SizeCase {
        const char* name;
        bool describable;
    };
    for (const SizeCase& c : {SizeCase{"big", false}, SizeCase{"huge", false}, SizeCase{"small", true}}) {
        const int32_t h = dos_open(dir.file(c.name).c_str(), 0x20);
        ASSERT_GE(h, 0);
        EXPECT_EQ(size_describable(h), c.describable) << c.name;
        EXPECT_EQ(dos_close(h), 0);
    }
    EXPECT_FALSE(size_describable(0)) << "a handle never opened";
}

// find_existing takes file_name as it stands, with no wildcard matching, and gives 0 for files,
// directories and symlinks alike. For a hit it also fills the found_ fields of the search record.
TEST(FindExisting, TestsTheNameLiterallyAndDescribesWhatExists) {
    ScratchDir dir("exists");
    write_file(dir.file("a.txt"), "12345");
    ASSERT_TRUE(set_mtime(dir.file("a.txt"), 825595200));
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("nowhere", dir.file("dangling").c_str()), 0);
    ASSERT_EQ(symlink("a.txt", dir.file("link").c_str()), 0);
    struct ExistCase {
        const char* why;
        const char* name;
        int result;
    };
    const ExistCase cases[] = {
        {"a file", "a.txt", 0},
        {"a received \"*\" matches no other file", "*", -1},
        {"nor does \"?.txt\"", "?.txt", -1},
        {"nor \"*.*\"", "*.*", -1},
        {"a directory is an existing entry", "sub", 0},
        {"a dangling symlink exists: nothing is created through it", "dangling", 0},
        {"a missing name", "b.txt", -1},
        {"letter case counts", "A.TXT", -1},
    };
    for (const auto& c : cases) {
        XferControlBlock b{};
        std::strcpy(b.file_name, dir.file(c.name).c_str());
        EXPECT_EQ(find_existing(b), c.result) << c.why;
    }

    XferControlBlock b{};
    std::strcpy(b.file_name, dir.file("link").c_str());
    ASSERT_EQ(find_existing(b), 0);
    EXPECT_EQ(b.search.found_size, 5u) << "the symlink's target";
    // The time set above is 1996-02-29 12:00:00 UTC. Date word: 16 << 9 | 2 << 5 | 29 = 8192 + 64
    // + 29 = 0x205D. Time word: 12 << 11 = 0x6000. It was set on a.txt, so the words show that the
    // link was followed.
    EXPECT_EQ(b.search.found_date, 0x205Du);
    EXPECT_EQ(b.search.found_time, 0x6000u);
    EXPECT_STREQ(b.search.found_name, "link");

    // Now that an entry is really called *, the literal test finds it. Size 4 is that of "star"; a
    // wildcard match could have described the 5 bytes of a.txt.
    write_file(dir.file("*"), "star");
    std::strcpy(b.file_name, dir.file("*").c_str());
    EXPECT_EQ(find_existing(b), 0) << "a file literally named *";
    EXPECT_EQ(b.search.found_size, 4u);
}

// find_existing writes into the same record that holds the running search. If it ended or
// restarted that search, the next select would fail or might deliver the first file again.
TEST(FindExisting, LeavesASearchInTheSameRecordRunning) {
    ScratchDir dir("exists-search");
    write_file(dir.file("1.dat"), "x");
    write_file(dir.file("2.dat"), "x");
    Block block(dir.path() + "*.dat");
    ASSERT_EQ(block.select(SELECT_FIRST), 0);
    XferControlBlock& b = block.b;
    char kept[64];
    std::strcpy(kept, b.file_name);
    ASSERT_EQ(find_existing(b), 0);
    ASSERT_EQ(block.select(SELECT_NEXT), 0);
    EXPECT_STRNE(b.file_name, kept);
    EXPECT_EQ(block.select(SELECT_NEXT), -1);
}

// One run of make_unique_name: the entries made beforehand, the name asked for and what file_name
// must hold afterwards, on failure too. An existing name ending in @ stands for a dangling symlink
// named without the @.
struct UniqueCase {
    const char* why;
    std::vector<std::string> existing;
    const char* name;
    const char* result_name;
    int result;
};
// The last character gives way to # $ % ^ & ( ) _ - { } in turn until a candidate is free: with
// DATA.TX# and DATA.TX$ taken, DATA.TX% is the result. The given name itself is not tried; R is
// free in its case and still becomes $.
const UniqueCase kUniqueCases[] = {
    {"the first free candidate", {"DATA.TXT", "DATA.TX#", "DATA.TX$"}, "DATA.TXT", "DATA.TX%", 0},
    {"the extension's last letter goes", {"DATA.TXT"}, "DATA.TXT", "DATA.TX#", 0},
    {"a name without extension loses its own last letter", {"README"}, "README", "READM#", 0},
    {"a dangling symlink counts as taken", {"#@"}, "R", "$", 0},
    {"all eleven taken: -1, ending in }",
     {"F#", "F$", "F%", "F^", "F&", "F(", "F)", "F_", "F-", "F{", "F}"}, "F1", "F}", -1},
};

TEST(MakeUniqueName, TriesTheElevenCandidatesOnTheLastCharacter) {
    for (const auto& c : kUniqueCases) {
        ScratchDir dir("unique");
        for (const auto& name : c.existing) {
            if (name.back() == '@') {
                ASSERT_EQ(symlink("nowhere", dir.file(name.substr(0, name.size() - 1)).c_str()), 0);
            } else {
                write_file(dir.file(name), "x");
            }
        }
        XferControlBlock b{};
        std::strcpy(b.file_name, dir.file(c.name).c_str());
        // Counted before the call, so a descriptor left open while trying candidates shows as a
        // difference, on failure as well.
        const int before = open_descriptors();
        EXPECT_EQ(make_unique_name(b), c.result) << c.why;
        EXPECT_EQ(std::string(b.file_name), dir.file(c.result_name)) << c.why;
        EXPECT_EQ(open_descriptors(), before) << c.why;
    }
}

// The receivers' last word on a received name, after parse_file_info put it
// (or its stand-in) into file_name: 0 and the name to create, or -1 to refuse.
// In names, "LONG" stands for a name of 100 characters with the extension
// ".log", too long for file_name, and "~N" for its stand-in with digit N.
struct Existing {
    std::string name;
    char kind;  // 'f' file holding "old", 'd' directory, 'l' dangling symlink
};
// Names here pass through expand in the test, since their real length depends on the scratch
// directory's path. placed is empty for refusals and not looked at then.
struct PlaceCase {
    const char* why;
    std::vector<Existing> existing;
    std::string name;
    std::uint32_t flags;
    int result;
    std::string placed;  // name part of file_name on 0
};
const PlaceCase kPlaceCases[] = {
    {"a cut name takes the first stand-in", {}, "LONG", 0, 0, "~1"},
    {"stand-ins of earlier names with the same beginning are passed over", {{"~1", 'f'}, {"~2", 'f'}}, "LONG",
     XF_RESUME, 0, "~3"},
    {"a directory and a dangling symlink hold stand-ins too", {{"~1", 'd'}, {"~2", 'l'}, {"~4", 'f'}}, "LONG",
     XF_OVERWRITE, 0, "~3"},
    {"the ninth stand-in is the last one tried",
     {{"~1", 'f'}, {"~2", 'f'}, {"~3", 'f'}, {"~4", 'f'}, {"~5", 'f'}, {"~6", 'f'}, {"~7", 'f'}, {"~8", 'f'}},
     "LONG", 0, 0, "~9"},
    {"all nine stand-ins taken: refused",
     {{"~1", 'f'}, {"~2", 'f'}, {"~3", 'f'}, {"~4", 'f'}, {"~5", 'f'}, {"~6", 'f'}, {"~7", 'f'}, {"~8", 'f'},
      {"~9", 'f'}},
     "LONG", XF_OVERWRITE, -1, ""},
    {"a name that fits is left to the receive options, existing or not", {{"keep.txt", 'f'}}, "keep.txt", 0, 0,
     "keep.txt"},
    {"a dot name is refused", {}, ".bashrc", 0, -1, ""},
    {"a dot name is allowed by the option", {}, ".bashrc", XF_DOT_NAMES, 0, ".bashrc"},
    {"a long dot name is refused", {}, ".LONG", 0, -1, ""},
    {"\"...\" is a dot name", {}, "...", 0, -1, ""},
    {"\"...\" is allowed by the option", {}, "...", XF_DOT_NAMES, 0, "..."},
    {"\"..\" is refused even with the option", {}, "..", XF_DOT_NAMES, -1, ""},
    {"\".\" is refused even with the option", {}, ".", XF_DOT_NAMES, -1, ""},
    {"\"..\" behind a directory is refused", {}, "sub/..", XF_DOT_NAMES, -1, ""},
    {"a name of directories only is refused", {}, "sub/", 0, -1, ""},
    {"a cut mark without a stand-in in the name: refused", {}, "plain", XF_NAME_CUT, -1, ""},
};

TEST(PlaceReceivedName, RefusesForbiddenNamesAndPutsCutOnesOnAFreeStandIn) {
    for (const PlaceCase& c : kPlaceCases) {
        SCOPED_TRACE(c.why);
        ScratchDir dir("place");
        const std::size_t room = 63 - dir.path().size();
        const std::string long_name = std::string(96, 'p') + ".log";
        const auto expand = [&](const std::string& name) {
            if (name.size() == 2 && name[0] == '~') return long_name.substr(0, room - 6) + name + ".log";
            std::string out = name;
            const std::size_t at = out.find("LONG");
            if (at != std::string::npos) out.replace(at, 4, long_name);
            return out;
        };
        for (const Existing& e : c.existing) {
            const std::string path = dir.file(expand(e.name));
            if (e.kind == 'd') {
                ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
            } else if (e.kind == 'l') {
                ASSERT_EQ(symlink("nowhere", path.c_str()), 0);
            } else {
                write_file(path, "old");
            }
        }
        // The zeros after the name end the string, as the memcpy below brings no terminator, and
        // leave the rest of the block empty.
        std::vector<std::uint8_t> buffer(1024, 0);
        const std::string field = expand(c.name);
        std::memcpy(buffer.data(), field.data(), field.size());
        XferControlBlock b{};
        // file_name starts as the receiving directory with its slash; parse_file_info puts the
        // received name behind it.
        std::strcpy(b.file_name, dir.path().c_str());
        b.buffer = buffer.data();
        b.buffer_size = 1024;
        b.block_size = 1024;
        b.flags = c.flags;
        ASSERT_EQ(parse_file_info(b), 0);
        // A block set up by hand may carry the mark on a name that fits.
        b.flags |= c.flags & XF_NAME_CUT;
        const int before = open_descriptors();
        EXPECT_EQ(place_received_name(b), c.result);
        EXPECT_EQ(open_descriptors(), before);
        if (c.result == 0) {
            EXPECT_EQ(std::string(b.file_name), dir.file(expand(c.placed)));
        }
        // Placing only chooses a name, so files already there must keep their content even in the
        // cases with the overwrite option.
        for (const Existing& e : c.existing) {
            if (e.kind == 'f') {
                EXPECT_EQ(rurida::test::read_file(dir.file(expand(e.name))), "old") << e.name;
            }
        }
    }
}

}  // namespace
