// The ZMODEM sender with a send window: against a receiver the test plays
// (ZCRCQ spacing, the window's edge, a lost ZACK, ZACKs as progress, ZACKs
// that confirm nothing), and against the receiver engine on cables whose
// line model buffers a lot in front of a slow part.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "support/pair.h"
#include "wire.h"
#include "zmodem/sender.h"

namespace rurida::test {
namespace {

using namespace zwire;

class WindowedSender : public ::testing::Test {
protected:
    WindowedSender() : out_("zwin-out") {
        content_ = pattern_bytes(200000, 9);
        write_file(out_.file("f.bin"), content_);
    }

    // Runs the sender with `window` up to its first data and answers ZRPOS 0.
    void start(Scripted& s, std::int32_t window) {
        s.block().send_window = window;
        open_first_file(s, 0);
    }

    // Data subpackets sent so far: their ends and the position after each.
    struct Sent {
        std::vector<std::uint8_t> ends;
        std::vector<std::uint32_t> after;
    };
    static Sent data_sent(const Scripted& s) {
        Sent out;
        std::uint32_t position = 0;
        bool data = false;
        for (const Frame& f : s.wire().frames()) {
            if (f.kind == Frame::HEADER) {
                data = f.type == ZDATA;
                if (data) position = f.argument;
                continue;
            }
            if (!data) continue;
            position += static_cast<std::uint32_t>(f.data.size());
            out.ends.push_back(f.end);
            out.after.push_back(position);
        }
        return out;
    }

    ScratchDir out_;
    std::string content_;
};

// The sender stops with a ZCRCQ at the window's edge, asks for a ZACK at
// least every quarter window on the way, and goes on only when a ZACK
// confirms data; a wider confirmed rate widens the window up to its largest.
TEST_F(WindowedSender, StopsAtTheWindowAndGoesOnWithEachZack) {
    Scripted s(true, out_.file("f.bin"));
    constexpr std::int32_t LARGEST = 32768;
    start(s, LARGEST);
    std::uint32_t confirmed = 0;
    for (int round = 0; round < 6; ++round) {
        const Sent sent = data_sent(s);
        ASSERT_FALSE(sent.ends.empty()) << "round " << round;
        const std::uint32_t at = static_cast<std::uint32_t>(s.block().byte_count);
        EXPECT_EQ(sent.after.back(), at);
        EXPECT_EQ(sent.ends.back(), ZCRCQ) << "round " << round << ": the last one before the stop asks";
        EXPECT_GT(at - confirmed, 0u) << "round " << round;
        EXPECT_LE(at - confirmed, static_cast<std::uint32_t>(LARGEST)) << "round " << round;
        std::uint32_t last_ask = confirmed;
        for (std::size_t i = 0; i < sent.ends.size(); ++i) {
            if (sent.after[i] <= confirmed) continue;
            if (sent.ends[i] == ZCRCQ) {
                EXPECT_LE(sent.after[i] - last_ask, static_cast<std::uint32_t>(LARGEST / 4)) << "round " << round;
                last_ask = sent.after[i];
            }
        }
        // Nothing more while no ZACK comes, up to one tick before the timeout.
        const std::size_t frames = s.wire().frames().size();
        s.advance(s.block().rx_timeout - 1);
        EXPECT_EQ(s.wire().frames().size(), frames) << "round " << round;
        EXPECT_EQ(s.status(), XFER_RUNNING);
        // The ZACK of the first ZCRCQ after the last confirmed position.
        std::uint32_t ack = at;
        for (std::size_t i = 0; i < sent.ends.size(); ++i) {
            if (sent.ends[i] == ZCRCQ && sent.after[i] > confirmed) {
                ack = sent.after[i];
                break;
            }
        }
        s.send(hex_header(ZACK, ack));
        s.run();
        confirmed = ack;
        EXPECT_GT(static_cast<std::uint32_t>(s.block().byte_count), at) << "round " << round << ": the ZACK opens it";
        EXPECT_EQ(s.block().retry_count, 0) << "round " << round;
    }
    EXPECT_EQ(s.block().error_count, 0);
}

// A paced sender sleeps while the data it sent keep the line busy, by the
// time the sender reckons from its ZACKs: that time must never be more than
// the line really holds (the line would stand idle for the rest), early in
// the file above all, when few ZACKs give its rate. The line here carries
// 640 bytes a tick (115,200 baud) and each ZCRCQ is answered once its
// subpacket has crossed. The widest window (the command's) is far more than
// the line's rate fills: what may lie beyond a ZACK is what the window in
// use asked for, not what the widest would. Subpackets of a length that
// does not divide the spacing end past its multiples.
TEST_F(WindowedSender, TheLineTimeItReckonsIsNeverMoreThanTheLineHolds) {
    for (const auto& [window, length] : {std::pair{32768, 1024}, {1 << 20, 1024}, {1 << 20, 1000}}) {
        SCOPED_TRACE("window " + std::to_string(window) + ", subpackets of " + std::to_string(length));
        Scripted s(true, out_.file("f.bin"));
        constexpr std::int64_t PER_TICK = 640;
        s.block().buffer_size = length;
        start(s, window);
        std::int64_t delivered = 0;
        std::size_t answered = 0;
        int reckoned = 0;
        for (int tick = 1; tick <= 400 && s.status() == XFER_RUNNING; ++tick) {
            const XferControlBlock& b = s.block();
            delivered = std::min<std::int64_t>(delivered + PER_TICK, b.byte_count);
            dl_clock_advance(1);
            const Sent sent = data_sent(s);
            for (; answered < sent.ends.size() && sent.after[answered] <= delivered; ++answered) {
                if (sent.ends[answered] == ZCRCQ) s.send(hex_header(ZACK, sent.after[answered]));
            }
            s.run();
            if (b.tx_header[0] != ZDATA && b.tx_header[0] != ZEOF) break;
            const std::int64_t left = (b.byte_count - delivered) / PER_TICK;
            const std::int32_t ticks = zmodem::line_ticks_ahead(b, 0);
            EXPECT_LE(ticks, left) << "tick " << tick << ": " << b.byte_count << " sent, " << delivered << " across";
            // Short by what may lie beyond the last ZACK (5 KiB here, 8 ticks)
            // and by the rate's error, which the file's first ticks make large.
            if (tick > 50) {
                EXPECT_GE(ticks, left / 2 - 8) << "tick " << tick;
            }
            reckoned += ticks != 0;
        }
        EXPECT_GT(reckoned, 200) << "the file streamed with its line time known";
        // Other sides of the session reckon nothing.
        EXPECT_EQ(zmodem::line_ticks_ahead(s.block(), 0), 0);
    }
}

// A receiver that has confirmed next to nothing in a long while gives a rate
// below a byte a tick, while the window (a small one) holds more than may
// lie beyond its ZACK: the reckoning stays a number of ticks.
TEST_F(WindowedSender, AStalledReceiverLeavesTheLineTimeFinite) {
    Scripted s(true, out_.file("f.bin"));
    start(s, 8192);
    s.send(hex_header(ZACK, 16));
    dl_clock_advance(20000);
    s.run();
    ASSERT_EQ(s.block().tx_header[0], ZDATA) << describe_zmodem(s.block());
    ASSERT_GT(s.block().byte_count - s.block().block_len, 4096) << "more on the line than its ZACKs leave unknown";
    EXPECT_GT(zmodem::line_ticks_ahead(s.block(), 0), 0);
}

// Without a window nothing changes: the file streams to its end with ZCRCG,
// no subpacket asks for a ZACK, and ZEOF follows.
TEST_F(WindowedSender, NoWindowStreamsTheWholeFile) {
    Scripted s(true, out_.file("f.bin"));
    start(s, 0);
    for (int i = 0; i < 400 && s.block().byte_count < static_cast<std::int32_t>(content_.size()); ++i) s.advance(1);
    const Sent sent = data_sent(s);
    ASSERT_FALSE(sent.ends.empty());
    EXPECT_EQ(sent.after.back(), content_.size());
    EXPECT_EQ(std::count(sent.ends.begin(), sent.ends.end(), ZCRCQ), 0);
    EXPECT_EQ(s.wire().headers().back(), "ZEOF " + std::to_string(content_.size()));
}

// A lost ZACK leaves the window closed: at the receive timeout one more
// subpacket, ended with ZCRCQ, asks again; the timeout counts as a failure.
TEST_F(WindowedSender, TimeoutWithAClosedWindowSendsOneMoreZcrcq) {
    Scripted s(true, out_.file("f.bin"));
    start(s, 16384);
    const std::size_t before = data_sent(s).ends.size();
    const std::int32_t at = s.block().byte_count;
    s.advance(s.block().rx_timeout);
    const Sent sent = data_sent(s);
    ASSERT_EQ(sent.ends.size(), before + 1);
    EXPECT_EQ(sent.ends.back(), ZCRCQ);
    EXPECT_GT(s.block().byte_count, at);
    EXPECT_EQ(s.block().retry_count, 1);
    s.send(hex_header(ZACK, sent.after.back()));
    s.run();
    EXPECT_EQ(s.block().retry_count, 0);
    EXPECT_GT(data_sent(s).ends.size(), before + 1);
}

// ZACKs are progress: timeouts between them never add up to the retry limit,
// the ZACKs after ZEOF included; the ZRINIT then ends the file delivered.
TEST_F(WindowedSender, ZacksKeepASlowReceiverFromBeingGivenUp) {
    const std::string small = pattern_bytes(30000, 3);
    write_file(out_.file("s.bin"), small);
    Scripted s(true, out_.file("s.bin"));
    start(s, 8192);
    const std::int32_t timeout = s.block().rx_timeout;
    std::uint32_t confirmed = 0;
    int timeouts = 0;
    for (int round = 0; round < 40 && confirmed < small.size(); ++round) {
        s.advance(timeout);  // the receiver is slow: every ZACK comes after a timeout
        ++timeouts;
        ASSERT_EQ(s.status(), XFER_RUNNING) << "round " << round << ": " << describe_zmodem(s.block());
        const Sent sent = data_sent(s);
        for (std::size_t i = 0; i < sent.ends.size(); ++i) {
            if (sent.ends[i] == ZCRCQ && sent.after[i] > confirmed) {
                confirmed = sent.after[i];
                break;
            }
        }
        if (s.wire().headers().back() == "ZEOF " + std::to_string(small.size())) confirmed = small.size();
        s.send(hex_header(ZACK, confirmed));
        s.run();
    }
    EXPECT_GT(timeouts, s.block().retry_limit + 1);
    ASSERT_EQ(s.wire().headers().back(), "ZEOF " + std::to_string(small.size()));
    s.send(hex_header(ZRINIT, RECEIVER_ZRINIT));
    s.run();
    EXPECT_EQ(s.outcomes(), (std::vector<std::string>{"DONE s.bin"}));
    EXPECT_EQ(s.wire().headers().back(), "ZFIN 0");
}

// A ZACK that confirms nothing new (a repeat, or a position beyond what was
// sent) is no progress: a receiver that sends only those is given up on
// within the retry limit, with ZFIN and status 3.
TEST_F(WindowedSender, ZacksThatConfirmNothingEndWithinTheRetryLimit) {
    struct Case {
        const char* why;
        bool beyond;
    };
    for (const Case c : {Case{"a position beyond the data sent", true}, Case{"the same ZACK again", false}}) {
        Scripted s(true, out_.file("f.bin"));
        start(s, 16384);
        s.send(hex_header(ZACK, 2048));
        s.run();
        int answers = 0;
        while (s.status() == XFER_RUNNING && answers < 50) {
            const auto position = c.beyond ? static_cast<std::uint32_t>(s.block().byte_count) + 1 : 2048u;
            s.send(hex_header(ZACK, position));
            s.run();
            ++answers;
        }
        EXPECT_EQ(s.status(), XFER_GAVE_UP) << c.why;
        EXPECT_LE(answers, s.block().retry_limit + 1) << c.why;
        // The decoder takes it for data still: the subpackets went on with ZCRCQ.
        const Bytes line = s.take();
        const Bytes zfin = hex_header(ZFIN, 0);
        EXPECT_NE(std::search(line.begin(), line.end(), zfin.begin(), zfin.end()), line.end()) << c.why;
    }
}

// A hex header whose first CRC digit is wrong: intact in form, damaged in fact.
Bytes damaged(std::uint8_t type, std::uint32_t argument) {
    Bytes h = hex_header(type, argument);
    h[14] = h[14] == '0' ? '1' : '0';
    return h;
}

// With a window a damaged header is answered without ZNAK. In the data it
// was a ZACK or a ZRPOS: a ZNAK there would end the data for the receiver,
// and the ZACKs still on their way would then answer nothing. After ZEOF the
// ZNAK would hide that ZEOF was sent, and the ZRINIT that answers it would
// bring the ZFILE again: ZEOF goes again instead.
TEST_F(WindowedSender, DamagedHeadersAreAnsweredWithoutZnak) {
    Scripted s(true, out_.file("f.bin"));
    start(s, 16384);
    (void)s.new_headers();
    s.send(damaged(ZACK, 2048));
    s.run();
    EXPECT_TRUE(s.new_headers().empty()) << "no ZNAK in the middle of the data";
    EXPECT_EQ(s.block().error_count, 1);
    s.send(hex_header(ZACK, 4096));
    s.run();
    EXPECT_EQ(s.status(), XFER_RUNNING) << describe_zmodem(s.block());
    EXPECT_EQ(s.block().block_len, 4096);

    const std::string small = pattern_bytes(3000, 4);
    write_file(out_.file("s.bin"), small);
    Scripted e(true, out_.file("s.bin"), 31);
    start(e, 16384);
    ASSERT_EQ(e.wire().headers().back(), "ZEOF 3000");
    (void)e.new_headers();
    e.send(damaged(ZRINIT, RECEIVER_ZRINIT));
    e.run();
    EXPECT_EQ(e.new_headers(), (std::vector<std::string>{"ZEOF 3000"}));
    e.send(hex_header(ZRINIT, RECEIVER_ZRINIT));
    e.run();
    EXPECT_EQ(e.outcomes(), (std::vector<std::string>{"DONE s.bin"}));
    EXPECT_EQ(e.new_headers(), (std::vector<std::string>{"ZFIN 0"}));
}

// The sender against the receiver engine on a cable that takes `queue` bytes
// at once in front of a part paced at `rate` bytes a second.
struct DeepCase {
    const char* why;
    const char* line;
    std::size_t size;
    std::int32_t window;
    double rate;
    double worst_seconds;  // most data between the two sides' positions, in seconds of the line
    double slowest;        // most ticks, as a multiple of the line time of the file
};
const DeepCase kDeepCases[] = {
    {"4 MB in front of 60 KB/s, 4.5 MB file: more than a minute of data could wait",
     "rate=60000,queue=4000000", 4500000, 4 << 20, 60000, 3.0, 1.1},
    {"the same with bit errors: each ZRPOS waits for a window, not for the queue",
     "rate=60000,queue=4000000,ber=1e-6,seed=5", 1500000, 4 << 20, 60000, 3.0, 1.8},
    // On the manual clock the cable moves at most its 16 KiB receive buffer
    // a tick, and every answer takes a tick or more to come back.
    {"250 KB/s: the window grows from 8 KiB past the round trip of a tick or two",
     "rate=250000,queue=4000000", 3000000, 4 << 20, 250000, 3.0, 1.1},
};

void PrintTo(const DeepCase& c, std::ostream* os) { *os << c.why; }

class DeepLine : public ::testing::TestWithParam<DeepCase> {};

TEST_P(DeepLine, WindowedTransferArrivesIntactAtTheLineRate) {
    const DeepCase& c = GetParam();
    ScratchDir out("zdeep-out");
    ScratchDir in("zdeep-in");
    const std::string content = pattern_bytes(c.size, 11);
    write_file(out.file("big.bin"), content);
    PairOptions o;
    o.send_name = out.file("big.bin");
    o.receive_name = in.path();
    o.line = c.line;
    Pair p(o);
    p.sender().send_window = c.window;
    std::int64_t worst = 0;
    std::int64_t ticks = 0;
    for (int round = 0; round < 20000000; ++round) {
        if (p.sender_status() != XFER_RUNNING && p.receiver_status() != XFER_RUNNING) break;
        if (!p.step()) {
            dl_clock_advance(1);
            ++ticks;
        }
        worst = std::max<std::int64_t>(worst, static_cast<std::int64_t>(p.sender().byte_count) - p.receiver().byte_count);
    }
    EXPECT_TRUE(p.both_complete()) << c.why;
    EXPECT_TRUE(read_file(in.file("big.bin")) == content) << c.why;
    EXPECT_LE(static_cast<double>(worst), c.worst_seconds * c.rate) << c.why;
    const double line_ticks = static_cast<double>(c.size) / c.rate * DL_TICKS_PER_SECOND;
    EXPECT_LE(static_cast<double>(ticks), c.slowest * line_ticks) << c.why << ": " << ticks << " ticks";
}

INSTANTIATE_TEST_SUITE_P(Zmodem, DeepLine, ::testing::ValuesIn(kDeepCases));

// The same 4 MB queue defeats plain streaming, as it would a sender of old:
// the whole file waits in the queue, the answer to ZEOF comes after the
// sender's receive timeouts have run out, and it gives up with the file
// still on its way.
TEST(DeepLineNoWindow, PlainStreamingGivesUpBeforeTheQueueDrains) {
    ScratchDir out("zdeep0-out");
    ScratchDir in("zdeep0-in");
    const std::string content = pattern_bytes(4500000, 11);
    write_file(out.file("big.bin"), content);
    PairOptions o;
    o.send_name = out.file("big.bin");
    o.receive_name = in.path();
    o.line = "rate=60000,queue=4000000";
    Pair p(o);
    ASSERT_EQ(p.sender().send_window, 0);
    ASSERT_TRUE(p.run_to_end(20000000));
    EXPECT_EQ(p.sender_status(), XFER_GAVE_UP) << describe(p.sender());
}

}  // namespace
}  // namespace rurida::test
