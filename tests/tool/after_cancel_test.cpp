// rurida term after the user cancels a receive: the sender's late blocks
// (or a ZMODEM sender's stream) stay off the screen, the text around them
// reaches it, and the cancel goes out again only to a sender that is still
// sending or waiting.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/rurida/after_cancel.cpp"
#include "tool/block_bytes.h"

namespace rurida::test {
namespace {

using tool::AfterCancel;

// A block whose data would leave a terminal inside an unfinished string
// sequence, swallowing what follows.
std::string block(std::uint8_t number, std::size_t size, BlockCheck check) {
    std::string data(size, 'x');
    data[7] = '\x1b';
    data[8] = 'P';
    return block_bytes(number, data, check);
}

const std::string kPrompt = "SB=128\r\nremote$ ";
const std::string kSendersCancel = std::string(10, '\x18') + std::string(10, '\b');

struct Read {
    std::int64_t at_ms;
    std::string bytes;
};

// Feeds the reads at their times (the cancel went out at 0), releasing held
// bytes between them as the session does when the line is quiet.
std::string screen_of(AfterCancel& a, const std::vector<Read>& reads) {
    std::string shown;
    for (const Read& r : reads) {
        shown += a.release_if_quiet(r.at_ms);
        shown += a.feed(reinterpret_cast<const std::uint8_t*>(r.bytes.data()), r.bytes.size(), r.at_ms);
    }
    return shown;
}

std::vector<Read> one_byte_each(const std::string& bytes, std::int64_t at_ms) {
    std::vector<Read> reads;
    for (const char c : bytes) reads.push_back({at_ms, std::string(1, c)});
    return reads;
}

struct ScreenCase {
    const char* why;
    std::int32_t protocol;
    std::vector<Read> reads;
    std::string shown;
};

TEST(AfterCancel, LateBlocksStayOffTheScreenAndTheTextAroundThemReachesIt) {
    const std::string b128 = block(7, 128, BlockCheck::crc);
    const std::string b1k = block(8, 1024, BlockCheck::crc);
    const ScreenCase cases[] = {
        {"a 128-byte block, then the shell", XFER_PROTO_YMODEM, {{2, b128}, {5, kPrompt}}, kPrompt},
        {"a 1024-byte block and the shell in one read", XFER_PROTO_YMODEM, {{2, b1k + kPrompt}}, kPrompt},
        {"blocks back to back (streaming)", XFER_PROTO_YMODEM_G, {{1, b1k + b1k}, {2, b1k + kPrompt}}, kPrompt},
        {"the tail of a block before the sender's own cancel", XFER_PROTO_YMODEM,
         {{1, "tail"}, {3, kSendersCancel + kPrompt}}, "tail" + kPrompt},
        {"the checksum's one byte (XMODEM)", XFER_PROTO_XMODEM, {{2, block(3, 128, BlockCheck::sum) + kPrompt}}, kPrompt},
        {"a checksum after an XMODEM receiver asked for CRC in vain", XFER_PROTO_XMODEM_CRC,
         {{2, block(3, 128, BlockCheck::sum) + kPrompt}}, kPrompt},
        {"a CRC where it may be either", XFER_PROTO_XMODEM_1K, {{2, b1k + kPrompt}}, kPrompt},
        {"EOT, then the shell", XFER_PROTO_YMODEM, {{4, "\x04"}, {6, kPrompt}}, kPrompt},
        {"SOH and STX that begin no header are text", XFER_PROTO_YMODEM, {{1, "a\x01\x02\x01z\x01\x05\xfb"}},
         "a\x01\x02\x01z\x01\x05\xfb"},
        {"a block whose bytes stop is over after a second's quiet", XFER_PROTO_YMODEM,
         {{1, b1k.substr(0, 300)}, {1 + AfterCancel::kBrokenBlockMs, kPrompt}}, kPrompt},
        {"the watch ends after 15 quiet seconds: bytes pass as they are", XFER_PROTO_YMODEM,
         {{AfterCancel::kWatchMs, b128}}, b128},
        {"a lone CAN is text: sz's first header, its ZDLE split off, for the autostart", XFER_PROTO_YMODEM,
         {{1, "rz\r**\x18"}, {2, "B00000000000000\r\x8a\x11"}}, "rz\r**\x18" "B00000000000000\r\x8a\x11"},
        {"after the sender's cancel, bytes pass as they are", XFER_PROTO_YMODEM,
         {{1, kSendersCancel}, {2, "a"}, {3, b128}}, "a" + b128},
    };
    for (const ScreenCase& c : cases) {
        AfterCancel a(c.protocol, 0);
        EXPECT_EQ(screen_of(a, c.reads), c.shown) << c.why;
    }
    // Every split of the reads gives the same screen.
    AfterCancel a(XFER_PROTO_YMODEM, 0);
    EXPECT_EQ(screen_of(a, one_byte_each("ab" + b128 + b1k + kPrompt, 3)), "ab" + kPrompt);
}

TEST(AfterCancel, ABytePerhapsBeginningABlockWaitsForTheNextOrForQuiet) {
    AfterCancel a(XFER_PROTO_YMODEM, 0);
    EXPECT_EQ(screen_of(a, {{10, "ok\x01"}}), "ok");
    EXPECT_EQ(a.release_if_quiet(10 + AfterCancel::kHoldMs - 1), "");
    EXPECT_EQ(a.release_if_quiet(10 + AfterCancel::kHoldMs), "\x01");
    EXPECT_EQ(a.release_if_quiet(10 + AfterCancel::kHoldMs), "");
}

TEST(AfterCancel, TheCancelGoesAgainOnlyToASenderLeftWaitingAndAtMostThreeTimes) {
    const std::string b = block(9, 1024, BlockCheck::crc);
    const auto feed = [](AfterCancel& a, const std::string& bytes, std::int64_t at) {
        return a.feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), at);
    };
    {
        SCOPED_TRACE("a block and then quiet: a second after its last byte");
        AfterCancel a(XFER_PROTO_YMODEM, 0);
        EXPECT_FALSE(a.cancel_due(500));
        EXPECT_EQ(feed(a, b, 20), "");
        EXPECT_FALSE(a.cancel_due(20 + AfterCancel::kQuietMs - 1));
        EXPECT_TRUE(a.cancel_due(20 + AfterCancel::kQuietMs));
        EXPECT_FALSE(a.cancel_due(20 + AfterCancel::kQuietMs)) << "once for each block";
        // The sender sends the block again ten seconds on; so three times.
        std::int64_t t = 10000;
        for (int repeat = 2; repeat <= 4; ++repeat, t += 10000) {
            EXPECT_EQ(feed(a, b, t), "");
            EXPECT_EQ(a.cancel_due(t + AfterCancel::kQuietMs), repeat <= AfterCancel::kRepeats) << repeat;
        }
        EXPECT_TRUE(a.watching(t)) << "late blocks still stay off the screen";
    }
    const struct {
        const char* why;
        std::string after_block;
    } stopped[] = {
        {"the shell's output after the block: the sender has gone", kPrompt},
        {"the sender's own cancel after the block", kSendersCancel},
    };
    for (const auto& s : stopped) {
        AfterCancel a(XFER_PROTO_YMODEM, 0);
        EXPECT_EQ(feed(a, b, 20), "");
        (void)feed(a, s.after_block, 30);
        EXPECT_FALSE(a.cancel_due(5000)) << s.why;
    }
    {
        SCOPED_TRACE("EOT unanswered");
        AfterCancel a(XFER_PROTO_XMODEM_1K, 0);
        EXPECT_EQ(feed(a, "\x04", 100), "");
        EXPECT_TRUE(a.cancel_due(100 + AfterCancel::kQuietMs));
    }
    {
        SCOPED_TRACE("a block cut short by the sender's flush");
        AfterCancel a(XFER_PROTO_YMODEM, 0);
        EXPECT_EQ(feed(a, b.substr(0, 500), 20), "");
        EXPECT_FALSE(a.cancel_due(3000));
    }
}

// A ZMODEM subpacket on the line: its data (escaped already), ZDLE, the
// frame end and a CRC-32 whose first byte is escaped.
std::string subpacket(const std::string& data, char end = 'i') {
    return data + "\x18" + end + "\x18" + "l" + "\x8e\x01\x2a";
}

// ZMODEM: the subpackets the sender streamed before it read the cancel stay
// off the screen (file data reach a terminal unescaped), and the shell's
// output that follows the last of them, at once or after a pause, is shown.
TEST(AfterCancel, AZmodemSendersSubpacketsStayOffTheScreenAndWhatFollowsIsShown) {
    std::string data(1024, 'z');
    data[100] = '\x1b';
    data[101] = 'c';
    // The cancel went out in the middle of a subpacket.
    const std::string stream = subpacket(data.substr(0, 300)) + subpacket(data) + subpacket(data, 'k');
    const std::int64_t hold = AfterCancel::kHoldMs;
    const std::string zeof = "*\x18" "C\x0b" "abcdefgh";  // a binary header after ZCRCE
    const struct {
        const char* why;
        std::vector<Read> reads;
        std::string shown;
        std::size_t dropped;
    } cases[] = {
        {"the prompt after a pause", {{1, stream}, {700, kPrompt}}, kPrompt, stream.size()},
        {"the shell's output right after the last CRC", {{1, stream + kPrompt}, {1 + hold, ""}}, kPrompt,
         stream.size()},
        {"the stream split anywhere, the prompt in pieces",
         {{1, stream.substr(0, 1500)}, {2, stream.substr(1500) + "SZ="}, {3, "128\r\n"}, {3 + hold, ""}},
         "SZ=128\r\n", stream.size()},
        {"a header after the data", {{1, stream + zeof}, {1 + hold, ""}}, "", stream.size() + zeof.size()},
        {"no subpacket came: text", {{5, kPrompt}, {5 + hold, ""}}, kPrompt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        AfterCancel a(XFER_PROTO_ZMODEM, 0);
        EXPECT_EQ(screen_of(a, c.reads), c.shown);
        EXPECT_EQ(a.dropped(), c.dropped);
    }
    {
        SCOPED_TRACE("a byte at a time");
        AfterCancel a(XFER_PROTO_ZMODEM, 0);
        std::vector<Read> reads = one_byte_each(stream + kPrompt, 1);
        reads.push_back({1 + hold, ""});
        EXPECT_EQ(screen_of(a, reads), kPrompt);
    }
    {
        SCOPED_TRACE("output longer than a subpacket can be goes out without a pause");
        AfterCancel a(XFER_PROTO_ZMODEM, 0);
        const std::string listing(AfterCancel::kLongestSubpacket + 100, 'l');
        EXPECT_EQ(screen_of(a, {{1, stream + listing}}), listing);
        EXPECT_FALSE(a.watching(1));
    }
    {
        SCOPED_TRACE("nothing came: the watch ends");
        AfterCancel a(XFER_PROTO_ZMODEM, 0);
        EXPECT_TRUE(a.watching(AfterCancel::kStreamGapMs - 1));
        EXPECT_FALSE(a.watching(AfterCancel::kStreamGapMs));
    }
}

// A stream that outlasts any buffer on the way comes from a sender that
// missed the cancel: it gets it again every two seconds, three times at most.
TEST(AfterCancel, AZmodemSenderThatStreamsOnIsCancelledAgain) {
    const std::string piece = subpacket(std::string(4096, 'z'), 'i');
    const auto feed = [&piece](AfterCancel& a, std::int64_t at) {
        return a.feed(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size(), at);
    };
    {
        AfterCancel a(XFER_PROTO_ZMODEM, 0);
        int repeats = 0;
        std::int64_t t = 0;
        for (; t < 10 * AfterCancel::kQuietMs; t += 10) {
            EXPECT_EQ(feed(a, t), "");
            if (a.cancel_due(t)) {
                ++repeats;
                EXPECT_GE(t, repeats * AfterCancel::kQuietMs) << repeats;
            }
        }
        EXPECT_EQ(repeats, AfterCancel::kRepeats);
        EXPECT_TRUE(a.watching(t)) << "its stream still stays off the screen";
    }
    {
        SCOPED_TRACE("a slow line bringing what its buffers held: no more than that");
        AfterCancel a(XFER_PROTO_ZMODEM, 0);
        for (std::int64_t t = 0; t < 5000; t += AfterCancel::kStreamGapMs - 1) {
            EXPECT_EQ(feed(a, t), "");
            EXPECT_FALSE(a.cancel_due(t)) << t;
        }
    }
}

}  // namespace
}  // namespace rurida::test
