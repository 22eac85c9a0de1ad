// The block receiver against a scripted sender: the test feeds the line,
// reads every byte the receiver wrote and moves the clock.

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "datalink/test_port.h"
#include "files/path.h"
#include "support/pair.h"
#include "xmodem/block_protocol.h"
#include "xmodem/script.h"

namespace rurida::test {
namespace {

namespace fs = std::filesystem;
using namespace rurida::xmodem;

constexpr std::int32_t TIMEOUT = 180;  // the receive default of rx_timeout
constexpr std::int32_t QUIET = 18;     // a quiet line after an error before the NAK
// ... after a block that arrived whole, check bytes included, and failed: its
// sender has stopped to wait for the answer.
constexpr std::int32_t BLOCK_QUIET = 2;
// A sender's EOT, and the one it sends again when the receiver makes sure of
// the first with NAK.
const Bytes EOT_TWICE{EOT, EOT};

Bytes data_block(std::uint8_t fill) {
    Bytes data(128);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(fill + i * 7);
    return data;
}

std::string as_text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// Waits out one full receive timeout, proving nothing happens a tick before
// it, and returns what the receiver wrote when it ran out.
Bytes after_timeout(ScriptedEngine& rx) {
    rx.advance(TIMEOUT - 1);
    rx.settle();
    EXPECT_EQ(rx.take(), Bytes{}) << "a tick before the timeout";
    rx.advance(1);
    rx.settle();
    return rx.take();
}

// After an error: nothing a tick before the line has been quiet long enough,
// then what the receiver wrote.
Bytes after_quiet(ScriptedEngine& rx, std::int32_t quiet = QUIET) {
    rx.advance(quiet - 1);
    rx.settle();
    EXPECT_EQ(rx.take(), Bytes{}) << "a tick before the line has been quiet long enough";
    rx.advance(1);
    rx.settle();
    return rx.take();
}

// Settles; a receiver that still answers the sender after a file error
// then sees the line quiet and ends.
std::int32_t settle_to_end(ScriptedEngine& rx) {
    rx.settle();
    if (rx.status() == XFER_RUNNING && rx.block().state == RX_DRAIN) {
        rx.advance(QUIET);
        rx.settle();
    }
    return rx.status();
}

// --- start characters ------------------------------------------------------------

struct StartCase {
    const char* why;
    std::int32_t protocol;
    const char* sequence;  // N stands for NAK
};
const StartCase kStartCases[] = {
    {"CRC with checksum fallback: four C, then four NAK", XFER_PROTO_XMODEM_CRC, "CCCCNNNN"},
    {"YMODEM receives like 0", XFER_PROTO_YMODEM, "CCCCNNNN"},
    {"streaming: G first, then C, then NAK", XFER_PROTO_XMODEM_1K_G, "GGGGCCCCNNNN"},
    {"checksum only: NAK alone", XFER_PROTO_XMODEM, "NNNN"},
    {"an undefined number receives like 0", 9, "CCCCNNNN"},
};

TEST(BlockReceiver, OffersEachStartCharacterRetryLimitTimesThenFails) {
    for (const StartCase& c : kStartCases) {
        SCOPED_TRACE(c.why);
        ScratchDir dir("xr-start");
        ScriptedEngine rx(XFER_RECEIVE, c.protocol, dir.file("out.bin"));
        std::string seen;
        rx.settle();
        Bytes out = rx.take();
        for (;;) {
            for (std::uint8_t byte : out) seen += byte == NAK ? 'N' : static_cast<char>(byte);
            if (rx.status() != XFER_RUNNING) break;
            out = after_timeout(rx);
        }
        EXPECT_EQ(seen, c.sequence);
        EXPECT_EQ(rx.status(), XFER_LINE_FAILURE);
        EXPECT_TRUE(entries(dir.path()).empty()) << "no file without a sender";
    }
}

// --- a single file, block by block ---------------------------------------------------

class SingleFile : public ::testing::Test {
protected:
    ScratchDir dir{"xr-single"};
    std::string out = dir.file("out.bin");
};

TEST_F(SingleFile, NoiseBeforeTheFirstBlockIsDiscardedThenNakKeepsCrcMode) {
    ScriptedEngine rx(XFER_RECEIVE, XFER_PROTO_XMODEM_CRC, out);
    rx.settle();
    ASSERT_EQ(rx.take(), Bytes{START_CRC});
    rx.feed(to_bytes("+++ATZ\r"));
    rx.settle();
    // Whatever arrives while the line settles is thrown away, a block
    // included, and each arrival starts the quiet wait again.
    rx.advance(QUIET - 2);
    rx.feed(make_block(1, data_block(1), Check::CRC));
    rx.settle();
    ASSERT_EQ(after_quiet(rx), Bytes{NAK});
    rx.feed(make_block(1, data_block(1), Check::CRC));
    rx.settle();
    EXPECT_EQ(rx.take(), Bytes{ACK}) << "the check mode stays that of the last C";
    rx.feed(EOT_TWICE);
    EXPECT_EQ(rx.settle(), XFER_COMPLETE);
    EXPECT_EQ(rx.take(), (Bytes{NAK, ACK}));
    EXPECT_EQ(read_file(out), as_text(data_block(1)));
    EXPECT_EQ(rx.block().error_count, 1);
}

// A NAK into a line that is still busy would cross the bytes that keep
// coming: none goes out. Each receive timeout without a quiet moment counts
// as a recovery, and past the limit the receiver cancels.
TEST_F(SingleFile, NoiseThatNeverStopsGetsNoNakAndEndsAtTheRecoveryLimit) {
    ScriptedEngine rx(XFER_RECEIVE, XFER_PROTO_XMODEM_CRC, out);
    rx.settle();
    ASSERT_EQ(rx.take(), Bytes{START_CRC});
    rx.feed(to_bytes("~"));
    rx.settle();
    const std::int32_t limit = rx.block().retry_limit;
    std::int32_t t = 0;
    for (; t + 5 < (limit + 1) * TIMEOUT; t += 5) {
        rx.advance(5);
        rx.feed(to_bytes("~"));
        rx.settle();
        ASSERT_EQ(rx.take(), Bytes{}) << "tick " << t + 5;
        ASSERT_EQ(rx.status(), XFER_RUNNING) << "tick " << t + 5;
    }
    rx.advance(5);
    rx.feed(to_bytes("~"));
    EXPECT_EQ(rx.settle(), XFER_GAVE_UP);
    EXPECT_EQ(rx.take(), (Bytes{NAK, CAN, CAN}));
}

struct DamageCase {
    const char* why;
    std::int32_t protocol;
    Check check;
    std::size_t at;      // index of the byte changed in the block on the line
    std::uint8_t flip;   // XOR mask
    std::uint8_t number; // number byte of the damaged block
    std::int32_t quiet;  // ticks of quiet line before the NAK
};
const DamageCase kDamageCases[] = {
    {"complement wrong, check right: the rest of the block follows the error", XFER_PROTO_XMODEM_CRC,
     Check::CRC, 2, 0x01, 1, QUIET},
    {"CRC high byte wrong", XFER_PROTO_XMODEM_CRC, Check::CRC, 131, 0x80, 1, BLOCK_QUIET},
    {"CRC low byte wrong", XFER_PROTO_XMODEM_CRC, Check::CRC, 132, 0x01, 1, BLOCK_QUIET},
    {"a data byte hit on the line", XFER_PROTO_XMODEM_CRC, Check::CRC, 40, 0x10, 1, BLOCK_QUIET},
    {"checksum wrong", XFER_PROTO_XMODEM, Check::SUM, 131, 0x01, 1, BLOCK_QUIET},
    {"a data byte hit, checksum mode", XFER_PROTO_XMODEM, Check::SUM, 3, 0x04, 1, BLOCK_QUIET},
    {"block number neither expected nor the last one", XFER_PROTO_XMODEM_CRC, Check::CRC, 0, 0, 2,
     BLOCK_QUIET},
};

TEST_F(SingleFile, DamagedBlockIsAnsweredByNakAfterTheLineIsQuietThenTakenWhenGood) {
    for (const DamageCase& c : kDamageCases) {
        SCOPED_TRACE(c.why);
        fs::remove(out);
        ScriptedEngine rx(XFER_RECEIVE, c.protocol, out);
        rx.settle();
        ASSERT_EQ(rx.take().size(), 1u);
        const Bytes good = make_block(1, data_block(3), c.check);
        Bytes bad = make_block(c.number, data_block(3), c.check);
        bad[c.at] ^= c.flip;
        rx.feed(bad);
        rx.settle();
        EXPECT_EQ(rx.block().state, RX_RECOVER) << state_name(rx.block().state);
        EXPECT_EQ(after_quiet(rx, c.quiet), Bytes{NAK});
        rx.feed(good);
        rx.settle();
        EXPECT_EQ(rx.take(), Bytes{ACK});
        rx.feed(EOT_TWICE);
        EXPECT_EQ(rx.settle(), XFER_COMPLETE);
        EXPECT_EQ(read_file(out), as_text(data_block(3)));
        EXPECT_EQ(rx.block().error_count, 1);
    }
}

// A byte that arrives while a whole damaged block waits out its short quiet
// means the sender had not stopped: the NAK waits for the long quiet, counted
// from that byte, so that it does not cross what is still coming.
TEST_F(SingleFile, ByteDuringTheShortQuietAfterAWholeBadBlockBringsBackTheLongQuiet) {
    ScriptedEngine rx(XFER_RECEIVE, XFER_PROTO_XMODEM_1K, out);
    rx.settle();
    rx.take();
    const Bytes data = padded(pattern_bytes(900, 4), 1024);
    Bytes bad = make_block(1, data, Check::CRC);
    bad[500] ^= 0x08;
    rx.feed(bad);
    rx.settle();
    rx.advance(BLOCK_QUIET - 1);
    rx.feed(Bytes(bad.begin(), bad.begin() + 40));
    rx.settle();
    EXPECT_EQ(rx.take(), Bytes{}) << "the short quiet was broken";
    ASSERT_EQ(after_quiet(rx, QUIET), Bytes{NAK});
    rx.feed(make_block(1, data, Check::CRC));
    rx.settle();
    EXPECT_EQ(rx.take(), Bytes{ACK});
    EXPECT_EQ(rx.block().error_count, 1);
}

// The answer to a block leaves in the step that takes the block's last byte,
// without a tick passing: the sender is waiting for it.
struct AnswerCase {
    const char* why;
    std::int32_t protocol;
    Bytes block;
    Bytes answer;
};
const AnswerCase kAnswerCases[] = {
    {"1K with CRC", XFER_PROTO_XMODEM_1K, make_block(1, padded("one", 1024), Check::CRC), {ACK}},
    {"128 with the checksum", XFER_PROTO_XMODEM, make_block(1, padded("one", 128), Check::SUM), {ACK}},
    {"a header block: ACK and the go-ahead", XFER_PROTO_YMODEM,
     make_block(0, padded(std::string("a.bin\0" "3", 7), 1024), Check::CRC), {ACK, START_CRC}},
};

TEST_F(SingleFile, TheStepThatTakesTheLastByteOfAGoodBlockSendsTheAnswer) {
    for (const AnswerCase& c : kAnswerCases) {
        SCOPED_TRACE(c.why);
        ScratchDir here("xr-answer");
        ScriptedEngine rx(XFER_RECEIVE, c.protocol, here.file("out.bin"));
        rx.settle();
        rx.take();
        rx.feed(Bytes(c.block.begin(), c.block.end() - 1));
        rx.settle();
        ASSERT_EQ(rx.take(), Bytes{}) << "the last check byte is missing";
        rx.feed(c.block.back());
        EXPECT_EQ(rx.step(), XFER_RUNNING);
        EXPECT_EQ(rx.take(), c.answer);
        EXPECT_EQ(rx.block().state, RX_READ) << state_name(rx.block().state);
        EXPECT_EQ(rx.block().substate, RX_AWAIT_START) << state_name(rx.block().substate);
    }
}

// Errors of one block in a row, by what the line did: 'd' a damaged block
// arrives (the sender is there), 's' a block stops half way and the receive
// timeout runs out. Each but the last is answered by NAK; the last cancels.
struct ErrorRunCase {
    const char* why;
    std::string run;
};
const ErrorRunCase kErrorRunCases[] = {
    {"damaged blocks: twenty NAKs, the twenty-first error cancels", std::string(21, 'd')},
    {"silence: five NAKs, the sixth cancels", "ssssss"},
    {"a silence costs four damaged blocks", "s" + std::string(17, 'd')},
    {"damage, then silence", std::string(16, 'd') + "ss"},
};

TEST_F(SingleFile, ErrorsInARowCancelWithNakCanCanWhenTheirBudgetIsSpent) {
    for (const ErrorRunCase& c : kErrorRunCases) {
        SCOPED_TRACE(c.why);
        ScriptedEngine rx(XFER_RECEIVE, XFER_PROTO_XMODEM_CRC, out);
        rx.settle();
        rx.take();
        Bytes bad = make_block(1, data_block(0), Check::CRC);
        bad.back() ^= 1;
        const Bytes cut(bad.begin(), bad.begin() + 40);
        for (std::size_t i = 0; i < c.run.size(); ++i) {
            SCOPED_TRACE("error " + std::to_string(i + 1));
            rx.feed(c.run[i] == 'd' ? bad : cut);
            rx.settle();
            if (c.run[i] == 's') {
                rx.advance(TIMEOUT);
                rx.settle();
            }
            if (i + 1 == c.run.size()) break;
            ASSERT_EQ(after_quiet(rx, c.run[i] == 'd' ? BLOCK_QUIET : QUIET), Bytes{NAK});
            ASSERT_EQ(rx.status(), XFER_RUNNING);
        }
        EXPECT_EQ(rx.status(), XFER_GAVE_UP);
        EXPECT_EQ(rx.take(), (Bytes{NAK, CAN, CAN}));
    }
}

// An accepted block starts the next one with the whole budget.
TEST_F(SingleFile, AnAcceptedBlockRestoresTheErrorBudget) {
    ScriptedEngine rx(XFER_RECEIVE, XFER_PROTO_XMODEM_CRC, out);
    rx.settle();
    rx.take();
    for (std::uint8_t number = 1; number <= 2; ++number) {
        Bytes bad = make_block(number, data_block(number), Check::CRC);
        bad.back() ^= 1;
        for (int nak = 0; nak < 20; ++nak) {
            rx.feed(bad);
            rx.settle();
            ASSERT_EQ(after_quiet(rx, BLOCK_QUIET), Bytes{NAK})
                << "block " << int{number} << " NAK " << nak + 1;
        }
        rx.feed(make_block(number, data_block(number), Check::CRC));
        rx.settle();
        ASSERT_EQ(rx.take(), Bytes{ACK});
    }
    rx.feed(EOT_TWICE);
    EXPECT_EQ(rx.settle(), XFER_COMPLETE);
    EXPECT_EQ(read_file(out), as_text(data_block(1)) + as_text(data_block(2)));
    EXPECT_EQ(rx.block().error_count, 40);
}

TEST_F(SingleFile, RepeatedBlockIsAcknowledgedAndNotWrittenTwice) {
    ScriptedEngine rx(XFER_RECEIVE, XFER_PROTO_XMODEM_CRC, out);
    rx.settle();
    rx.take();
    for (std::uint8_t n : {1, 1, 2, 2, 2, 3}) {
        rx.feed(make_block(n, data_block(n), Check::CRC));
        rx.settle();
        ASSERT_EQ(rx.take(), Bytes{ACK}) << "block " << int{n};
    }
    rx.feed(EOT_TWICE);
    EXPECT_EQ(rx.settle(), XFER_COMPLETE);
    EXPECT_EQ(read_file(out), as_text(data_block(1)) + as_text(data_block(2)) + as_text(data_block(3)));
    EXPECT_EQ(rx.block().error_count, 0);
}

// The blocks reach the disk by the close at EOT at the latest. A disk that
// refuses them there (here the process's file size limit) is a file error:
// the EOT is not acknowledged and the sender hears the cancel. A classic
// sender takes no cancel in reply to EOT and sends EOT again, up to ten
// times with a long timeout each: every EOT gets its CAN CAN, and the
// receiver ends once the line has been quiet.
TEST_F(SingleFile, BlocksTheDiskRefusesAtTheCloseAreAFileErrorAndEveryEotIsAnsweredByCancel) {
    if (!rurida::test::FileSizeLimit::supported()) GTEST_SKIP() << "this host has no file size limit";
    ScriptedEngine rx(XFER_RECEIVE, XFER_PROTO_XMODEM_CRC, out);
    rx.settle();
    rx.take();
    {
        const rurida::test::FileSizeLimit limit(200);
        ASSERT_TRUE(limit.active());
        for (std::uint8_t n : {1, 2, 3}) {
            rx.feed(make_block(n, data_block(n), Check::CRC));
            rx.settle();
            EXPECT_EQ(rx.take(), Bytes{ACK}) << "block " << int{n};
        }
        rx.feed(EOT);
        rx.settle();
        EXPECT_EQ(rx.take(), Bytes{NAK}) << "the first EOT is made sure of";
        rx.feed(EOT);
        rx.settle();
    }
    EXPECT_EQ(rx.take(), (Bytes{CAN, CAN})) << "EOT not acknowledged";
    for (int again = 0; again < 3; ++again) {
        rx.advance(QUIET - 1);
        rx.feed(EOT);
        rx.settle();
        ASSERT_EQ(rx.take(), (Bytes{CAN, CAN})) << "EOT " << again + 3;
        ASSERT_EQ(rx.status(), XFER_RUNNING);
    }
    rx.feed(Bytes{CAN, CAN});  // the sender's own cancel when its attempts run out
    rx.settle();
    rx.advance(QUIET - 1);
    EXPECT_EQ(rx.settle(), XFER_RUNNING) << "a tick before the line has been quiet long enough";
    rx.advance(1);
    EXPECT_EQ(rx.settle(), XFER_FILE_ERROR);
    EXPECT_EQ(rx.take(), Bytes{});
    EXPECT_EQ(rx.block().flags & XF_FILE_DONE, 0u);
    EXPECT_EQ(rx.block().file_handle, -1);
}

// A sender that never stops is not answered for ever.
TEST_F(SingleFile, CancelAnswersEndAfterTheReceiveTimeout) {
    ScriptedEngine rx(XFER_RECEIVE, XFER_PROTO_XMODEM_CRC, dir.file("no/such/dir/out.bin"));
    rx.settle();
    rx.take();
    rx.feed(make_block(1, data_block(1), Check::CRC));
    rx.settle();
    EXPECT_EQ(rx.take(), (Bytes{ACK, CAN, CAN}));
    EXPECT_EQ(rx.block().file_outcome, XF_OUTCOME_REFUSED);
    for (std::int32_t t = 0; t + 5 < TIMEOUT; t += 5) {
        rx.advance(5);
        rx.feed(EOT);
        ASSERT_EQ(rx.settle(), XFER_RUNNING) << "tick " << t + 5;
    }
    rx.advance(5);
    // Input before every step: the line never goes quiet.
    for (int i = 0; i < 20 && rx.status() == XFER_RUNNING; ++i) {
        rx.feed(EOT);
        rx.step();
    }
    EXPECT_EQ(rx.status(), XFER_FILE_ERROR);
}

struct CanCase {
    const char* why;
    Bytes after_block;  // what follows an accepted block
    std::int32_t status;
};
const CanCase kCanCases[] = {
    {"two CAN in a row cancel", {CAN, CAN}, XFER_CANCELLED},
    {"a lone CAN and then another byte is noise", {CAN, 'x'}, XFER_COMPLETE},
    {"a lone CAN and then silence is noise", {CAN}, XFER_COMPLETE},
};

// A CAN where a block must begin may be a data byte of a block whose start
// was lost: only a second one in a row is the sender's cancel.
TEST_F(SingleFile, OnlyTwoCanInARowAtABlockStartCancel) {
    for (const CanCase& c : kCanCases) {
        SCOPED_TRACE(c.why);
        fs::remove(out);
        ScriptedEngine rx(XFER_RECEIVE, XFER_PROTO_XMODEM_CRC, out);
        rx.settle();
        rx.take();
        rx.feed(make_block(1, data_block(5), Check::CRC));
        rx.settle();
        ASSERT_EQ(rx.take(), Bytes{ACK});
        rx.feed(c.after_block);
        rx.settle();
        if (c.status == XFER_CANCELLED) {
            EXPECT_EQ(rx.status(), XFER_CANCELLED);
            EXPECT_EQ(rx.take(), Bytes{}) << "nothing is sent";
            EXPECT_EQ(rx.block().file_handle, -1) << "the file is closed";
        } else {
            if (c.after_block.size() == 1) {
                rx.advance(TIMEOUT);
                rx.settle();
            }
            ASSERT_EQ(rx.block().state, RX_RECOVER) << state_name(rx.block().state);
            ASSERT_EQ(after_quiet(rx), Bytes{NAK});
            rx.feed(make_block(2, data_block(6), Check::CRC));
            rx.feed(EOT_TWICE);
            EXPECT_EQ(rx.settle(), XFER_COMPLETE);
            EXPECT_EQ(rx.take(), (Bytes{ACK, NAK, ACK}));
        }
        const std::string expected = as_text(data_block(5)) + (c.status == XFER_COMPLETE ? as_text(data_block(6)) : "");
        EXPECT_EQ(read_file(out), expected);
    }
}

// A sender that cancels while a block is on its way (its queue purged, the
// block cut) puts its ten CANs where the block's bytes were: wherever they
// fall, the receiver ends cancelled and sends nothing more. A block cut after
// a single data byte 0x18 is an error like any other.
TEST_F(SingleFile, ACancelThatCutsABlockEndsTheTransferWhereverItFalls) {
    const Bytes block = make_block(1, padded("cut", 1024), Check::CRC);
    for (const std::size_t cut : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{500},
                                  std::size_t{1025}, std::size_t{1027}, std::size_t{1028}}) {
        SCOPED_TRACE(cut);
        fs::remove(out);
        ScriptedEngine rx(XFER_RECEIVE, XFER_PROTO_XMODEM_1K, out);
        rx.settle();
        ASSERT_EQ(rx.take(), Bytes{START_CRC});
        Bytes line(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(cut));
        line.insert(line.end(), 10, CAN);
        rx.feed(line);
        rx.settle();
        if (rx.status() == XFER_RUNNING) {
            rx.advance(TIMEOUT);
            rx.settle();
        }
        EXPECT_EQ(rx.status(), XFER_CANCELLED);
        EXPECT_EQ(rx.take(), Bytes{}) << "nothing is sent to a sender that has gone";
        EXPECT_EQ(rx.block().file_handle, -1) << "the file is closed";
    }

    ScriptedEngine rx(XFER_RECEIVE, XFER_PROTO_XMODEM_1K, out);
    rx.settle();
    rx.take();
    Bytes cut(block.begin(), block.begin() + 300);
    cut.push_back(CAN);
    rx.feed(cut);
    rx.settle();
    rx.advance(TIMEOUT);
    rx.settle();
    ASSERT_EQ(rx.block().state, RX_RECOVER) << state_name(rx.block().state);
    EXPECT_EQ(after_quiet(rx), Bytes{NAK});
}

struct SlowResendCase {
    const char* why;
    std::uint8_t fill;        // every data byte of the resent block
    std::int32_t rx_timeout;  // 180 is the default, 18 what "--timeout 1" gives
    std::size_t piece;        // bytes of the resend that arrive together, 4 ticks apart
                              // one by one, 2 ticks apart in pieces:
                              // the resend lasts about three receive timeouts
};
const SlowResendCase kSlowResendCases[] = {
    {"data bytes 0x04 must not read as EOT", EOT, TIMEOUT, 1},
    {"data bytes 0x18 must not read as a cancel", CAN, TIMEOUT, 1},
    {"0x04, one-second timeout", EOT, 18, 5},
    {"0x18, one-second timeout", CAN, 18, 5},
};

// Block 1 good, block 2 damaged, and block 2 sent again by the sender's own
// timeout, slowly: it takes longer than the receive timeout to arrive. A NAK
// sent while it still arrives would put the receiver back at a block start
// in the middle of its data. The NAK waits for the quiet line; the block
// asked for then arrives whole and the file is complete.
TEST_F(SingleFile, BlockRepeatedSlowlyAfterAnErrorIsNeverReadAsEotOrCancel) {
    for (const SlowResendCase& c : kSlowResendCases) {
        SCOPED_TRACE(c.why);
        fs::remove(out);
        ScriptedEngine rx(XFER_RECEIVE, XFER_PROTO_XMODEM_CRC, out);
        rx.block().rx_timeout = c.rx_timeout;
        rx.settle();
        ASSERT_EQ(rx.take(), Bytes{START_CRC});
        rx.feed(make_block(1, data_block(1), Check::CRC));
        rx.settle();
        ASSERT_EQ(rx.take(), Bytes{ACK});
        const Bytes second = make_block(2, Bytes(128, c.fill), Check::CRC);
        Bytes damaged = second;
        damaged[60] ^= 0x01;
        rx.feed(damaged);
        rx.settle();
        ASSERT_EQ(rx.block().state, RX_RECOVER) << state_name(rx.block().state);
        for (std::size_t i = 0; i < second.size(); i += c.piece) {
            rx.advance(c.piece == 1 ? 4 : 2);
            rx.feed(Bytes(second.begin() + static_cast<std::ptrdiff_t>(i),
                          second.begin() + static_cast<std::ptrdiff_t>(std::min(i + c.piece, second.size()))));
            rx.settle();
            ASSERT_EQ(rx.take(), Bytes{}) << "byte " << i << " of the slow resend";
            ASSERT_EQ(rx.status(), XFER_RUNNING) << "byte " << i << " of the slow resend";
        }
        rx.advance(std::max(1, std::min(QUIET, c.rx_timeout / 2)));
        rx.settle();
        ASSERT_EQ(rx.take(), Bytes{NAK}) << "once the line is quiet";
        rx.feed(second);
        rx.feed(EOT_TWICE);
        EXPECT_EQ(rx.settle(), XFER_COMPLETE);
        EXPECT_EQ(rx.take(), (Bytes{ACK, NAK, ACK}));
        EXPECT_EQ(read_file(out), as_text(data_block(1)) + std::string(128, static_cast<char>(c.fill)));
    }
}

// The first EOT may be a data byte of a block whose start was lost: it is
// answered by NAK, and a block that follows is taken as a block.
TEST_F(SingleFile, LoneEotFollowedByABlockIsNotTheEndOfTheFile) {
    ScriptedEngine rx(XFER_RECEIVE, XFER_PROTO_XMODEM_CRC, out);
    rx.settle();
    rx.take();
    rx.feed(make_block(1, data_block(1), Check::CRC));
    rx.feed(EOT);
    rx.settle();
    EXPECT_EQ(rx.take(), (Bytes{ACK, NAK}));
    EXPECT_EQ(rx.status(), XFER_RUNNING);
    rx.feed(make_block(2, data_block(2), Check::CRC));
    rx.feed(EOT_TWICE);
    EXPECT_EQ(rx.settle(), XFER_COMPLETE);
    EXPECT_EQ(rx.take(), (Bytes{ACK, NAK, ACK}));
    EXPECT_EQ(read_file(out), as_text(data_block(1)) + as_text(data_block(2)));
}

TEST_F(SingleFile, StreamingSendsNoAckAndTheFirstBadBlockCancels) {
    ScriptedEngine rx(XFER_RECEIVE, XFER_PROTO_XMODEM_1K_G, out);
    rx.settle();
    ASSERT_EQ(rx.take(), Bytes{START_STREAM});
    rx.feed(make_block(1, data_block(1), Check::CRC));
    rx.settle();
    EXPECT_EQ(rx.take(), Bytes{}) << "a streaming receiver acknowledges no block";
    Bytes bad = make_block(2, data_block(2), Check::CRC);
    bad[50] ^= 0x40;
    rx.feed(bad);
    EXPECT_EQ(rx.settle(), XFER_GAVE_UP);
    EXPECT_EQ(rx.take(), (Bytes{NAK, CAN, CAN}));
    EXPECT_EQ(read_file(out), as_text(data_block(1)));
}

TEST_F(SingleFile, EotBeforeAnyBlockCompletesWithoutAFile) {
    ScriptedEngine rx(XFER_RECEIVE, XFER_PROTO_XMODEM_CRC, out);
    rx.settle();
    rx.take();
    rx.feed(EOT_TWICE);
    EXPECT_EQ(rx.settle(), XFER_COMPLETE);
    EXPECT_EQ(rx.take(), (Bytes{NAK, ACK}));
    EXPECT_FALSE(fs::exists(out));
}

// The caller names a single file; only names from the line are held to the
// rules for received names (dot names, stand-ins).
TEST_F(SingleFile, TheCallersDotNameIsCreated) {
    const std::string dotted = dir.file(".profile");
    ScriptedEngine rx(XFER_RECEIVE, XFER_PROTO_XMODEM_CRC, dotted);
    rx.settle();
    rx.take();
    rx.feed(make_block(1, padded("x=1", 128), Check::CRC));
    rx.feed(EOT_TWICE);
    EXPECT_EQ(rx.settle(), XFER_COMPLETE);
    EXPECT_EQ(read_file(dotted), std::string("x=1") + std::string(125, '\0'));
}

TEST_F(SingleFile, OneAndTenTwentyFourByteBlocksMixInOneFile) {
    ScriptedEngine rx(XFER_RECEIVE, XFER_PROTO_XMODEM_CRC, out);
    rx.settle();
    rx.take();
    const Bytes big = padded(pattern_bytes(1024, 4), 1024);
    rx.feed(make_block(1, data_block(1), Check::CRC));
    rx.feed(make_block(2, big, Check::CRC));
    rx.feed(make_block(3, data_block(3), Check::CRC));
    rx.feed(EOT_TWICE);
    EXPECT_EQ(rx.settle(), XFER_COMPLETE);
    EXPECT_EQ(rx.take(), (Bytes{ACK, ACK, ACK, NAK, ACK}));
    EXPECT_EQ(read_file(out), as_text(data_block(1)) + as_text(big) + as_text(data_block(3)));
}

struct PieceCase {
    const char* why;
    std::int32_t protocol;
    Check check;
    std::size_t piece;  // bytes fed before each settle
};
const PieceCase kPieceCases[] = {
    {"a byte at a time", XFER_PROTO_XMODEM_CRC, Check::CRC, 1},
    {"7: every refill ends inside the data", XFER_PROTO_XMODEM_CRC, Check::CRC, 7},
    {"49: refills end one short of a batch", XFER_PROTO_XMODEM_CRC, Check::CRC, 49},
    {"51: a full batch and one byte more", XFER_PROTO_XMODEM_CRC, Check::CRC, 51},
    {"the whole block at once", XFER_PROTO_XMODEM_CRC, Check::CRC, 1029},
    {"checksum, a byte at a time", XFER_PROTO_XMODEM, Check::SUM, 1},
    {"checksum, 50", XFER_PROTO_XMODEM, Check::SUM, 50},
    {"checksum, the whole block", XFER_PROTO_XMODEM, Check::SUM, 1028},
};

TEST_F(SingleFile, BlockArrivingInPiecesOfAnySizeIsCheckedWhole) {
    const Bytes data = padded(pattern_bytes(1000, 9), 1024);
    for (const PieceCase& c : kPieceCases) {
        for (const bool damaged : {false, true}) {
            SCOPED_TRACE(std::string(c.why) + (damaged ? ", one data bit flipped" : ""));
            fs::remove(out);
            ScriptedEngine rx(XFER_RECEIVE, c.protocol, out);
            rx.settle();
            rx.take();
            Bytes block = make_block(1, data, c.check);
            if (damaged) block[3 + 517] ^= 0x20;
            for (std::size_t at = 0; at < block.size(); at += c.piece) {
                const std::size_t n = std::min(c.piece, block.size() - at);
                rx.feed(Bytes(block.begin() + static_cast<std::ptrdiff_t>(at),
                              block.begin() + static_cast<std::ptrdiff_t>(at + n)));
                rx.settle();
            }
            if (damaged) {
                EXPECT_EQ(rx.block().state, RX_RECOVER) << state_name(rx.block().state);
                EXPECT_EQ(after_quiet(rx, BLOCK_QUIET), Bytes{NAK});
                continue;
            }
            EXPECT_EQ(rx.take(), Bytes{ACK});
            rx.feed(EOT_TWICE);
            EXPECT_EQ(rx.settle(), XFER_COMPLETE);
            EXPECT_EQ(read_file(out), as_text(data));
            EXPECT_EQ(rx.block().error_count, 0);
        }
    }
}

// --- batches ------------------------------------------------------------------------

Bytes header(const std::string& fields, std::size_t size = 128) {
    return make_block(0, padded(fields, size), Check::CRC);
}
Bytes empty_header() { return header(""); }

TEST(BlockReceiverBatch, BlockNumbersWrapPastTwoFiftyFiveAndRepeatsAreNotWritten) {
    ScratchDir dir("xr-wrap");
    ScriptedEngine rx(XFER_RECEIVE, XFER_PROTO_YMODEM, dir.path());
    rx.settle();
    ASSERT_EQ(rx.take(), Bytes{START_CRC});
    constexpr int BLOCKS = 258;
    const std::size_t length = BLOCKS * 128 - 5;
    std::string content = pattern_bytes(length, 9);
    content[255 * 128] = '\0';
    std::string fields = std::string("wrap.bin") + '\0' + std::to_string(length) + " 0";
    rx.feed(header(fields));
    rx.settle();
    ASSERT_EQ(rx.take(), (Bytes{ACK, START_CRC}));
    for (int n = 1; n <= BLOCKS; ++n) {
        Bytes data = padded(content.substr(static_cast<std::size_t>(n - 1) * 128, 128), 128);
        // Block 256 goes out with number byte 0: a data block, even with a zero first byte.
        const Bytes block = make_block(static_cast<std::uint8_t>(n), data, Check::CRC);
        rx.feed(block);
        if (n == 255 || n == 256) rx.feed(block);
        rx.settle();
        ASSERT_EQ(rx.take(), Bytes(n == 255 || n == 256 ? 2 : 1, ACK)) << "block " << n;
    }
    rx.feed(EOT_TWICE);
    rx.settle();
    EXPECT_EQ(rx.take(), (Bytes{NAK, ACK, START_CRC}));
    rx.feed(empty_header());
    EXPECT_EQ(rx.settle(), XFER_COMPLETE);
    EXPECT_EQ(rx.take(), Bytes{ACK});
    EXPECT_EQ(read_file(dir.file("wrap.bin")), content);
}

struct OutcomeCase {
    const char* why;
    const char* name;
    const char* length;  // the header's length field, "" for none
    std::size_t sent;    // data bytes the sender sends before EOT, in 128-byte blocks
    std::uint8_t outcome;
};
const OutcomeCase kOutcomeCases[] = {
    {"5000 announced, 1024 sent: short", "cut.bin", "5000", 1024, XF_OUTCOME_SHORT},
    {"announced and sent whole", "whole.bin", "300", 300, XF_OUTCOME_DONE},
    {"no length: whatever came is the file", "free.bin", "", 256, XF_OUTCOME_DONE},
    {"one byte missing", "one.bin", "129", 128, XF_OUTCOME_SHORT},
    {"empty, announced empty", "empty.bin", "0", 0, XF_OUTCOME_DONE},
};

// A file that ends before its announced length stays as it arrived, is
// reported short, and the batch goes on; the batch then ends with status 2.
TEST(BlockReceiverBatch, EveryFileEndsWithItsOutcomeAndAShortOneFailsTheBatch) {
    ScratchDir dir("xr-outcome");
    ScriptedEngine rx(XFER_RECEIVE, XFER_PROTO_YMODEM, dir.path());
    rx.settle();
    ASSERT_EQ(rx.take(), Bytes{START_CRC});
    for (const OutcomeCase& c : kOutcomeCases) {
        SCOPED_TRACE(c.why);
        std::string fields = std::string(c.name) + '\0' + c.length;
        rx.feed(header(fields));
        rx.settle();
        ASSERT_EQ(rx.take(), (Bytes{ACK, START_CRC}));
        EXPECT_EQ(rx.block().file_outcome, XF_OUTCOME_NONE) << "cleared by the header block";
        const std::string content = pattern_bytes(c.sent, 5);
        for (std::size_t at = 0; at < c.sent; at += 128) {
            rx.feed(make_block(static_cast<std::uint8_t>(at / 128 + 1), padded(content.substr(at, 128), 128),
                               Check::CRC));
        }
        rx.feed(EOT_TWICE);
        // The step that sets the outcome ends there, before the next file is asked for.
        for (int i = 0; i < 1000 && rx.block().file_outcome == XF_OUTCOME_NONE; ++i) rx.step();
        EXPECT_EQ(rx.block().file_outcome, c.outcome);
        Bytes acks(c.sent / 128 + (c.sent % 128 != 0), ACK);
        acks.insert(acks.end(), {NAK, ACK});
        EXPECT_EQ(rx.take(), acks) << "the data blocks and both EOT";
        EXPECT_EQ(rx.block().file_handle, -1);
        EXPECT_EQ(read_file(dir.file(c.name)), content) << "kept as it arrived";
        ASSERT_EQ(rx.settle(), XFER_RUNNING);
        ASSERT_EQ(rx.take(), Bytes{START_CRC}) << "the batch goes on";
        EXPECT_EQ(rx.block().file_outcome, c.outcome) << "until the next header block";
    }
    rx.feed(empty_header());
    EXPECT_EQ(rx.settle(), XFER_FILE_ERROR);
    EXPECT_EQ(rx.take(), Bytes{ACK});
}

TEST(BlockReceiverBatch, EachFileGetsOnlyTheDateItsOwnHeaderAnnounces) {
    ScratchDir dir("xr-dates");
    ScriptedEngine rx(XFER_RECEIVE, XFER_PROTO_YMODEM, dir.path());
    rx.settle();
    rx.take();
    // 770473840 and 978307198 seconds, in octal.
    rx.feed(header(std::string("a") + '\0' + "5 5573077560"));
    rx.feed(make_block(1, padded("12345", 128), Check::CRC));
    rx.feed(EOT_TWICE);
    rx.settle();
    rx.feed(header(std::string("b") + '\0' + "0"));  // no time field
    rx.feed(EOT_TWICE);
    rx.settle();
    rx.feed(header(std::string("c") + '\0' + "0 7223744176"));
    rx.feed(EOT_TWICE);
    rx.settle();
    rx.feed(empty_header());
    ASSERT_EQ(rx.settle(), XFER_COMPLETE);
    EXPECT_EQ(read_file(dir.file("a")), "12345");
    EXPECT_EQ(mtime_of(dir.file("a")), 770473840);
    EXPECT_TRUE(fs::exists(dir.file("b"))) << "a header followed by EOT leaves an empty file";
    EXPECT_NE(mtime_of(dir.file("b")), 770473840) << "not stamped with the previous file's date";
    EXPECT_EQ(fs::file_size(dir.file("c")), 0u);
    EXPECT_EQ(mtime_of(dir.file("c")), 978307198);
}

struct OptionCase {
    const char* why;
    std::uint32_t options;
    std::int32_t status;
    const char* old_file_content;  // what data.txt holds afterwards
    const char* new_name;          // where the received data went, or null
};
const OptionCase kOptionCases[] = {
    {"default: the old file stays, the new one gets a unique name", XF_RESUME, XFER_COMPLETE, "old",
     "data.tx#"},
    {"unique name option", XF_UNIQUE_NAME, XFER_COMPLETE, "old", "data.tx#"},
    {"overwrite", XF_OVERWRITE, XFER_COMPLETE, "received", "data.txt"},
    {"overwrite takes precedence", XF_OVERWRITE | XF_RESUME | XF_UNIQUE_NAME, XFER_COMPLETE,
     "received", "data.txt"},
    {"none of the bits: file error", 0, XFER_FILE_ERROR, "old", nullptr},
};

TEST(BlockReceiverBatch, ExistingFileMeetsTheReceiveOptions) {
    for (const OptionCase& c : kOptionCases) {
        SCOPED_TRACE(c.why);
        ScratchDir dir("xr-options");
        write_file(dir.file("data.txt"), "old");
        ScriptedEngine rx(XFER_RECEIVE, XFER_PROTO_YMODEM, dir.path());
        rx.block().flags = (rx.block().flags & ~XF_OPTIONS) | c.options;
        rx.settle();
        rx.take();
        rx.feed(header(std::string("data.txt") + '\0' + "8 0"));
        settle_to_end(rx);
        if (c.status == XFER_FILE_ERROR) {
            EXPECT_EQ(rx.status(), XFER_FILE_ERROR);
            EXPECT_EQ(rx.take(), (Bytes{ACK, START_CRC, CAN, CAN}));
            EXPECT_EQ(rx.block().file_outcome, XF_OUTCOME_REFUSED);
        } else {
            EXPECT_EQ(rx.take(), (Bytes{ACK, START_CRC}));
            rx.feed(make_block(1, padded("received", 128), Check::CRC));
            rx.feed(EOT_TWICE);
            rx.settle();
            rx.feed(empty_header());
            EXPECT_EQ(rx.settle(), c.status);
            EXPECT_EQ(rx.block().file_outcome, XF_OUTCOME_DONE);
        }
        EXPECT_EQ(read_file(dir.file("data.txt")), c.old_file_content);
        std::set<std::string> expected{"data.txt"};
        if (c.new_name != nullptr) {
            expected.insert(c.new_name);
            EXPECT_EQ(read_file(dir.file(c.new_name)), "received");
        }
        EXPECT_EQ(entries(dir.path()), expected);
    }
}

// --- bad input from the line ----------------------------------------------------------

struct HostileCase {
    const char* why;
    std::string fields;          // the header block's data before the zero fill
    std::int32_t status;
    std::set<std::string> files; // what "in/" holds afterwards, keep.txt included
    long size;                   // size of the received file, -1 when not checked
};

const std::string LONG_NAME(70, 'n');

const HostileCase kHostileCases[] = {
    {"parent directories are cut off", std::string("../../etc/x") + '\0' + "100 0",
     XFER_COMPLETE, {"keep.txt", "x"}, 100},
    {"an absolute path is cut off", std::string("/abs/path") + '\0' + "100 0", XFER_COMPLETE,
     {"keep.txt", "path"}, 100},
    {"a backslash separates too", std::string("a\\b") + '\0' + "100 0", XFER_COMPLETE,
     {"keep.txt", "b"}, 100},
    {"a drive prefix is cut off", std::string("C:evil") + '\0' + "100 0", XFER_COMPLETE,
     {"keep.txt", "evil"}, 100},
    {"\"..\" cannot be created", std::string("..") + '\0' + "100 0", XFER_FILE_ERROR,
     {"keep.txt"}, -1},
    {"\".\" cannot be created", std::string(".") + '\0' + "100 0", XFER_FILE_ERROR,
     {"keep.txt"}, -1},
    {"a name ending in a separator leaves no name", std::string("sub/") + '\0' + "100 0",
     XFER_FILE_ERROR, {"keep.txt"}, -1},
    {"an existing name is not overwritten", std::string("keep.txt") + '\0' + "100 0",
     XFER_COMPLETE, {"keep.txt", "keep.tx#"}, 100},
    {"a name with spaces is taken whole, its length after the NUL",
     std::string("report 100") + '\0' + "100 0", XFER_COMPLETE, {"keep.txt", "report 100"}, 100},
    {"a dot name is refused without the option", std::string(".bashrc") + '\0' + "100 0",
     XFER_FILE_ERROR, {"keep.txt"}, -1},
    {"a wildcard name is taken literally", std::string("*.txt") + '\0' + "100 0", XFER_COMPLETE,
     {"keep.txt", "*.txt"}, 100},
    {"a negative length reads as none: the block is written whole",
     std::string("neg") + '\0' + "-5 0", XFER_COMPLETE, {"keep.txt", "neg"}, 128},
    {"an oversized length does not add bytes", std::string("big") + '\0' + "99999999999 0",
     XFER_COMPLETE, {"keep.txt", "big"}, 128},
};

class HostileHeader : public ::testing::Test {
protected:
    ScratchDir root{"xr-hostile"};
    std::string in = root.file("in/");
    void SetUp() override {
        fs::create_directories(in);
        write_file(in + "keep.txt", "keep");
    }
    // Header, one data block, EOT, the empty header: what a sender would do.
    std::int32_t run(ScriptedEngine& rx, const Bytes& header_block) {
        rx.settle();
        rx.take();
        rx.feed(header_block);
        if (settle_to_end(rx) != XFER_RUNNING) return rx.status();
        rx.feed(make_block(1, padded(std::string(128, 'D'), 128), Check::CRC));
        rx.feed(EOT_TWICE);
        if (settle_to_end(rx) != XFER_RUNNING) return rx.status();
        rx.feed(empty_header());
        return settle_to_end(rx);
    }
    void expect_nothing_outside() {
        EXPECT_EQ(entries(root.path()), std::set<std::string>{"in"});
        EXPECT_EQ(read_file(in + "keep.txt"), "keep");
        EXPECT_FALSE(fs::exists("/abs/path"));
    }
};

TEST_F(HostileHeader, NamesAndLengthsFromTheLineStayInsideTheReceivingDirectory) {
    for (const HostileCase& c : kHostileCases) {
        SCOPED_TRACE(c.why);
        // A name the host cannot store (a wildcard on Windows) is refused
        // there: the Windows file tests hold that case.
        const std::string announced = c.fields.substr(0, c.fields.find('\0'));
        const std::size_t start = files::received_name_start(announced.data(), announced.size());
        if (c.status == XFER_COMPLETE && !files::host_name_allowed(announced.c_str() + start)) continue;
        for (const auto& e : fs::directory_iterator(in)) {
            if (e.path().filename() != "keep.txt") fs::remove_all(e.path());
        }
        ScriptedEngine rx(XFER_RECEIVE, XFER_PROTO_YMODEM, in);
        EXPECT_EQ(run(rx, header(c.fields)), c.status);
        EXPECT_EQ(entries(in), c.files);
        expect_nothing_outside();
        if (c.size >= 0) {
            for (const std::string& name : c.files) {
                if (name == "keep.txt") continue;
                EXPECT_EQ(static_cast<long>(fs::file_size(in + name)), c.size) << name;
            }
        }
        if (c.status == XFER_FILE_ERROR) {
            const Bytes line = rx.take();
            ASSERT_GE(line.size(), 2u);
            EXPECT_EQ(Bytes(line.end() - 2, line.end()), (Bytes{CAN, CAN}));
        }
    }
}

TEST_F(HostileHeader, OverlongNameIsStoredUnderAStandInThatFillsFileName) {
    ScriptedEngine rx(XFER_RECEIVE, XFER_PROTO_YMODEM, in);
    EXPECT_EQ(run(rx, header(LONG_NAME + '\0' + "100 0")), XFER_COMPLETE);
    const std::string stand_in = LONG_NAME.substr(0, 63 - in.size() - 2) + "~1";
    EXPECT_EQ(entries(in), (std::set<std::string>{"keep.txt", stand_in}));
    EXPECT_EQ(fs::file_size(in + stand_in), 100u);
    expect_nothing_outside();
}

TEST_F(HostileHeader, GarbageHeaderBlocksEndWithADocumentedStatusAndWriteOnlyInside) {
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        for (const auto& e : fs::directory_iterator(in)) {
            if (e.path().filename() != "keep.txt") fs::remove_all(e.path());
        }
        std::string garbage = pattern_bytes(256 + 128, seed).substr(256);
        if (garbage[0] == '\0') garbage[0] = 'g';
        ScriptedEngine rx(XFER_RECEIVE, XFER_PROTO_YMODEM, in);
        const std::int32_t status = run(rx, header(garbage));
        EXPECT_TRUE(status == XFER_COMPLETE || status == XFER_FILE_ERROR) << status;
        expect_nothing_outside();
        EXPECT_LE(entries(in).size(), 2u);
    }
}

TEST(BlockReceiverBatch, BatchIsCompleteEvenWhenTheFinalAckCannotBeSent) {
    ScratchDir dir("xr-hangup");
    ScriptedEngine rx(XFER_RECEIVE, XFER_PROTO_YMODEM_G, dir.path());
    rx.settle();
    ASSERT_EQ(rx.take(), Bytes{START_STREAM});
    rx.feed(header(std::string("f") + '\0' + "3 0"));
    rx.feed(make_block(1, padded("abc", 128), Check::CRC));
    rx.feed(EOT_TWICE);
    rx.settle();
    EXPECT_EQ(rx.take(), (Bytes{START_STREAM, NAK, ACK, START_STREAM}));
    // A sender that hangs up right after the empty header block.
    rx.feed(empty_header());
    zedive::test::fail_next(rx.port(), zedive::test::Call::WRITE, DL_EHUNGUP);
    EXPECT_EQ(rx.settle(), XFER_COMPLETE);
    EXPECT_EQ(read_file(dir.file("f")), "abc");
}

TEST(BlockReceiverBatch, DotNamesAreStoredWithTheOption) {
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed ? "with the option" : "without it");
        ScratchDir dir("xr-dot");
        ScriptedEngine rx(XFER_RECEIVE, XFER_PROTO_YMODEM, dir.path());
        if (allowed) rx.block().flags |= XF_DOT_NAMES;
        rx.settle();
        rx.take();
        rx.feed(header(std::string(".profile") + '\0' + "3 0"));
        rx.feed(make_block(1, padded("abc", 128), Check::CRC));
        rx.feed(EOT_TWICE);
        settle_to_end(rx);
        if (!allowed) {
            EXPECT_EQ(rx.status(), XFER_FILE_ERROR);
            EXPECT_EQ(rx.block().file_outcome, XF_OUTCOME_REFUSED);
            EXPECT_TRUE(entries(dir.path()).empty());
            continue;
        }
        rx.feed(empty_header());
        EXPECT_EQ(rx.settle(), XFER_COMPLETE);
        EXPECT_EQ(read_file(dir.file(".profile")), "abc");
    }
}

TEST(BlockReceiverBatch, HeaderThatGivesNoPathRefusesTheFileWithTwoCan) {
    ScriptedEngine rx(XFER_RECEIVE, XFER_PROTO_YMODEM, "");
    rx.settle();
    rx.take();
    rx.feed(header(std::string("/") + '\0' + "1 0"));
    EXPECT_EQ(settle_to_end(rx), XFER_FILE_ERROR);
    EXPECT_EQ(rx.take(), (Bytes{CAN, CAN}));
    EXPECT_EQ(rx.block().file_outcome, XF_OUTCOME_REFUSED);
    EXPECT_EQ(rx.block().link_error, 0);
}

}  // namespace
}  // namespace rurida::test
