// The ZMODEM sender against a receiver the test plays on a scripted port:
// the rows of its reaction table that an honest receiver never reaches,
// timeouts one tick either side, and a receiver that asks for the
// impossible or never lets go.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datalink/test_port.h"
#include "harness.h"
#include "support/pair.h"
#include "wire.h"

namespace rurida::test {
namespace {

using namespace zwire;

constexpr std::int32_t PORT = 30;

class ScriptedSender : public ::testing::Test {
protected:
    ScriptedSender() : out_("zss-out") {
        content_ = pattern_bytes(3000, 5);
        write_file(out_.file("f.bin"), content_);
    }

    ScratchDir out_;
    std::string content_;
};

// Timeouts: nothing is sent again; the fifth in a row gives up with ZFIN,
// "O" and status 3. One tick before each deadline nothing happens.
TEST_F(ScriptedSender, FifthTimeoutInARowGivesUp) {
    Scripted s(true, out_.file("f.bin"));
    ASSERT_EQ(s.next_header(), "ZRQINIT 0");
    const std::int32_t timeout = s.block().rx_timeout;
    for (int round = 1; round <= 5; ++round) {
        s.advance(timeout - 1);
        EXPECT_EQ(s.block().retry_count, round - 1) << "round " << round;
        EXPECT_TRUE(s.new_headers().empty()) << "round " << round;
        EXPECT_EQ(s.status(), XFER_RUNNING);
        s.advance(1);
    }
    EXPECT_EQ(s.status(), XFER_GAVE_UP);
    EXPECT_EQ(s.new_headers(), (std::vector<std::string>{"ZFIN 0"}));
    EXPECT_EQ(s.wire().stray_o(), 1);
}

TEST_F(ScriptedSender, IntactHeaderStartsTheTimeoutCountAgain) {
    Scripted s(true, out_.file("f.bin"));
    ASSERT_EQ(s.next_header(), "ZRQINIT 0");
    const std::int32_t timeout = s.block().rx_timeout;
    s.advance(timeout);
    s.advance(timeout);
    EXPECT_EQ(s.block().retry_count, 2);
    s.send(hex_header(ZCHALLENGE, 0x11223344));
    s.run();
    EXPECT_EQ(s.new_headers(), (std::vector<std::string>{"ZACK " + std::to_string(0x11223344)}));
    s.send(hex_header(ZRINIT, RECEIVER_ZRINIT));
    s.run();
    EXPECT_EQ(s.block().retry_count, 0);
    for (int i = 0; i < 4; ++i) s.advance(timeout);
    EXPECT_EQ(s.status(), XFER_RUNNING);
}

// A receiver that only ever answers ZNAK or ZCHALLENGE is given up on within
// the retry limit, with ZFIN and status 3.
struct EndlessCase {
    const char* why;
    Bytes answer;
};

TEST_F(ScriptedSender, EndlessZnakOrZchallengeEndsWithinTheRetryLimit) {
    const EndlessCase cases[] = {
        {"ZNAK to ZRQINIT", hex_header(ZNAK, 0)},
        {"ZCHALLENGE", hex_header(ZCHALLENGE, 0x01020304)},
    };
    for (const EndlessCase& c : cases) {
        Scripted s(true, out_.file("f.bin"), PORT);
        ASSERT_EQ(s.next_header(), "ZRQINIT 0") << c.why;
        int answers = 0;
        while (s.status() == XFER_RUNNING && answers < 50) {
            s.send(c.answer);
            s.run();
            ++answers;
        }
        EXPECT_EQ(s.status(), XFER_GAVE_UP) << c.why;
        EXPECT_LE(answers, s.block().retry_limit + 1) << c.why;
        const std::vector<std::string> h = s.wire().headers();
        EXPECT_EQ(h.back(), "ZFIN 0") << c.why;
        EXPECT_EQ(s.wire().stray_o(), 1) << c.why;
    }
}

TEST_F(ScriptedSender, ZnakRepeatsTheLastHeader) {
    Scripted s(true, out_.file("f.bin"));
    ASSERT_EQ(s.next_header(), "ZRQINIT 0");
    s.send(hex_header(ZNAK, 0));
    EXPECT_EQ(s.next_header(), "ZRQINIT 0");
    s.send(hex_header(ZRINIT, RECEIVER_ZRINIT));
    EXPECT_EQ(s.next_header(), "ZFILE 16777216");
    s.run();
    // After ZFILE a ZNAK counts as a ZRINIT with its own (empty) capabilities.
    s.send(hex_header(ZNAK, 0));
    ASSERT_EQ(s.next_header(), "ZFILE 16777216");
    s.run();
    EXPECT_EQ(s.wire().frames().back().end, ZCRCW);
    EXPECT_EQ(s.wire().frames()[s.wire().frames().size() - 2].format, 'A');  // CRC-16 now
    s.send(hex_header(ZRPOS, 1000));
    ASSERT_EQ(s.next_header(), "ZDATA 1000");
    // After ZDATA a ZNAK positions again at byte_count and sends ZDATA anew.
    const std::int32_t errors = s.block().error_count;
    const std::int32_t at = s.block().byte_count;
    s.send(hex_header(ZNAK, 0));
    s.run();
    const std::vector<std::string> h = s.new_headers();
    ASSERT_FALSE(h.empty());
    EXPECT_EQ(h[0], "ZDATA " + std::to_string(at));
    EXPECT_EQ(s.block().error_count, errors + 2);  // the ZNAK and the nonzero ZRPOS
}

// The receiver's answer is already waiting when the sender repeats a header:
// its first ZRINIT crossed our ZRQINIT, so a second ZRINIT (the answer to the
// ZRQINIT) comes before the ZRPOS that answers our ZFILE; or a ZNAK comes
// before the answer to the repeat. Nothing that came in is purged before the
// repeat, so the transfer goes on at once, with no tick passing; a purge would
// leave both sides waiting for a timeout.
struct WaitingAnswerCase {
    const char* why;
    bool after_zfile;  // fed once the ZFILE is out (else after the ZRQINIT)
    Bytes answers;
    std::vector<std::string> headers;  // what the sender sends next
};

TEST_F(ScriptedSender, AnswerWaitingBehindARepeatedHeaderIsKept) {
    auto join = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const WaitingAnswerCase cases[] = {
        {"a second ZRINIT, then the ZRPOS for the first ZFILE", true,
         join(hex_header(ZRINIT, RECEIVER_ZRINIT), hex_header(ZRPOS, 0)), {"ZFILE 16777216", "ZDATA 0"}},
        {"ZNAK to the ZFILE, then the ZRPOS", true, join(hex_header(ZNAK, 0), hex_header(ZRPOS, 0)),
         {"ZFILE 16777216", "ZDATA 0"}},
        {"ZNAK to the ZRQINIT, then the ZRINIT", false,
         join(hex_header(ZNAK, 0), hex_header(ZRINIT, RECEIVER_ZRINIT)), {"ZRQINIT 0", "ZFILE 16777216"}},
    };
    for (const WaitingAnswerCase& c : cases) {
        SCOPED_TRACE(c.why);
        Scripted s(true, out_.file("f.bin"), PORT);
        ASSERT_EQ(s.next_header(), "ZRQINIT 0");
        if (c.after_zfile) {
            s.send(hex_header(ZRINIT, RECEIVER_ZRINIT));
            ASSERT_EQ(s.next_header(), "ZFILE 16777216");
            s.run();
        }
        s.send(c.answers);
        s.run();
        std::vector<std::string> h = s.new_headers();
        if (h.size() > c.headers.size()) h.resize(c.headers.size());
        EXPECT_EQ(h, c.headers) << describe_zmodem(s.block());
        EXPECT_EQ(s.status(), XFER_RUNNING);
    }
}

TEST_F(ScriptedSender, ZrposToTheEndSendsAnEmptyLastSubpacket) {
    Scripted s(true, out_.file("f.bin"));
    open_first_file(s, static_cast<std::uint32_t>(content_.size()));
    const std::vector<std::string> h = s.new_headers();
    EXPECT_EQ(h, (std::vector<std::string>{"ZDATA 3000", "ZEOF 3000"}));
    const Frame& last = s.wire().frames()[s.wire().frames().size() - 2];
    EXPECT_EQ(last.kind, Frame::SUBPACKET);
    EXPECT_EQ(last.end, ZCRCE);
    EXPECT_TRUE(last.data.empty());
    EXPECT_EQ(s.block().start_offset, 3000);
}

// A ZRPOS past the end of the file would have the sender announce data it
// does not have: it gives up with ZFIN, "O" and status 3, and sends no data.
TEST_F(ScriptedSender, ZrposBeyondTheEndGivesUp) {
    for (std::uint32_t position : {3001u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        Scripted s(true, out_.file("f.bin"), PORT);
        open_first_file(s, position);
        EXPECT_EQ(s.status(), XFER_GAVE_UP) << position;
        const std::vector<std::string> h = s.new_headers();
        EXPECT_EQ(h, (std::vector<std::string>{"ZFIN 0"})) << position;
        EXPECT_EQ(s.wire().stray_o(), 1) << position;
    }
}

TEST_F(ScriptedSender, RepositionPurgesAndRestartsTheData) {
    const std::string big = pattern_bytes(40000, 6);
    write_file(out_.file("big"), big);
    Scripted s(true, out_.file("big"));
    open_first_file(s, 0);
    ASSERT_GT(s.block().byte_count, 2048);
    (void)s.new_headers();
    s.send(hex_header(ZRPOS, 1024));
    s.run();
    const std::vector<std::string> h = s.new_headers();
    ASSERT_FALSE(h.empty());
    EXPECT_EQ(h[0], "ZDATA 1024");
    // The subpacket after the new ZDATA holds the file from 1024 on.
    const auto& frames = s.wire().frames();
    std::size_t i = 0;
    while (i < frames.size() && !(frames[i].kind == Frame::HEADER && frames[i].type == ZDATA && frames[i].argument == 1024)) ++i;
    ASSERT_LT(i + 1, frames.size());
    EXPECT_TRUE(frames[i + 1].data == bytes_of(big.substr(1024, frames[i + 1].data.size())));
}

// A ZRPOS whose bytes arrive on both sides of several streamed subpackets is
// still seen: the partly decoded header survives the subpackets in between.
TEST_F(ScriptedSender, ZrposSplitAcrossSubpacketsRepositions) {
    const std::string big = pattern_bytes(60000, 7);
    write_file(out_.file("big"), big);
    for (std::size_t cut : {std::size_t{1}, std::size_t{4}, std::size_t{11}, std::size_t{19}}) {
        Scripted s(true, out_.file("big"), PORT);
        ASSERT_EQ(s.next_header(), "ZRQINIT 0");
        s.send(hex_header(ZRINIT, RECEIVER_ZRINIT));
        ASSERT_EQ(s.next_header(), "ZFILE 16777216");
        s.run();
        s.send(hex_header(ZRPOS, 0));
        const Bytes rpos = hex_header(ZRPOS, 2048);
        ASSERT_LT(cut, rpos.size());
        // A step hands the port a whole subpacket.
        for (int i = 0; i < 6; ++i) s.step();
        s.send(Bytes(rpos.begin(), rpos.begin() + static_cast<std::ptrdiff_t>(cut)));
        const std::int32_t before = s.block().byte_count;
        // Three subpacket ends or more pass.
        for (int i = 0; i < 8; ++i) s.step();
        ASSERT_GE(s.block().byte_count, before + 3 * 1024) << "cut " << cut;
        const std::int32_t streamed = s.block().byte_count;
        (void)s.take();
        s.send(Bytes(rpos.begin() + static_cast<std::ptrdiff_t>(cut), rpos.end()));
        for (int i = 0; i < 3; ++i) s.step();
        // The data broken off go out unfinished, so the ZDATA is looked for
        // in the raw bytes rather than through the frame decoder.
        const Bytes line = s.take();
        const Bytes zdata = bin_header(ZDATA, 2048, true);
        EXPECT_NE(std::search(line.begin(), line.end(), zdata.begin(), zdata.end()), line.end()) << "cut " << cut;
        EXPECT_EQ(s.block().error_count, 1) << "cut " << cut;
        EXPECT_GE(s.block().byte_count, 2048) << "cut " << cut;
        EXPECT_LT(s.block().byte_count, streamed) << "cut " << cut;
    }
}

// Headers the sender does not take from a receiver, and the peer's cancel.
struct EndCase {
    const char* why;
    Bytes answer;
    std::int32_t status;
    bool cancel_sequence;
};

TEST_F(ScriptedSender, UnexpectedHeadersAndCancels) {
    const EndCase cases[] = {
        {"ZFREECNT: status 3 with the cancel sequence", hex_header(ZFREECNT, 0), XFER_GAVE_UP, true},
        {"ZDATA from the receiver", hex_header(ZDATA, 0), XFER_GAVE_UP, true},
        {"ZRQINIT from the receiver", hex_header(ZRQINIT, 0), XFER_GAVE_UP, true},
        {"type 18", hex_header(18, 0), XFER_GAVE_UP, true},
        {"ZCAN: cancelled, nothing sent", hex_header(ZCAN, 0), XFER_CANCELLED, false},
        {"CAN run: cancelled", Bytes(5, CAN), XFER_CANCELLED, false},
    };
    for (const EndCase& c : cases) {
        Scripted s(true, out_.file("f.bin"), PORT);
        open_first_file(s, 0);
        (void)s.take();
        s.send(c.answer);
        s.run();
        EXPECT_EQ(s.status(), c.status) << c.why;
        const Bytes tail = s.take();
        const std::size_t cans = static_cast<std::size_t>(std::count(tail.begin(), tail.end(), CAN));
        if (c.cancel_sequence) {
            EXPECT_GE(cans, 10u) << c.why;
        } else {
            EXPECT_TRUE(tail.empty()) << c.why;
        }
        EXPECT_EQ(s.block().file_handle, -1) << c.why;
    }
}

TEST_F(ScriptedSender, ZackThatAnswersNothingGivesUp) {
    Scripted s(true, out_.file("f.bin"));
    open_first_file(s, 0);
    s.send(hex_header(ZACK, 0));
    s.run();
    EXPECT_EQ(s.status(), XFER_GAVE_UP);
    EXPECT_EQ(s.wire().headers().back(), "ZFIN 0");
}

TEST_F(ScriptedSender, ZrposWithNoFileOpenIsIgnored) {
    Scripted s(true, out_.file("f.bin"));
    ASSERT_EQ(s.next_header(), "ZRQINIT 0");
    s.send(hex_header(ZRPOS, 100));
    s.run();
    EXPECT_TRUE(s.new_headers().empty());
    EXPECT_EQ(s.status(), XFER_RUNNING);
    EXPECT_EQ(s.block().retry_count, 0);
}

// A damaged header is answered with ZNAK; ZSKIP drops the file and starts
// the exchange again, and the search brings no file twice.
TEST_F(ScriptedSender, DamagedHeaderThenSkip) {
    Scripted s(true, out_.file("f.bin"));
    ASSERT_EQ(s.next_header(), "ZRQINIT 0");
    Bytes bad = hex_header(ZRINIT, RECEIVER_ZRINIT);
    bad[10] = bad[10] == '0' ? '1' : '0';
    s.send(bad);
    EXPECT_EQ(s.next_header(), "ZNAK 0");
    EXPECT_EQ(s.block().error_count, 1);
    s.send(hex_header(ZRINIT, RECEIVER_ZRINIT));
    EXPECT_EQ(s.next_header(), "ZFILE 16777216");
    s.run();
    s.send(hex_header(ZSKIP, 0));
    EXPECT_EQ(s.next_header(), "ZRQINIT 0");
    EXPECT_EQ(s.block().file_handle, -1);
    s.send(hex_header(ZRINIT, RECEIVER_ZRINIT));
    EXPECT_EQ(s.next_header(), "ZFIN 0");
    s.send(hex_header(ZFIN, 0));
    s.run();
    EXPECT_EQ(s.status(), XFER_COMPLETE);
    EXPECT_EQ(s.wire().stray_o(), 2);  // "OO" answers the ZFIN, and no third "O"
}

// The link refuses a write: status 1, the cancel sequence tried.
TEST_F(ScriptedSender, LinkFailureWhileSending) {
    Scripted s(true, out_.file("f.bin"));
    ASSERT_EQ(s.next_header(), "ZRQINIT 0");
    s.send(hex_header(ZRINIT, RECEIVER_ZRINIT));
    ASSERT_EQ(s.next_header(), "ZFILE 16777216");
    s.run();
    // The first full batch of the data goes to a link that has hung up.
    zedive::test::fail_next(PORT, zedive::test::Call::WRITE, DL_EHUNGUP);
    s.send(hex_header(ZRPOS, 0));
    s.run();
    EXPECT_EQ(s.status(), XFER_LINE_FAILURE);
    EXPECT_EQ(s.block().link_error, DL_EHUNGUP);
    EXPECT_EQ(s.block().file_handle, -1);
}

// What the receiver did with the file, as the sender tells it. Only the
// ZRINIT that answers ZEOF delivers a file; a session the receiver ends
// before that leaves the file undelivered and the sender's status 2.
struct DeliveryCase {
    const char* why;
    std::function<void(Scripted&)> receiver;  // after ZFILE and its subpacket
    std::uint8_t outcome;
    std::int32_t status;
};

// Ends a session after the one file: ZFIN from us, and the receiver's ZFIN.
void end_session(Scripted& s) {
    s.run();
    const std::vector<std::string> h = s.new_headers();
    EXPECT_EQ(h.empty() ? "(none)" : h.back(), "ZFIN 0");
    s.send(hex_header(ZFIN, 0));
    s.run();
}

TEST_F(ScriptedSender, EachFileEndsWithWhatTheReceiverDidWithIt) {
    const DeliveryCase cases[] = {
        {"delivered whole: ZRINIT after ZEOF",
         [](Scripted& s) {
             s.send(hex_header(ZRPOS, 0));
             s.run();
             EXPECT_EQ(s.wire().headers().back(), "ZEOF 3000");
             s.send(hex_header(ZRINIT, RECEIVER_ZRINIT));
             end_session(s);
         },
         XF_OUTCOME_DONE, XFER_COMPLETE},
        {"delivered whole; a stray ZSKIP after it changes nothing",
         [](Scripted& s) {
             s.send(hex_header(ZRPOS, 0));
             s.run();
             s.send(hex_header(ZRINIT, RECEIVER_ZRINIT));
             s.run();
             EXPECT_EQ(s.new_headers().back(), "ZFIN 0");
             // It answers a ZFILE sent twice: the session is not started again.
             s.send(hex_header(ZSKIP, 0));
             s.run();
             EXPECT_TRUE(s.new_headers().empty());
             s.send(hex_header(ZFIN, 0));
             s.run();
         },
         XF_OUTCOME_DONE, XFER_COMPLETE},
        {"ZSKIP: skipped, the session goes on",
         [](Scripted& s) {
             s.send(hex_header(ZSKIP, 0));
             EXPECT_EQ(s.next_header(), "ZRQINIT 0");
             s.send(hex_header(ZRINIT, RECEIVER_ZRINIT));
             end_session(s);
         },
         XF_OUTCOME_SKIPPED, XFER_COMPLETE},
        {"ZFIN answers ZFILE",
         [](Scripted& s) {
             s.send(hex_header(ZFIN, 0));
             s.run();
         },
         XF_OUTCOME_REFUSED, XFER_FILE_ERROR},
        {"ZRINIT answers ZFILE: sent again; then ZFIN",
         [](Scripted& s) {
             s.send(hex_header(ZRINIT, RECEIVER_ZRINIT));
             EXPECT_EQ(s.next_header(), "ZFILE 16777216");
             s.run();
             EXPECT_EQ(s.block().file_outcome, XF_OUTCOME_NONE) << "a ZRINIT delivers nothing";
             s.send(hex_header(ZFIN, 0));
             s.run();
         },
         XF_OUTCOME_REFUSED, XFER_FILE_ERROR},
        {"ZFIN answers ZEOF",
         [](Scripted& s) {
             s.send(hex_header(ZRPOS, 0));
             s.run();
             s.send(hex_header(ZFIN, 0));
             s.run();
         },
         XF_OUTCOME_REFUSED, XFER_FILE_ERROR},
        {"ZRINIT to every ZFILE: given up within the retry limit",
         [](Scripted& s) {
             for (int i = 0; i < 50 && s.status() == XFER_RUNNING; ++i) {
                 s.send(hex_header(ZRINIT, RECEIVER_ZRINIT));
                 s.run();
             }
             const std::vector<std::string> h = s.wire().headers();
             EXPECT_EQ(std::count(h.begin(), h.end(), "ZFILE 16777216"), s.block().retry_limit + 1);
             EXPECT_EQ(h.back(), "ZFIN 0");
         },
         XF_OUTCOME_REFUSED, XFER_GAVE_UP},
    };
    for (const DeliveryCase& c : cases) {
        Scripted s(true, out_.file("f.bin"), PORT);
        ASSERT_EQ(s.next_header(), "ZRQINIT 0") << c.why;
        s.send(hex_header(ZRINIT, RECEIVER_ZRINIT));
        ASSERT_EQ(s.next_header(), "ZFILE 16777216") << c.why;
        s.run();
        c.receiver(s);
        EXPECT_EQ(s.outcomes(), std::vector<std::string>{outcome_name(c.outcome) + " f.bin"}) << c.why;
        EXPECT_EQ(s.status(), c.status) << c.why;
        EXPECT_EQ(s.block().file_handle, -1) << c.why;
        EXPECT_EQ(s.wire().stray_o(), c.status == XFER_GAVE_UP ? 1 : 2) << c.why;
    }
}

// Each outcome is seen with its own file's name, before the next file is
// chosen; the batch goes on after a skipped file.
TEST_F(ScriptedSender, OutcomesOfABatchComeWithTheirNames) {
    write_file(out_.file("g.bin"), "gee");
    Scripted s(true, out_.file("*"), PORT);
    ASSERT_EQ(s.next_header(), "ZRQINIT 0");
    s.send(hex_header(ZRINIT, RECEIVER_ZRINIT));
    ASSERT_EQ(s.next_header(), "ZFILE 16777216");
    s.run();
    const std::string first = s.block().file_name + out_.path().size();
    s.send(hex_header(ZRPOS, 0));
    s.run();
    ASSERT_EQ(s.new_headers().back().rfind("ZEOF ", 0), 0u);
    s.send(hex_header(ZRINIT, RECEIVER_ZRINIT));
    ASSERT_EQ(s.next_header(), "ZFILE 16777216");
    s.run();
    const std::string second = s.block().file_name + out_.path().size();
    ASSERT_NE(first, second);
    s.send(hex_header(ZSKIP, 0));
    ASSERT_EQ(s.next_header(), "ZRQINIT 0");
    s.send(hex_header(ZRINIT, RECEIVER_ZRINIT));
    end_session(s);
    EXPECT_EQ(s.outcomes(), (std::vector<std::string>{"DONE " + first, "SKIPPED " + second}));
    EXPECT_EQ(s.status(), XFER_COMPLETE);
}

// A file that shrinks while it is sent ends at its new end: the receiver
// holds less than was announced, and the session ends with status 2.
TEST_F(ScriptedSender, AFileThatShrinksWhileSentEndsShort) {
    if (host_enforces_sharing()) GTEST_SKIP() << "the sender's deny-write open keeps the file whole on this host";
    write_file(out_.file("big"), pattern_bytes(1000000, 8));
    Scripted s(true, out_.file("big"), PORT);
    ASSERT_EQ(s.next_header(), "ZRQINIT 0");
    s.send(hex_header(ZRINIT, RECEIVER_ZRINIT));
    ASSERT_EQ(s.next_header(), "ZFILE 16777216");
    s.run();
    s.send(hex_header(ZRPOS, 0));
    for (int i = 0; i < 20; ++i) s.step();
    ASSERT_LT(s.block().byte_count, 100000);
    std::filesystem::resize_file(out_.file("big"), 212992);
    s.run();
    EXPECT_EQ(s.wire().headers().back(), "ZEOF 212992");
    EXPECT_TRUE(s.outcomes().empty()) << "nothing ends before the receiver answers";
    s.send(hex_header(ZRINIT, RECEIVER_ZRINIT));
    end_session(s);
    EXPECT_EQ(s.outcomes(), std::vector<std::string>{"SHORT big"});
    EXPECT_EQ(s.block().flags & XF_FILE_DONE, 0u);
    EXPECT_EQ(s.status(), XFER_FILE_ERROR);
}

TEST_F(ScriptedSender, FileThatCannotBeOpenedSendsZferr) {
    write_file(out_.file("locked"), "secret");
    Scripted s(true, out_.file("locked"));
    ASSERT_EQ(s.next_header(), "ZRQINIT 0");
    const Unopenable locked(out_.file("locked"));
    ASSERT_TRUE(locked.ok());
    s.send(hex_header(ZRINIT, RECEIVER_ZRINIT));
    EXPECT_EQ(s.next_header(), "ZFERR 0");
    EXPECT_EQ(s.status(), XFER_FILE_ERROR);
    EXPECT_EQ(s.wire().stray_o(), 1);
}

// Streaming a clean file fast, the sender looks for a header once per 4 KiB
// of data rather than after every subpacket; before the file has a rate
// (its first tick) it looks after every one. A ZRPOS fed meanwhile is
// obeyed within those 4 KiB and the subpacket that reads it on.
TEST(ScriptedSenderLooks, AFastCleanStreamLooksOncePerFourKib) {
    ScratchDir out("zss-looks");
    write_file(out.file("f.bin"), pattern_bytes(200000, 7));
    Scripted s(true, out.file("f.bin"), PORT);
    ASSERT_EQ(s.next_header(), "ZRQINIT 0");
    s.send(hex_header(ZRINIT, RECEIVER_ZRINIT));
    ASSERT_EQ(s.next_header(), "ZFILE 16777216");
    s.run();
    s.send(hex_header(ZRPOS, 0));
    // Looks (zero-length reads) while the sender moves at least `bytes`.
    const auto looks_over = [&](std::uint32_t bytes) {
        zedive::test::reset_counts(PORT);
        const std::uint32_t from = s.block().byte_count;
        for (int i = 0; i < 200 && s.block().byte_count - from < bytes; ++i) s.step();
        const std::uint32_t moved = s.block().byte_count - from;
        return std::pair<int, std::uint32_t>{zedive::test::counts(PORT).zero_reads, moved};
    };
    // Tick 0: no rate yet, a look after each 1 KiB subpacket.
    const auto [slow_looks, slow_moved] = looks_over(16384);
    ASSERT_GE(slow_moved, 16384u);
    EXPECT_GE(slow_looks, static_cast<int>(slow_moved / 1024) - 1) << "moved " << slow_moved;
    dl_clock_advance(1);
    const auto [fast_looks, fast_moved] = looks_over(32768);
    ASSERT_GE(fast_moved, 32768u);
    EXPECT_LE(fast_looks, static_cast<int>(fast_moved / 4096) + 2) << "moved " << fast_moved;

    s.send(hex_header(ZRPOS, 4096));
    const std::int64_t at_zrpos = s.block().byte_count;
    std::int64_t furthest = at_zrpos;
    for (int i = 0; i < 20 && s.block().byte_count >= at_zrpos; ++i) {
        s.step();
        furthest = std::max<std::int64_t>(furthest, s.block().byte_count);
    }
    EXPECT_LT(s.block().byte_count, at_zrpos) << "the ZRPOS was not obeyed";
    EXPECT_LE(furthest - at_zrpos, 4096 + 1024) << "data sent after the ZRPOS came";
}

}  // namespace
}  // namespace rurida::test
