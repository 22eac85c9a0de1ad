// Files that exist already at the receiver: crash recovery continues a
// shorter one from its end, the other receive options replace, rename or
// skip, and a skipped file does not stop the batch.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "support/pair.h"
#include "wire.h"

namespace rurida::test {
namespace {

constexpr std::size_t LENGTH = 50000;

enum Existing { NONE, PREFIX, EMPTY, SAME_LENGTH, LONGER, UNRELATED_SHORT };

struct PlaceCase {
    const char* why;
    std::uint32_t options;
    Existing existing;
    bool received;         // data.bin ends as the sent file
    const char* unique;    // the name the new file got instead, or null
    std::int32_t resumed;  // ZRPOS position of the data, -1 when skipped
    std::uint8_t outcome;  // the receiver's
};

std::string existing_content(Existing e, const std::string& sent) {
    switch (e) {
    case PREFIX: return sent.substr(0, 10000);
    case EMPTY: return "";
    case SAME_LENGTH: return std::string(LENGTH, 'x');
    case LONGER: return std::string(LENGTH + 1, 'y');
    case UNRELATED_SHORT: return std::string(300, 'z');
    default: return "";
    }
}

constexpr std::uint8_t DONE = XF_OUTCOME_DONE;
constexpr std::uint8_t SKIPPED = XF_OUTCOME_SKIPPED;

const PlaceCase kPlaceCases[] = {
    {"new file: created, ZRPOS 0", XF_RESUME, NONE, true, nullptr, 0, DONE},
    {"resume: the first part is kept, ZRPOS at its end", XF_RESUME, PREFIX, true, nullptr, 10000, DONE},
    {"resume: an empty file is written from 0", XF_RESUME, EMPTY, true, nullptr, 0, DONE},
    {"resume: same length: ZSKIP", XF_RESUME, SAME_LENGTH, false, nullptr, -1, SKIPPED},
    {"resume: longer: ZSKIP", XF_RESUME, LONGER, false, nullptr, -1, SKIPPED},
    {"overwrite: replaced from 0", XF_OVERWRITE, LONGER, true, nullptr, 0, DONE},
    {"overwrite wins over resume", XF_OVERWRITE | XF_RESUME, PREFIX, true, nullptr, 0, DONE},
    {"unique: the old file stays, the new one ends in #", XF_UNIQUE_NAME, SAME_LENGTH, false, "data.bi#", 0, DONE},
    {"resume before unique: a shorter file is continued", XF_RESUME | XF_UNIQUE_NAME, PREFIX, true, nullptr, 10000, DONE},
    {"resume does not apply to a longer file: unique", XF_RESUME | XF_UNIQUE_NAME, LONGER, false, "data.bi#", 0, DONE},
    {"no option: ZSKIP", 0, UNRELATED_SHORT, false, nullptr, -1, SKIPPED},
};

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.why; }

class Placing : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(Placing, ExistingFileIsTreatedByTheOptions) {
    const PlaceCase& c = GetParam();
    ScratchDir out("zplace-out");
    ScratchDir in("zplace-in");
    const std::string sent = pattern_bytes(LENGTH, 21);
    write_file(out.file("data.bin"), sent);
    const std::string before = existing_content(c.existing, sent);
    if (c.existing != NONE) write_file(in.file("data.bin"), before);

    Relayed r(out.file("data.bin"), in.path(), c.options);
    ASSERT_TRUE(r.run_to_end()) << c.why;
    EXPECT_EQ(r.sender().status, XFER_COMPLETE) << c.why << ": " << describe_zmodem(r.sender());
    EXPECT_EQ(r.receiver().status, XFER_COMPLETE) << c.why << ": " << describe_zmodem(r.receiver());
    EXPECT_EQ(r.receiver().file_outcome, c.outcome) << c.why;
    // The sender learns only that the receiver skipped the file, not why.
    EXPECT_EQ(r.sender().file_outcome, c.outcome) << c.why;

    EXPECT_TRUE(read_file(in.file("data.bin")) == (c.received ? sent : before)) << c.why;
    if (c.unique != nullptr) {
        EXPECT_TRUE(read_file(in.file(c.unique)) == sent) << c.why;
    }

    const std::vector<std::string> answers = r.receiver_wire().headers();
    const bool skipped = std::find(answers.begin(), answers.end(), "ZSKIP 0") != answers.end();
    EXPECT_EQ(skipped, c.resumed < 0) << c.why;
    if (c.resumed >= 0) {
        const std::string zrpos = "ZRPOS " + std::to_string(c.resumed);
        EXPECT_NE(std::find(answers.begin(), answers.end(), zrpos), answers.end()) << c.why;
        EXPECT_EQ(r.receiver().start_offset, c.resumed) << c.why;
        EXPECT_EQ(r.sender().start_offset, c.resumed) << c.why;
        // The sender read and sent only what the receiver lacked.
        std::size_t data = 0;
        for (const zwire::Frame& f : r.sender_wire().frames()) {
            if (f.kind == zwire::Frame::SUBPACKET && f.end != zwire::ZCRCW) data += f.data.size();
        }
        EXPECT_EQ(data, LENGTH - static_cast<std::size_t>(c.resumed)) << c.why;
    }
}

INSTANTIATE_TEST_SUITE_P(Zmodem, Placing, ::testing::ValuesIn(kPlaceCases));

// No free name left: the file is not stored, refused.
TEST(ZmodemPlacing, AllUniqueNamesTakenRefusesTheFile) {
    ScratchDir out("zuniq-out");
    ScratchDir in("zuniq-in");
    write_file(out.file("data.bin"), pattern_bytes(2000, 4));
    write_file(in.file("data.bin"), "old");
    for (char c : std::string("#$%^&()_-{}")) write_file(in.file(std::string("data.bi") + c), "taken");
    Relayed r(out.file("data.bin"), in.path(), XF_UNIQUE_NAME);
    ASSERT_TRUE(r.run_to_end());
    EXPECT_EQ(r.sender().status, XFER_COMPLETE);
    EXPECT_EQ(r.receiver().status, XFER_FILE_ERROR);
    EXPECT_EQ(r.receiver().file_outcome, XF_OUTCOME_REFUSED);
    EXPECT_EQ(std::string(r.receiver().file_name), in.file("data.bin")) << "refused under its own name";
    EXPECT_EQ(read_file(in.file("data.bin")), "old");
    EXPECT_EQ(read_file(in.file("data.bi}")), "taken");
    const std::vector<std::string> answers = r.receiver_wire().headers();
    EXPECT_NE(std::find(answers.begin(), answers.end(), "ZSKIP 0"), answers.end());
}

// A file turned away with ZSKIP restarts the exchange with ZRQINIT; the
// search goes on with the next file of the pattern. The receiver fails the
// batch for a file it could not store, not for one its options keep; the
// sender, told only ZSKIP, ends with 0 either way.
TEST(ZmodemPlacing, ATurnedAwayFileDoesNotEndTheBatch) {
    struct Case {
        const char* why;
        bool directory;  // "two" is a directory, else a longer file
        std::int32_t receiver_status;
    };
    const Case cases[] = {
        {"a longer file under resume: skipped", false, XFER_COMPLETE},
        {"a directory in the way: refused", true, XFER_FILE_ERROR},
    };
    for (const Case& c : cases) {
        ScratchDir out("zskipb-out");
        ScratchDir in("zskipb-in");
        const std::vector<std::string> names = {"one", "two", "three"};
        for (const std::string& n : names) write_file(out.file(n), pattern_bytes(3000, static_cast<std::uint32_t>(n.size())) + n);
        if (c.directory) {
            ASSERT_TRUE(std::filesystem::create_directory(in.file("two")));
        } else {
            write_file(in.file("two"), std::string(9000, 'k'));
        }
        PairOptions o;
        o.send_name = out.path() + "*";
        o.receive_name = in.path();
        Pair p(o);
        ASSERT_TRUE(p.run_to_end()) << c.why;
        EXPECT_EQ(p.sender_status(), XFER_COMPLETE) << c.why << ": " << describe(p.sender());
        EXPECT_EQ(p.receiver_status(), c.receiver_status) << c.why << ": " << describe(p.receiver());
        EXPECT_EQ(p.files_done(), 2) << c.why;
        if (!c.directory) {
            EXPECT_EQ(read_file(in.file("two")), std::string(9000, 'k')) << c.why;
        }
        EXPECT_EQ(read_file(in.file("one")), read_file(out.file("one"))) << c.why;
        EXPECT_EQ(read_file(in.file("three")), read_file(out.file("three"))) << c.why;
    }
}

// A transfer broken off half-way leaves the part received on disk; running
// it again with XF_RESUME continues it to the identical whole file.
TEST(ZmodemPlacing, InterruptedTransferIsContinued) {
    ScratchDir out("zint-out");
    ScratchDir in("zint-in");
    const std::string sent = pattern_bytes(200000, 8);
    write_file(out.file("big"), sent);
    std::int32_t kept = 0;
    {
        PairOptions o;
        o.send_name = out.file("big");
        o.receive_name = in.path();
        Pair p(o);
        for (int i = 0; i < 200000 && p.receiver().byte_count < 90000; ++i) {
            if (!p.step()) dl_clock_advance(1);
        }
        ASSERT_GE(p.receiver().byte_count, 90000);
        kept = p.receiver().byte_count;
        // The application gives up on the transfer here: close both blocks.
    }
    ASSERT_EQ(read_file(in.file("big")), sent.substr(0, static_cast<std::size_t>(kept)));
    PairOptions o;
    o.send_name = out.file("big");
    o.receive_name = in.path();
    Pair p(o);
    ASSERT_TRUE(p.run_to_end());
    EXPECT_TRUE(p.both_complete());
    EXPECT_EQ(p.receiver().start_offset, kept);
    EXPECT_TRUE(read_file(in.file("big")) == sent);
}

}  // namespace
}  // namespace rurida::test
