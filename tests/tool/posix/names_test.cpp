// The command's handling of received names and file outcomes without a
// peer: how names are printed, what becomes of a file stored under a
// stand-in, the reasons given for refusals, and how the progress reports of
// one end turn into file records, final lines and the exit status.
#include "tools/rurida/progress.cpp"
#include "tools/rurida/received_names.cpp"
#include "tools/rurida/shown_name.cpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/pair.h"

namespace rurida::test {
namespace {

namespace fs = std::filesystem;
using tool::Existing;
using tool::shown;

// --- printed names -------------------------------------------------------------

struct ShownCase {
    const char* why;
    std::string name;
    std::string printed;
};

const ShownCase kShownCases[] = {
    {"plain ASCII passes", "report 100.txt", "report 100.txt"},
    {"a title-setting sequence", "a\x1b]0;owned\a", "a\\e]0;owned\\a"},
    {"line controls", "cr\rlf\ntab\tbs\bff\fvt\v", "cr\\rlf\\ntab\\tbs\\bff\\fvt\\v"},
    {"other controls and DEL", std::string("\x01\x1f\x7f", 3), "\\x01\\x1f\\x7f"},
    {"a NUL inside", std::string("a\0b", 3), "a\\x00b"},
    {"a backslash is doubled", "back\\slash\\e", "back\\\\slash\\\\e"},
    {"UTF-8 letters pass", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x93\x84", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x93\x84"},
    {"the UTF-8 form of CSI (U+009B)", "\xc2\x9b" "31m", "\\xc2\\x9b" "31m"},
    {"a raw 8-bit CSI", "\x9b" "31m", "\\x9b" "31m"},
    {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
    {"a character cut short at the end", "x\xe6\x97", "x\\xe6\\x97"},
    {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
    {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
};

TEST(ShownName, ControlBytesAreWrittenOut) {
    for (const ShownCase& c : kShownCases) EXPECT_EQ(shown(c.name), c.printed) << c.why;
}

// Over every name of one and two bytes: what is printed is valid UTF-8
// without a single control character (as the C library's UTF-8 locale
// classes them, C1 included), and no two names print alike.
TEST(ShownName, NoControlCharacterPassesAndNoTwoNamesPrintAlike) {
    const std::string old_locale = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr) << "no UTF-8 locale";
    std::set<std::string> seen;
    std::string failure;
    for (int a = 0; a < 256 && failure.empty(); ++a) {
        for (int b = -1; b < 256 && failure.empty(); ++b) {
            std::string name(1, static_cast<char>(a));
            if (b >= 0) name += static_cast<char>(b);
            const std::string out = shown(name);
            std::mbstate_t state{};
            for (std::size_t i = 0; i < out.size();) {
                wchar_t wc = 0;
                const std::size_t n = std::mbrtowc(&wc, out.data() + i, out.size() - i, &state);
                if (n == 0 || n > out.size() - i || std::iswcntrl(static_cast<wint_t>(wc))) {
                    failure = "name " + std::to_string(a) + "," + std::to_string(b) + " printed with a control: " + out;
                    break;
                }
                i += n;
            }
            if (failure.empty() && !seen.insert(out).second) failure = "two names print as " + out;
        }
    }
    std::setlocale(LC_CTYPE, old_locale.c_str());
    EXPECT_EQ(failure, "");
}

// --- a file stored under a stand-in ------------------------------------------------

// Works inside a scratch directory, so that a block's 63 characters hold
// "in/" and a name, as they do while rurida receives.
class InScratch {
public:
    explicit InScratch(const char* name) : dir_(name) {
        fs::create_directories(dir_.file("in"));
        home_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_EQ(::chdir(dir_.path().c_str()), 0);
    }
    ~InScratch() {
        (void)::fchdir(home_);
        ::close(home_);
    }
    InScratch(const InScratch&) = delete;
    InScratch& operator=(const InScratch&) = delete;

private:
    ScratchDir dir_;
    int home_ = -1;
};

XferControlBlock cut_block(const std::string& stand_in, std::string& whole_storage) {
    XferControlBlock b{};
    std::snprintf(b.file_name, sizeof b.file_name, "in/%s", stand_in.c_str());
    b.flags = XF_NAME_CUT;
    b.file_outcome = XF_OUTCOME_DONE;
    whole_storage.resize(XFER_NAME_MAX + 1, '\0');
    b.received_name = whole_storage.data();
    return b;
}

enum class There { nothing, file, directory, link };

struct CutCase {
    const char* why;
    Existing existing;
    There there;       // what stands at the whole name before
    bool whole_known;  // false: the name sent was longer than 255 bytes
    bool renamed;      // the data end up under the whole name
    bool skipped;
    const char* note;  // part of the note, "" for none
};

const CutCase kCutCases[] = {
    {"free name: renamed", Existing::unique, There::nothing, true, true, false, ""},
    {"free name, --resume: renamed", Existing::resume, There::nothing, true, true, false, ""},
    {"free name, --skip-existing: renamed", Existing::skip, There::nothing, true, true, false, ""},
    {"taken, default: kept under the stand-in", Existing::unique, There::file, true, false, false, " exists"},
    {"taken, --resume: never resumed onto it", Existing::resume, There::file, true, false, false, " exists"},
    {"taken, --overwrite: the regular file is replaced", Existing::overwrite, There::file, true, true, false, ""},
    {"taken by a directory, --overwrite: kept", Existing::overwrite, There::directory, true, false, false, " exists"},
    {"taken by a link, --overwrite: kept", Existing::overwrite, There::link, true, false, false, " exists"},
    {"taken, --skip-existing: the stand-in goes, skipped", Existing::skip, There::file, true, false, true, ""},
    {"longer than 255 bytes: kept under the stand-in", Existing::unique, There::nothing, false, false, false,
     "longer than 255 bytes"},
};

TEST(CutName, StandInIsRenamedOnlyWhereNothingIsLost) {
    const std::string whole = std::string(200, 'w') + " long name.txt";
    const std::string stand_in = "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww~1.txt";
    const std::string data = pattern_bytes(3000, 7);
    for (const CutCase& c : kCutCases) {
        InScratch scratch("tool-cut-name");
        write_file("in/" + stand_in, data);
        switch (c.there) {
        case There::nothing: break;
        case There::file: write_file("in/" + whole, "old"); break;
        case There::directory: fs::create_directory("in/" + whole); break;
        case There::link: fs::create_symlink("elsewhere", "in/" + whole); break;
        }
        std::string storage;
        XferControlBlock b = cut_block(stand_in, storage);
        if (c.whole_known) std::snprintf(b.received_name, XFER_NAME_MAX + 1, "%s", whole.c_str());

        const tool::Settled s = tool::settle_cut_name(b, c.existing);
        EXPECT_EQ(s.skipped, c.skipped) << c.why;
        EXPECT_EQ(s.name_unknown, !c.whole_known) << c.why;
        if (c.renamed) {
            EXPECT_EQ(read_file("in/" + whole), data) << c.why;
            EXPECT_FALSE(fs::exists("in/" + stand_in)) << c.why;
            EXPECT_EQ(s.path, "in/" + whole) << c.why;
        } else if (c.skipped) {
            EXPECT_FALSE(fs::exists("in/" + stand_in)) << c.why;
            EXPECT_EQ(read_file("in/" + whole), "old") << c.why;
        } else {
            EXPECT_EQ(read_file("in/" + stand_in), data) << c.why;
            EXPECT_EQ(s.path, "in/" + stand_in) << c.why;
            EXPECT_NE(s.note.find("stored as " + stand_in), std::string::npos) << c.why << ": " << s.note;
            if (c.there == There::file) {
                EXPECT_EQ(read_file("in/" + whole), "old") << c.why;
            } else if (c.there == There::link) {
                EXPECT_TRUE(fs::is_symlink("in/" + whole)) << c.why;
            } else if (c.there == There::directory) {
                EXPECT_TRUE(fs::is_directory("in/" + whole)) << c.why;
            }
        }
        if (*c.note == '\0') {
            EXPECT_EQ(s.note, "") << c.why;
        } else {
            EXPECT_NE(s.note.find(c.note), std::string::npos) << c.why << ": " << s.note;
        }
    }
}

TEST(CutName, RenameNeverReplacesAnEntry) {
    InScratch scratch("tool-rename");
    write_file("in/a", "new");
    write_file("in/b", "old");
    EXPECT_EQ(tool::rename_no_replace("in/a", "in/b"), EEXIST);
    EXPECT_EQ(read_file("in/a"), "new");
    EXPECT_EQ(read_file("in/b"), "old");
    EXPECT_EQ(tool::rename_no_replace("in/a", "in/c"), 0);
    EXPECT_EQ(read_file("in/c"), "new");
    EXPECT_FALSE(fs::exists("in/a"));
}

// --- reasons for a refused file -------------------------------------------------------

struct RefusalCase {
    const char* why;
    std::string name;  // the whole name sent
    Existing existing;
    bool dot_names;
    There there;  // at in/NAME
    const char* reason;
};

const RefusalCase kRefusalCases[] = {
    {"a dot name without the option", ".bashrc", Existing::unique, false, There::nothing,
     "names beginning with '.' are stored only with --allow-dot-names"},
    {"a dot name with the option cannot be created", ".bashrc", Existing::unique, true, There::nothing,
     "the file cannot be created"},
    {"the parent's name", "..", Existing::unique, true, There::nothing, "the name is not allowed"},
    {"an empty name", "", Existing::unique, false, There::nothing, "the name is not allowed"},
    {"a directory in the way", "data", Existing::overwrite, false, There::directory,
     "a directory of that name is in the way"},
    {"--overwrite of a file that stays", "data", Existing::overwrite, false, There::file,
     "the existing file of that name cannot be replaced"},
    {"no free unique name", "data", Existing::unique, false, There::file,
     "a file of that name exists and no free name is left"},
};

TEST(RefusalReason, NamesWhatStoppedTheFile) {
    for (const RefusalCase& c : kRefusalCases) {
        InScratch scratch("tool-refusal");
        if (c.there == There::file) write_file("in/" + c.name, "old");
        if (c.there == There::directory) fs::create_directory("in/" + c.name);
        XferControlBlock b{};
        std::snprintf(b.file_name, sizeof b.file_name, "in/%s", c.name.c_str());
        b.file_outcome = XF_OUTCOME_REFUSED;
        std::string storage(XFER_NAME_MAX + 1, '\0');
        b.received_name = storage.data();
        std::snprintf(b.received_name, XFER_NAME_MAX + 1, "%s", c.name.c_str());
        EXPECT_EQ(tool::refusal_reason(b, c.existing, c.dot_names), c.reason) << c.why;
    }
}

// --- progress reports into file records ------------------------------------------

// One end's progress as the blocking call reports it; the text the command
// writes is kept.
class Reports {
public:
    explicit Reports(bool receiving)
        : out_(std::tmpfile()), progress_(out_, false, false, {{"", receiving ? "" : "*"}}), receiving_(receiving) {
        block_.state = receiving ? 3 : 44;
    }
    ~Reports() { std::fclose(out_); }
    Reports(const Reports&) = delete;
    Reports& operator=(const Reports&) = delete;

    // A report of the block with this name, position, announced size and outcome.
    bool report(const std::string& name, std::int32_t bytes, std::int32_t size,
                std::uint8_t outcome = XF_OUTCOME_NONE) {
        const std::string before(block_.file_name);
        std::snprintf(block_.file_name, sizeof block_.file_name, "%s", name.c_str());
        block_.byte_count = bytes;
        if (receiving_) {
            block_.file_length = size;
        } else {
            block_.search.found_size = static_cast<std::uint32_t>(size);
        }
        block_.file_outcome = outcome;
        return progress_.update(0, block_, before != name ? 1 : 0, 0);
    }
    // The whole name the block holds as sent, with the stand-in mark or not.
    void sent_as(const std::string& name, bool cut) {
        sent_.assign(XFER_NAME_MAX + 1, '\0');
        sent_.replace(0, name.size(), name);
        block_.received_name = sent_.data();
        block_.flags = cut ? XF_NAME_CUT : 0;
    }
    tool::SideTotals finish() {
        progress_.end(0, XFER_COMPLETE);
        progress_.close();
        return progress_.totals(0);
    }
    std::string text() {
        std::fflush(out_);
        std::rewind(out_);
        std::string t;
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, out_)) > 0) t.append(buf, n);
        return t;
    }

private:
    std::FILE* out_;
    tool::Progress progress_;
    bool receiving_;
    XferControlBlock block_{};
    std::string sent_;
};

TEST(FileRecords, OutcomesBelongToTheFileTheyEnd) {
    Reports r(true);
    EXPECT_FALSE(r.report("a", 0, 100));
    EXPECT_FALSE(r.report("a", 100, 100));
    EXPECT_TRUE(r.report("a", 100, 100, XF_OUTCOME_DONE)) << "the first report of an outcome says so";
    EXPECT_FALSE(r.report("a", 0, 100, XF_OUTCOME_DONE)) << "nor again";
    // The next file under the same name: the outcome is cleared.
    EXPECT_FALSE(r.report("a", 0, 5000));
    EXPECT_FALSE(r.report("a", 1024, 5000));
    EXPECT_TRUE(r.report("a", 1024, 5000, XF_OUTCOME_SHORT));
    // Announced and refused in one step, still under the same name.
    EXPECT_TRUE(r.report("a", 0, 70, XF_OUTCOME_REFUSED));
    EXPECT_FALSE(r.report("b", 0, 10));
    EXPECT_TRUE(r.report("b", 0, 10, XF_OUTCOME_SKIPPED));
    const tool::SideTotals t = r.finish();
    ASSERT_EQ(t.files.size(), 4u);
    EXPECT_EQ(t.files[0].bytes, 100) << "the counters reset after the end are not the file's";
    EXPECT_EQ(t.files[0].outcome, XF_OUTCOME_DONE);
    EXPECT_EQ(t.files[1].bytes, 1024);
    EXPECT_EQ(t.files[1].outcome, XF_OUTCOME_SHORT);
    EXPECT_EQ(t.files[2].outcome, XF_OUTCOME_REFUSED);
    EXPECT_EQ(t.files[3].outcome, XF_OUTCOME_SKIPPED);

    const tool::FileReport report = tool::report_files(t, true);
    ASSERT_EQ(report.lost.size(), 2u);
    EXPECT_EQ(report.lost[0], "a: incomplete: 1024 of 5000 bytes arrived");
    EXPECT_EQ(report.lost[1], "a: refused: the file could not be stored");
    ASSERT_EQ(report.notes.size(), 1u);
    EXPECT_EQ(report.notes[0].rfind("b: skipped", 0), 0u) << report.notes[0];
}

// A file received whole under a stand-in whose sent name is not known (a
// sender that cut it, or longer than 255 bytes) is not under the name it was
// sent with: the batch lost it as that file, and the exit must say so.
TEST(FileRecords, AFileWhoseNameIsNotKnownIsLost) {
    tool::SideTotals t;
    tool::FileRecord f;
    f.name = "aaa~1";
    f.bytes = f.size = 5120;
    f.outcome = XF_OUTCOME_DONE;
    f.name_lost = true;
    f.reason = "stored as aaa~1: the whole name is not known";
    t.files.push_back(f);
    const tool::FileReport report = tool::report_files(t, true);
    ASSERT_EQ(report.lost.size(), 1u);
    EXPECT_EQ(report.lost[0], f.reason);
    EXPECT_TRUE(report.notes.empty());
}

// The final lines say "incomplete" exactly for the files reported lost, so a
// transfer that exits 0 never shows one.
TEST(FileRecords, IncompleteOnlyWhereAFileIsLost) {
    Reports r(false);
    r.report("s/whole", 300, 300);
    r.report("s/whole", 300, 300, XF_OUTCOME_DONE);
    r.report("s/skipped", 0, 400);
    r.report("s/skipped", 0, 400, XF_OUTCOME_SKIPPED);
    r.report("s/shrank", 200, 1000);
    r.report("s/shrank", 200, 1000, XF_OUTCOME_SHORT);
    // A file the library said nothing about is judged by its length.
    r.report("s/silent", 10, 20);
    // The end of the pattern clears the name and the counters.
    r.report("", 0, 0);
    const tool::SideTotals t = r.finish();
    ASSERT_EQ(t.files.size(), 4u);
    EXPECT_EQ(t.files[3].bytes, 10) << "the cleared counters are not the last file's";
    // The final line of each file, by the name it begins with.
    std::map<std::string, std::string> lines;
    const std::string text = r.text();
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        lines[line.substr(0, line.find("  "))] = line;
        at = end == std::string::npos ? text.size() : end + 1;
    }
    ASSERT_EQ(lines.size(), 4u) << text;
    EXPECT_EQ(lines["whole"].find("incomplete"), std::string::npos) << text;
    EXPECT_EQ(lines["skipped"].find("incomplete"), std::string::npos) << text;
    EXPECT_TRUE(lines["skipped"].ends_with("  skipped")) << text;
    EXPECT_TRUE(lines["shrank"].ends_with("  incomplete (1000 announced)")) << text;
    EXPECT_TRUE(lines["silent"].ends_with("  incomplete (20 announced)")) << text;
    const tool::FileReport report = tool::report_files(t, false);
    ASSERT_EQ(report.lost.size(), 2u);
    EXPECT_EQ(report.lost[0].rfind("shrank: incomplete: 200 of 1000 bytes sent", 0), 0u) << report.lost[0];
    EXPECT_EQ(report.lost[1], "silent: incomplete: 10 of 20 bytes sent");
}

// A file is printed under the name it was stored as, unless that name is
// a stand-in or a name made for a file that was then not stored.
TEST(FileRecords, FilesNotStoredOrStoredUnderAStandInGoByTheNameSent) {
    Reports r(true);
    r.sent_as("data.txt", false);
    r.report("data.tx#", 40, 40);
    r.report("data.tx#", 40, 40, XF_OUTCOME_DONE);
    r.sent_as("report.txt", false);
    r.report("report.tx#", 0, 70, XF_OUTCOME_REFUSED);
    r.sent_as("kept.txt", false);
    r.report("kept.txt", 0, 70, XF_OUTCOME_SKIPPED);
    const std::string whole = std::string(100, 'x') + ".dat";
    r.sent_as(whole, true);
    r.report("xxxxx~1.dat", 30, 30);
    r.report("xxxxx~1.dat", 30, 30, XF_OUTCOME_DONE);
    const tool::SideTotals t = r.finish();
    ASSERT_EQ(t.files.size(), 4u);
    EXPECT_EQ(tool::shown_file_name(t.files[0]), "data.tx#");
    EXPECT_EQ(tool::shown_file_name(t.files[1]), "report.txt");
    EXPECT_EQ(tool::shown_file_name(t.files[2]), "kept.txt");
    EXPECT_EQ(tool::shown_file_name(t.files[3]), whole);
}

// A block receiver reads the header into the last file's path and picks
// the free name (a unique one, a stand-in) in a later step: still one file.
TEST(FileRecords, AFreeNamePickedAfterTheHeaderIsTheSameFile) {
    Reports r(true);
    const std::string first = std::string(80, 's') + "-first.log";
    const std::string second = std::string(80, 's') + "-second.log";
    r.sent_as(first, true);
    r.report("sss~1.log", 0, 700);
    r.report("sss~1.log", 700, 700);
    r.report("sss~1.log", 700, 700, XF_OUTCOME_DONE);
    r.sent_as(second, true);
    r.report("sss~1.log", 0, 800);
    r.report("sss~2.log", 0, 800);
    r.report("sss~2.log", 800, 800);
    r.report("sss~2.log", 800, 800, XF_OUTCOME_DONE);
    r.sent_as("data.txt", false);
    r.report("data.txt", 0, 50);
    r.report("data.tx#", 0, 50);
    r.report("data.tx#", 50, 50, XF_OUTCOME_DONE);
    const tool::SideTotals t = r.finish();
    ASSERT_EQ(t.files.size(), 3u);
    EXPECT_EQ(t.files[1].name, "sss~2.log");
    EXPECT_EQ(t.files[1].bytes, 800);
    EXPECT_EQ(t.files[2].name, "data.tx#");
    EXPECT_TRUE(tool::report_files(t, true).lost.empty());
}

TEST(FileRecords, PrintedNamesAreEscaped) {
    Reports r(true);
    r.report("evil\x1b]0;t\a", 5, 5);
    r.report("evil\x1b]0;t\a", 5, 5, XF_OUTCOME_DONE);
    r.finish();
    const std::string text = r.text();
    EXPECT_NE(text.find("evil\\e]0;t\\a  5 bytes"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\a'), std::string::npos);
}

}  // namespace
}  // namespace rurida::test
