// The block sender against a scripted receiver: the test answers with start
// characters, ACK and NAK and checks every byte the sender put on the line.
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "datalink/test_port.h"
#include "support/pair.h"
#include "xmodem/block_protocol.h"
#include "xmodem/script.h"

namespace rurida::test {
namespace {

using namespace rurida::xmodem;

constexpr std::int32_t TIMEOUT = 180;      // rx_timeout of the send defaults
constexpr std::int32_t TX_TIMEOUT = 90;    // tx_timeout of the send defaults
constexpr long long MTIME = 770473840;     // 1994-06-01 12:30:40 UTC
constexpr const char* MTIME_OCTAL = "5573077560";

// The blocks a correct sender puts on the line for `content`.
Bytes data_blocks_bytes(const std::string& content, std::size_t block, Check check,
                        std::size_t index) {
    return make_block(static_cast<std::uint8_t>(index + 1),
                      padded(content.substr(index * block, block), block), check);
}

class Sender : public ::testing::Test {
protected:
    ScratchDir dir{"xs"};
    std::string make(const std::string& name, std::size_t size) {
        const std::string content = pattern_bytes(size, static_cast<std::uint32_t>(size + 3));
        write_file(dir.file(name), content);
        EXPECT_TRUE(set_mtime(dir.file(name), MTIME));
        return content;
    }
};

TEST_F(Sender, RefusesAnUndefinedProtocolBeforeSendingAnything) {
    make("f.bin", 300);
    for (std::int32_t protocol : {8, 9, 255, -1}) {
        SCOPED_TRACE(protocol);
        ScriptedEngine tx(XFER_SEND, protocol, dir.file("f.bin"));
        tx.feed(START_CRC);
        EXPECT_EQ(tx.step(), XFER_GAVE_UP);
        EXPECT_EQ(tx.take(), Bytes{});
        EXPECT_EQ(tx.input_left(), 1u) << "the start character was not even read";
    }
}

TEST_F(Sender, WaitsRetryLimitTimeoutsForTheStartCharacter) {
    make("f.bin", 10);
    ScriptedEngine tx(XFER_SEND, XFER_PROTO_XMODEM_CRC, dir.file("f.bin"));
    tx.settle();
    for (int timeouts = 0; timeouts < 5; ++timeouts) {
        ASSERT_EQ(tx.status(), XFER_RUNNING);
        tx.advance(TIMEOUT - 1);
        tx.settle();
        EXPECT_EQ(tx.block().retry_count, timeouts) << "a tick before timeout " << timeouts + 1;
        tx.advance(1);
        tx.settle();
    }
    EXPECT_EQ(tx.status(), XFER_LINE_FAILURE);
    EXPECT_EQ(tx.take(), Bytes{});
}

TEST_F(Sender, UnexpectedBytesBeforeTheStartAreCountedAndPurged) {
    const std::string content = make("f.bin", 10);
    ScriptedEngine tx(XFER_SEND, XFER_PROTO_XMODEM_CRC, dir.file("f.bin"));
    tx.settle();
    tx.feed(to_bytes("xyz"));
    tx.settle();
    EXPECT_EQ(tx.block().retry_count, 1) << "the rest of the noise is purged with the first byte";
    EXPECT_EQ(tx.input_left(), 0u);
    tx.feed(START_CRC);
    tx.settle();
    EXPECT_EQ(tx.take(), data_blocks_bytes(content, 128, Check::CRC, 0));
}

struct BlockCase {
    const char* why;
    std::int32_t protocol;
    std::uint8_t start;
    std::size_t size;
    Check check;
    std::size_t block;
};
const BlockCase kBlockCases[] = {
    {"300 bytes with CRC: the last block is 44 bytes and 84 zeros", XFER_PROTO_XMODEM_CRC,
     START_CRC, 300, Check::CRC, 128},
    {"NAK as start: checksum", XFER_PROTO_XMODEM_CRC, NAK, 300, Check::SUM, 128},
    {"1K, an exact multiple: no block of fill bytes", XFER_PROTO_XMODEM_1K, START_CRC, 2048,
     Check::CRC, 1024},
    {"number 2 sends like 1", XFER_PROTO_XMODEM_1K_2, START_CRC, 1025, Check::CRC, 1024},
    {"the start character decides the check, not the number", XFER_PROTO_XMODEM, START_CRC, 129,
     Check::CRC, 128},
    {"an empty file: EOT at once", XFER_PROTO_XMODEM, NAK, 0, Check::SUM, 128},
    {"a file of one byte", XFER_PROTO_XMODEM, NAK, 1, Check::SUM, 128},
};

TEST_F(Sender, SendsEachBlockAfterTheAckOfTheLastThenEot) {
    for (const BlockCase& c : kBlockCases) {
        SCOPED_TRACE(c.why);
        const std::string content = make("f.bin", c.size);
        ScriptedEngine tx(XFER_SEND, c.protocol, dir.file("f.bin"));
        tx.settle();
        tx.feed(c.start);
        const std::size_t blocks = (c.size + c.block - 1) / c.block;
        for (std::size_t i = 0; i < blocks; ++i) {
            tx.settle();
            ASSERT_EQ(tx.take(), data_blocks_bytes(content, c.block, c.check, i)) << "block " << i + 1;
            tx.feed(ACK);
        }
        tx.settle();
        EXPECT_EQ(tx.take(), Bytes{EOT});
        EXPECT_EQ(tx.block().byte_count, static_cast<std::int32_t>(c.size));
        EXPECT_NE(tx.block().flags & XF_FILE_DONE, 0u);
        EXPECT_EQ(tx.block().file_handle, -1) << "closed at EOT";
        tx.feed(ACK);
        EXPECT_EQ(tx.settle(), XFER_COMPLETE);
    }
}

TEST_F(Sender, NakAndTimeoutResendTheSameBlock) {
    const std::string content = make("f.bin", 300);
    ScriptedEngine tx(XFER_SEND, XFER_PROTO_XMODEM_CRC, dir.file("f.bin"));
    tx.settle();  // the first step purges the line
    tx.feed(START_CRC);
    tx.settle();
    const Bytes first = data_blocks_bytes(content, 128, Check::CRC, 0);
    ASSERT_EQ(tx.take(), first);
    tx.feed(NAK);
    tx.settle();
    EXPECT_EQ(tx.take(), first) << "after NAK";
    tx.advance(TIMEOUT - 1);
    tx.settle();
    EXPECT_EQ(tx.take(), Bytes{}) << "a tick before the reply timeout";
    tx.advance(1);
    tx.settle();
    EXPECT_EQ(tx.take(), first) << "after the reply timeout";
    tx.feed(to_bytes("?\x18"));  // neither ACK nor NAK: passed over, CAN included
    tx.settle();
    EXPECT_EQ(tx.take(), Bytes{});
    tx.feed(ACK);
    tx.settle();
    EXPECT_EQ(tx.take(), data_blocks_bytes(content, 128, Check::CRC, 1));
    EXPECT_EQ(tx.block().error_count, 2);
}

// What follows an answer goes out in the step that reads it, without a tick
// passing: the receiver is waiting for it. Each step of a case is one answer
// and everything the sender wrote in that single step.
struct TurnCase {
    const char* why;
    std::int32_t protocol;
    std::size_t size;
    std::size_t block;
    std::vector<std::pair<std::uint8_t, std::string>> turns;  // answer, what follows: "b<n>" block n, "eot"
};
const TurnCase kTurnCases[] = {
    {"XMODEM-CRC, three blocks", XFER_PROTO_XMODEM_CRC, 300, 128,
     {{NAK, "b1"}, {ACK, "b2"}, {ACK, "b3"}, {NAK, "b3"}, {ACK, "eot"}, {NAK, "eot"}}},
    {"XMODEM-1K, two blocks", XFER_PROTO_XMODEM_1K, 1500, 1024, {{ACK, "b2"}, {ACK, "eot"}}},
    {"YMODEM: the go-ahead after the header block", XFER_PROTO_YMODEM, 1500, 1024,
     {{ACK, ""}, {START_CRC, "b1"}, {ACK, "b2"}, {ACK, "eot"}}},
};

TEST_F(Sender, TheStepThatReadsTheAnswerSendsWhatFollows) {
    for (const TurnCase& c : kTurnCases) {
        SCOPED_TRACE(c.why);
        const std::string content = make("f.bin", c.size);
        ScriptedEngine tx(XFER_SEND, c.protocol, dir.file("f.bin"));
        tx.settle();  // the first step purges the line
        tx.feed(START_CRC);
        tx.settle();
        ASSERT_FALSE(tx.take().empty()) << "the first block";
        for (std::size_t i = 0; i < c.turns.size(); ++i) {
            const auto& [answer, follows] = c.turns[i];
            SCOPED_TRACE("turn " + std::to_string(i + 1) + ": " + follows);
            Bytes want;
            if (follows == "eot") {
                want = {EOT};
            } else if (!follows.empty()) {
                want = data_blocks_bytes(content, c.block, Check::CRC, std::stoul(follows.substr(1)) - 1);
            }
            tx.feed(answer);
            ASSERT_EQ(tx.step(), XFER_RUNNING);
            ASSERT_EQ(printable(tx.take()), printable(want));
        }
        tx.feed(ACK);
        EXPECT_EQ(tx.settle(), c.protocol == XFER_PROTO_YMODEM ? XFER_RUNNING : XFER_COMPLETE);
    }
}

// Replies to one block, 'n' NAK and 't' the reply timeout running out, 'a'
// the ACK that moves on to the next block. Each but the last sends the block
// again; after the last the sender ends with nothing more on the line. A
// receiver that NAKs is there: it is given as many resends as its own
// budget lets it ask for (twenty), silence ends after retry_limit resends.
struct ReplyRunCase {
    const char* why;
    std::string replies;
};
const ReplyRunCase kReplyRunCases[] = {
    {"silence: four resends, the fifth timeout ends", "ttttt"},
    {"NAKs: twenty resends, the twenty-first NAK ends", std::string(21, 'n')},
    {"NAKs do not use up the timeouts", std::string(20, 'n') + "ttttt"},
    {"timeouts do not use up the NAKs", "tttt" + std::string(21, 'n')},
    {"an ACK gives the next block the whole budget", std::string(20, 'n') + "a" + std::string(21, 'n')},
};

TEST_F(Sender, ResendsEndWhenTheirBudgetIsSpent) {
    const std::string content = make("f.bin", 300);
    for (const ReplyRunCase& c : kReplyRunCases) {
        SCOPED_TRACE(c.why);
        ScriptedEngine tx(XFER_SEND, XFER_PROTO_XMODEM_CRC, dir.file("f.bin"));
        tx.settle();
        tx.feed(START_CRC);
        tx.settle();
        std::size_t block = 0;
        ASSERT_EQ(tx.take(), data_blocks_bytes(content, 128, Check::CRC, block));
        int errors = 0;
        for (std::size_t i = 0; i < c.replies.size(); ++i) {
            SCOPED_TRACE("reply " + std::to_string(i + 1));
            const char r = c.replies[i];
            if (r == 't') {
                tx.advance(TIMEOUT);
            } else {
                tx.feed(r == 'n' ? NAK : ACK);
            }
            if (r == 'a') {
                ++block;
            } else {
                ++errors;
            }
            tx.settle();
            if (i + 1 == c.replies.size()) break;
            ASSERT_EQ(tx.status(), XFER_RUNNING);
            ASSERT_EQ(tx.take(), data_blocks_bytes(content, 128, Check::CRC, block));
        }
        EXPECT_EQ(tx.status(), XFER_LINE_FAILURE);
        EXPECT_EQ(tx.take(), Bytes{}) << "nothing is sent when the resends run out";
        EXPECT_EQ(tx.block().error_count, errors);
        EXPECT_EQ(tx.block().file_handle, -1);
    }
}

struct CancelCase {
    const char* why;
    Bytes reply;
    bool cancelled;  // otherwise the block goes again
};
const CancelCase kCancelCases[] = {
    {"two CAN in a row: the receiver cancelled", {CAN, CAN}, true},
    {"noise between two CAN", {CAN, '~', CAN, NAK}, false},
    {"a CAN, then NAK", {CAN, NAK}, false},
};

// After a block or EOT a receiver's cancel ends the send at once, where
// resends would keep a receiver that is gone waiting out its timeouts.
TEST_F(Sender, TwoCanInReplyToABlockOrEotEndTheSend) {
    const std::string content = make("f.bin", 200);
    for (const bool at_eot : {false, true}) {
        for (const CancelCase& c : kCancelCases) {
            SCOPED_TRACE(std::string(c.why) + (at_eot ? ", after EOT" : ", after a block"));
            ScriptedEngine tx(XFER_SEND, XFER_PROTO_XMODEM_CRC, dir.file("f.bin"));
            tx.settle();
            tx.feed(START_CRC);
            tx.settle();
            Bytes last = tx.take();
            if (at_eot) {
                for (int n = 0; n < 2; ++n) {
                    tx.feed(ACK);
                    tx.settle();
                    last = tx.take();
                }
                ASSERT_EQ(last, Bytes{EOT});
            }
            tx.feed(c.reply);
            tx.settle();
            if (c.cancelled) {
                EXPECT_EQ(tx.status(), XFER_CANCELLED);
                EXPECT_EQ(tx.take(), Bytes{});
                EXPECT_EQ(tx.block().file_handle, -1);
            } else {
                EXPECT_EQ(tx.status(), XFER_RUNNING);
                EXPECT_EQ(tx.take(), last) << "sent again";
            }
        }
    }
}

TEST_F(Sender, NakAfterEotSendsEotAgain) {
    make("f.bin", 0);
    ScriptedEngine tx(XFER_SEND, XFER_PROTO_XMODEM_CRC, dir.file("f.bin"));
    tx.settle();  // the first step purges the line
    tx.feed(START_CRC);
    tx.settle();
    ASSERT_EQ(tx.take(), Bytes{EOT});
    tx.feed(NAK);
    tx.settle();
    EXPECT_EQ(tx.take(), Bytes{EOT});
    tx.feed(ACK);
    EXPECT_EQ(tx.settle(), XFER_COMPLETE);
}

TEST_F(Sender, StreamingSendsBlocksWithoutWaitingAndANakCancels) {
    const std::string content = make("f.bin", 3000);
    {
        ScriptedEngine tx(XFER_SEND, XFER_PROTO_XMODEM_1K_G, dir.file("f.bin"));
        tx.settle();  // the first step purges the line
        tx.feed(START_STREAM);
        tx.settle();
        Bytes expected;
        for (std::size_t i = 0; i < 3; ++i) {
            const Bytes block = data_blocks_bytes(content, 1024, Check::CRC, i);
            expected.insert(expected.end(), block.begin(), block.end());
        }
        expected.push_back(EOT);
        EXPECT_EQ(tx.take(), expected);
        EXPECT_EQ(tx.status(), XFER_RUNNING) << "EOT is still acknowledged";
        tx.feed(ACK);
        EXPECT_EQ(tx.settle(), XFER_COMPLETE);
    }
    {
        ScriptedEngine tx(XFER_SEND, XFER_PROTO_XMODEM_1K_G, dir.file("f.bin"));
        tx.settle();  // the first step purges the line
        tx.feed(Bytes{START_STREAM, NAK});
        EXPECT_EQ(tx.settle(), XFER_GAVE_UP);
        Bytes expected = data_blocks_bytes(content, 1024, Check::CRC, 0);
        expected.push_back(CAN);
        expected.push_back(CAN);
        EXPECT_EQ(tx.take(), expected);
    }
}

// --- batches --------------------------------------------------------------------------

Bytes header_for(const std::string& name, std::size_t size, Check check) {
    const std::string fields = name + '\0' + std::to_string(size) + ' ' + MTIME_OCTAL;
    return make_block(0, padded(fields, 1024), check);
}

enum class Then { DATA, RESEND, WAIT, CANCEL };
struct ReplyCase {
    const char* why;
    std::int32_t protocol;
    std::uint8_t start;
    Bytes reply;
    Then then;  // data follows, the header again, nothing yet, or two CAN and status 3
};
const ReplyCase kReplyCases[] = {
    {"ACK, then C", XFER_PROTO_YMODEM, START_CRC, {ACK, START_CRC}, Then::DATA},
    {"C alone", XFER_PROTO_YMODEM, START_CRC, {START_CRC}, Then::DATA},
    {"NAK: the header again", XFER_PROTO_YMODEM, START_CRC, {NAK}, Then::RESEND},
    {"noise is passed over", XFER_PROTO_YMODEM, START_CRC, {'~'}, Then::WAIT},
    {"CAN cancels", XFER_PROTO_YMODEM, START_CRC, {CAN}, Then::CANCEL},
    {"streaming: G alone", XFER_PROTO_YMODEM_G, START_STREAM, {START_STREAM}, Then::DATA},
    {"streaming, NAK: the header again", XFER_PROTO_YMODEM_G, START_STREAM, {NAK}, Then::RESEND},
    {"streaming: ACK cancels", XFER_PROTO_YMODEM_G, START_STREAM, {ACK}, Then::CANCEL},
};

TEST_F(Sender, HeaderBlockCarriesNameLengthAndTimeAndAwaitsTheGoAhead) {
    const std::string content = make("report.txt", 1000);
    for (const ReplyCase& c : kReplyCases) {
        SCOPED_TRACE(c.why);
        ScriptedEngine tx(XFER_SEND, c.protocol, dir.file("*.txt"));
        tx.settle();  // the first step purges the line
        tx.feed(c.start);
        tx.settle();
        ASSERT_EQ(tx.take(), header_for("report.txt", 1000, Check::CRC));
        tx.feed(c.reply);
        tx.settle();
        switch (c.then) {
        case Then::DATA: {
            EXPECT_EQ(tx.status(), XFER_RUNNING);
            Bytes block = tx.take();
            if (c.start == START_STREAM) block.resize(1029);
            EXPECT_EQ(block, data_blocks_bytes(content, 1024, Check::CRC, 0));
            break;
        }
        case Then::RESEND:
            EXPECT_EQ(tx.status(), XFER_RUNNING);
            EXPECT_EQ(tx.take(), header_for("report.txt", 1000, Check::CRC));
            EXPECT_EQ(tx.block().error_count, 1);
            break;
        case Then::WAIT:
            EXPECT_EQ(tx.status(), XFER_RUNNING);
            EXPECT_EQ(tx.take(), Bytes{});
            tx.advance(TIMEOUT);
            tx.settle();
            EXPECT_EQ(tx.take(), header_for("report.txt", 1000, Check::CRC)) << "after the reply timeout";
            break;
        case Then::CANCEL:
            EXPECT_EQ(tx.status(), XFER_GAVE_UP);
            EXPECT_EQ(tx.take(), (Bytes{CAN, CAN}));
            EXPECT_EQ(tx.block().file_handle, -1);
            break;
        }
    }
}

TEST_F(Sender, BatchSendsEveryFileAfterItsOwnStartCharacterThenTheEmptyHeader) {
    const std::string a = make("a.bin", 100);
    const std::string b = make("b.bin", 1500);
    ScriptedEngine tx(XFER_SEND, XFER_PROTO_YMODEM, dir.file("*.bin"));
    tx.settle();  // the first step purges the line
    // The first file is asked for with C, the second with NAK: each start
    // character sets the check of its own file.
    const std::uint8_t starts[] = {START_CRC, NAK};
    std::set<std::string> sent;
    for (std::uint8_t start : starts) {
        const Check check = start == NAK ? Check::SUM : Check::CRC;
        tx.feed(start);
        tx.settle();
        const Bytes head = tx.take();
        const std::string name = head.size() > 3 ? std::string(reinterpret_cast<const char*>(&head[3])) : "";
        ASSERT_TRUE(name == "a.bin" || name == "b.bin") << printable(head);
        const std::string& content = name == "a.bin" ? a : b;
        EXPECT_EQ(head, header_for(name, content.size(), check));
        tx.feed(Bytes{ACK, START_CRC});
        for (std::size_t i = 0; i * 1024 < content.size(); ++i) {
            tx.settle();
            EXPECT_EQ(tx.take(), data_blocks_bytes(content, 1024, check, i));
            tx.feed(ACK);
        }
        tx.settle();
        EXPECT_EQ(tx.take(), Bytes{EOT});
        tx.feed(ACK);
        tx.settle();
        EXPECT_EQ(tx.block().file_outcome, XF_OUTCOME_DONE) << name;
        sent.insert(name);
    }
    EXPECT_EQ(sent.size(), 2u);
    tx.feed(START_CRC);
    tx.settle();
    EXPECT_EQ(tx.take(), make_block(0, Bytes(1024, 0), Check::CRC));
    EXPECT_EQ(tx.status(), XFER_RUNNING) << "the empty header's ACK is awaited";
    tx.feed(ACK);
    EXPECT_EQ(tx.settle(), XFER_COMPLETE);
}

// The empty header block is a block like the others: resent on NAK or
// silence until its ACK, within the retry limit.
TEST_F(Sender, EmptyHeaderBlockIsResentUntilItsAck) {
    const Bytes empty = make_block(0, Bytes(1024, 0), Check::CRC);
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "acknowledged at last" : "never acknowledged");
        ScriptedEngine tx(XFER_SEND, XFER_PROTO_YMODEM, dir.file("*.none"));
        tx.settle();
        tx.feed(START_CRC);
        tx.settle();
        ASSERT_EQ(tx.take(), empty);
        tx.feed(NAK);
        tx.settle();
        EXPECT_EQ(tx.take(), empty) << "after NAK";
        tx.advance(TIMEOUT - 1);
        tx.settle();
        EXPECT_EQ(tx.take(), Bytes{}) << "a tick before the reply timeout";
        tx.advance(1);
        tx.settle();
        EXPECT_EQ(tx.take(), empty) << "after the reply timeout";
        EXPECT_EQ(tx.status(), XFER_RUNNING);
        if (answered) {
            tx.feed(ACK);
            EXPECT_EQ(tx.settle(), XFER_COMPLETE);
            continue;
        }
        for (int timeout = 0; timeout < 3; ++timeout) {
            tx.advance(TIMEOUT);
            tx.settle();
            EXPECT_EQ(tx.take(), empty);
        }
        tx.advance(TIMEOUT);
        // Every file had its EOT acknowledged: a receiver that went away
        // without the end of the batch has lost nothing.
        EXPECT_EQ(tx.settle(), XFER_COMPLETE);
        EXPECT_EQ(tx.take(), Bytes{});
        EXPECT_EQ(tx.block().error_count, 6);
    }
}

struct ShrinkCase {
    const char* why;
    std::int32_t protocol;
    std::size_t size;     // found and announced
    std::size_t left;     // what the file holds when its data is read
    std::uint8_t outcome;
    std::int32_t status;  // at the end of the transfer
};
const ShrinkCase kShrinkCases[] = {
    {"batch, 3000 announced, 1000 left", XFER_PROTO_YMODEM, 3000, 1000, XF_OUTCOME_SHORT, XFER_FILE_ERROR},
    {"batch, emptied", XFER_PROTO_YMODEM, 3000, 0, XF_OUTCOME_SHORT, XFER_FILE_ERROR},
    {"batch, whole", XFER_PROTO_YMODEM, 3000, 3000, XF_OUTCOME_DONE, XFER_COMPLETE},
    // The first block is read as the start character arrives, and with it
    // what the file handle reads ahead: the file shrinks behind that.
    {"single file, 40000 found, 20000 left", XFER_PROTO_XMODEM_1K, 40000, 20000, XF_OUTCOME_SHORT,
     XFER_FILE_ERROR},
    {"single file, whole", XFER_PROTO_XMODEM_1K, 40000, 40000, XF_OUTCOME_DONE, XFER_COMPLETE},
};

// A file that shrinks while it is sent is not delivered: its outcome says
// so when its EOT is acknowledged, and the transfer ends with status 2.
TEST_F(Sender, FileThatShrinksWhileSentIsShort) {
    if (rurida::test::host_enforces_sharing()) {
        GTEST_SKIP() << "the sender's deny-write open keeps the file whole on this host";
    }
    for (const ShrinkCase& c : kShrinkCases) {
        SCOPED_TRACE(c.why);
        make("f.bin", c.size);
        ScriptedEngine tx(XFER_SEND, c.protocol, dir.file("f.bin"));
        tx.settle();
        tx.feed(START_CRC);
        tx.settle();
        std::error_code shrunk;
        std::filesystem::resize_file(dir.file("f.bin"), c.left, shrunk);
        ASSERT_FALSE(shrunk) << shrunk.message();
        const bool batch = c.protocol == XFER_PROTO_YMODEM;
        Bytes out = tx.take();
        if (batch) {
            ASSERT_EQ(out, header_for("f.bin", c.size, Check::CRC));
            tx.feed(Bytes{ACK, START_CRC});
            tx.settle();
            out = tx.take();
        }
        for (int blocks = 0; blocks < 100 && out != Bytes{EOT}; ++blocks) {
            ASSERT_EQ(out.size(), 1029u);
            tx.feed(ACK);
            tx.settle();
            out = tx.take();
        }
        ASSERT_EQ(out, Bytes{EOT});
        EXPECT_EQ(tx.block().byte_count, static_cast<std::int32_t>(c.left));
        EXPECT_EQ(tx.block().file_outcome, XF_OUTCOME_NONE) << "not before the EOT is acknowledged";
        tx.feed(ACK);
        for (int i = 0; i < 10 && tx.block().file_outcome == XF_OUTCOME_NONE; ++i) tx.step();
        EXPECT_EQ(tx.block().file_outcome, c.outcome);
        if (batch) {
            tx.feed(START_CRC);
            tx.settle();
            EXPECT_EQ(tx.take(), make_block(0, Bytes(1024, 0), Check::CRC));
            tx.feed(ACK);
        }
        EXPECT_EQ(tx.settle(), c.status);
    }
}

TEST_F(Sender, StartCharacterArrivingWithTheAckOfEotIsAnsweredAtOnce) {
    make("a.bin", 100);
    make("b.bin", 200);
    ScriptedEngine tx(XFER_SEND, XFER_PROTO_YMODEM, dir.file("*.bin"));
    tx.settle();  // the first step purges the line
    tx.feed(START_CRC);
    tx.settle();
    const Bytes first = tx.take();
    ASSERT_EQ(first.size(), 1029u);
    tx.feed(Bytes{ACK, START_CRC});
    tx.settle();
    ASSERT_EQ(tx.take().size(), 1029u) << "the data block";
    tx.feed(ACK);
    tx.settle();
    ASSERT_EQ(tx.take(), Bytes{EOT});
    // ACK and the next start character in one read; the clock does not move.
    tx.feed(Bytes{ACK, START_CRC});
    tx.settle();
    const Bytes second = tx.take();
    ASSERT_EQ(second.size(), 1029u) << "the next header block follows without a timeout";
    EXPECT_EQ(second[0], 0x02);
    EXPECT_EQ(second[1], 0);
    EXPECT_STRNE(reinterpret_cast<const char*>(&second[3]), reinterpret_cast<const char*>(&first[3]));
}

// A receiver that started first (a boot loader asking every few seconds) or
// at the same moment has asked before the sender looks. Its request is the
// last byte waiting: answered at once, no tick passing, and the bytes before
// it (older requests, noise) are dropped, so a batch sender answers one "C"
// with one header block. A request followed by other bytes is not the
// receiver's last word: dropped too, and the next request is awaited.
struct WaitingStartCase {
    const char* why;
    std::int32_t protocol;
    bool before_first_step;  // else fed after the start, in one read
    Bytes waiting;
    Bytes first;  // what goes out before any time passes
};

TEST_F(Sender, StartCharacterWaitingAtTheStartIsAnsweredAtOnce) {
    const std::string content = make("f.bin", 10);
    const Bytes crc_block = data_blocks_bytes(content, 128, Check::CRC, 0);
    Bytes streamed = data_blocks_bytes(content, 1024, Check::CRC, 0);
    streamed.push_back(EOT);
    const WaitingStartCase cases[] = {
        {"C before the first step: the first block", XFER_PROTO_XMODEM_CRC, true, {START_CRC}, crc_block},
        {"NAK: the first block with the checksum", XFER_PROTO_XMODEM_CRC, true, {NAK},
         data_blocks_bytes(content, 128, Check::SUM, 0)},
        {"G: streamed, EOT follows the block", XFER_PROTO_XMODEM_1K_G, true, {START_STREAM}, streamed},
        {"C asked three times: one header block, not the data after it", XFER_PROTO_YMODEM, true,
         {START_CRC, START_CRC, START_CRC}, header_for("f.bin", 10, Check::CRC)},
        {"noise, then C", XFER_PROTO_XMODEM_CRC, true, to_bytes("\r\nC"), crc_block},
        {"C, then noise: nothing yet", XFER_PROTO_XMODEM_CRC, true, to_bytes("Cx"), {}},
        {"after the start, noise and C in one read", XFER_PROTO_XMODEM_CRC, false, to_bytes("xyC"), crc_block},
    };
    for (const WaitingStartCase& c : cases) {
        SCOPED_TRACE(c.why);
        ScriptedEngine tx(XFER_SEND, c.protocol, dir.file("f.bin"));
        if (!c.before_first_step) tx.settle();
        tx.feed(c.waiting);
        tx.settle();
        EXPECT_EQ(tx.status(), XFER_RUNNING);
        EXPECT_EQ(printable(tx.take()), printable(c.first));
        EXPECT_EQ(tx.input_left(), 0u);
        if (c.first.empty()) {
            tx.feed(START_CRC);
            tx.settle();
            EXPECT_EQ(printable(tx.take()), printable(crc_block)) << "the next request is answered";
        }
    }
}

TEST_F(Sender, PatternMatchingNothing) {
    {
        ScriptedEngine tx(XFER_SEND, XFER_PROTO_YMODEM, dir.file("*.none"));
        tx.settle();  // the first step purges the line
        tx.feed(START_CRC);
        tx.settle();
        const Bytes empty = make_block(0, Bytes(1024, 0), Check::CRC);
        EXPECT_EQ(tx.take(), empty) << "a batch of nothing is the empty header alone";
        tx.feed(ACK);
        EXPECT_EQ(tx.settle(), XFER_COMPLETE);
        EXPECT_EQ(empty[1027], 0);
        EXPECT_EQ(empty[1028], 0);
    }
    {
        ScriptedEngine tx(XFER_SEND, XFER_PROTO_XMODEM_CRC, dir.file("*.none"));
        tx.settle();  // the first step purges the line
        tx.feed(START_CRC);
        EXPECT_EQ(tx.settle(), XFER_FILE_ERROR) << "no file to read after the start character";
        EXPECT_EQ(tx.block().state, TX_READ) << state_name(tx.block().state);
        EXPECT_EQ(tx.take(), Bytes{});
    }
}

TEST_F(Sender, BlockBytesWaitForRoomAndComeOutTheSame) {
    const std::string content = make("f.bin", 300);
    ScriptedEngine tx(XFER_SEND, XFER_PROTO_XMODEM_CRC, dir.file("f.bin"));
    tx.settle();  // the first step purges the line
    tx.feed(START_CRC);
    Bytes line;
    // Five bytes of room at a time: many small batches.
    for (int i = 0; i < 2000 && line.size() < 133; ++i) {
        zedive::test::set_room(tx.port(), 5);
        tx.step();
        const Bytes out = zedive::test::take_written(tx.port());
        line.insert(line.end(), out.begin(), out.end());
        ASSERT_EQ(tx.status(), XFER_RUNNING);
    }
    EXPECT_EQ(line, data_blocks_bytes(content, 128, Check::CRC, 0));
    tx.feed(ACK);
    zedive::test::set_room(tx.port(), 0);
    tx.settle();
    EXPECT_EQ(zedive::test::take_written(tx.port()), Bytes{});
    // No room at all: the byte waits while the transmit timer runs.
    tx.advance(TX_TIMEOUT - 1);
    tx.settle();
    EXPECT_EQ(tx.status(), XFER_RUNNING);
    tx.advance(1);
    EXPECT_EQ(tx.settle(), XFER_LINE_FAILURE);
    EXPECT_EQ(tx.block().file_handle, -1);
}

struct RoomCase {
    const char* why;
    std::int32_t protocol;
    std::uint8_t start;
    Check check;
    std::size_t block;
    std::uint32_t room;  // the port's room before every step
};
const RoomCase kRoomCases[] = {
    {"1K with CRC and room to spare: the whole block in one step", XFER_PROTO_XMODEM_1K, START_CRC,
     Check::CRC, 1024, 4096},
    {"1K with the checksum, room 7: writes end inside the data", XFER_PROTO_XMODEM_1K, NAK, Check::SUM,
     1024, 7},
    {"1K with CRC, room 1028: the last CRC byte waits for the next step", XFER_PROTO_XMODEM_1K, START_CRC,
     Check::CRC, 1024, 1028},
    {"1K with CRC, room 49: the CRC bytes straddle two writes", XFER_PROTO_XMODEM_1K, START_CRC, Check::CRC,
     1024, 49},
    {"128 with CRC, room 1: a byte a step", XFER_PROTO_XMODEM_CRC, START_CRC, Check::CRC, 128, 1},
    {"128 with the checksum, room 2: the head splits", XFER_PROTO_XMODEM, NAK, Check::SUM, 128, 2},
};

TEST_F(Sender, AStepWritesAsMuchOfTheBlockAsTheRoomTakesInOneWrite) {
    for (const RoomCase& c : kRoomCases) {
        SCOPED_TRACE(c.why);
        const std::string content = make("f.bin", c.block - 5);
        ScriptedEngine tx(XFER_SEND, c.protocol, dir.file("f.bin"));
        tx.settle();  // the first step purges the line
        tx.feed(c.start);
        const Bytes want = data_blocks_bytes(content, c.block, c.check, 0);
        Bytes line;
        int steps_writing = 0;
        for (int i = 0; i < 20000 && line.size() < want.size(); ++i) {
            zedive::test::set_room(tx.port(), c.room);
            zedive::test::reset_counts(tx.port());
            tx.step();
            ASSERT_EQ(tx.status(), XFER_RUNNING);
            const Bytes out = zedive::test::take_written(tx.port());
            if (out.empty()) continue;
            ++steps_writing;
            EXPECT_EQ(zedive::test::counts(tx.port()).writes, 1) << "block bytes at " << line.size();
            const std::size_t left = want.size() - line.size();
            ASSERT_EQ(out.size(), std::min<std::size_t>(c.room, left)) << "block bytes at " << line.size();
            line.insert(line.end(), out.begin(), out.end());
        }
        EXPECT_EQ(line, want);
        EXPECT_EQ(steps_writing, static_cast<int>((want.size() + c.room - 1) / c.room));
        EXPECT_EQ(tx.block().state, TX_AWAIT_REPLY) << state_name(tx.block().state);
        zedive::test::set_room(tx.port(), 4096);
        tx.feed(ACK);
        tx.settle();
        EXPECT_EQ(tx.take(), Bytes{EOT});
    }
}

}  // namespace
}  // namespace rurida::test
