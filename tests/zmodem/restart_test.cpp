// What a bit error costs the ZMODEM engines: the sender's window on a line
// whose port cannot tell what it still holds (a queue in front of the paced
// part, as a pty or a socket has), the subpacket length after a ZRPOS and its
// growth back, and the receiver asking once for a position while the stale
// data already under way arrive.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "support/pair.h"
#include "wire.h"

namespace rurida::test {
namespace {

using namespace zwire;

// The sender against the receiver on 11520 bytes/s with bit errors, the
// sender's bytes taken at once into a queue of `queue` bytes that a purge
// cannot empty. With a window of the data in flight by time, a ZRPOS finds
// little of ours ahead of the resent data; queued by the port's count (0
// here) it would find the whole queue.
struct LossCase {
    const char* why;
    const char* line;
    double most_bytes_per_error;  // line bytes beyond the clean transfer's, per flipped bit
};
// Streaming into the queue costs 3.6 to 4.1 KB per error on the 4 KiB cases
// and 2.8 KB on the last.
const LossCase kLoss[] = {
    {"4 KiB queue, seed 11", "rate=11520,ber=1e-5,queue=4096,seed=11", 2800},
    {"4 KiB queue, seed 12", "rate=11520,ber=1e-5,queue=4096,seed=12", 2800},
    {"4 KiB queue, seed 13", "rate=11520,ber=1e-5,queue=4096,seed=13", 2800},
    {"16 KiB queue, 3e-5", "rate=11520,ber=3e-5,queue=16384,seed=14", 2000},
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.why; }

class LineLost : public ::testing::TestWithParam<LossCase> {};

// Bytes both directions carried for a file over `line`, with the sender's
// window; the flipped bits through `flipped`.
std::uint64_t carried(const std::string& content, const char* line, std::uint64_t& flipped) {
    ScratchDir out("zcost-out");
    ScratchDir in("zcost-in");
    write_file(out.file("f.bin"), content);
    PairOptions o;
    o.send_name = out.file("f.bin");
    o.receive_name = in.path();
    o.line = line;
    Pair p(o);
    p.sender().send_window = 1 << 20;
    EXPECT_TRUE(p.run_to_end(20000000)) << line;
    EXPECT_TRUE(p.both_complete()) << line;
    EXPECT_TRUE(read_file(in.file("f.bin")) == content) << line;
    DlLineCounts counts{};
    (void)dl_line_counts(o.sender_port, &counts);
    flipped = counts.bits_flipped;
    return counts.bytes_carried;
}

TEST_P(LineLost, EachBitErrorCostsLittleLine) {
    const LossCase& c = GetParam();
    const std::string content = pattern_bytes(200000, 5);
    std::uint64_t none = 0;
    const std::uint64_t clean = carried(content, "rate=11520,queue=4096", none);
    std::uint64_t flipped = 0;
    const std::uint64_t noisy = carried(content, c.line, flipped);
    ASSERT_GT(flipped, 5u) << c.line << ": the seed must give errors to count";
    const double per_error =
        (static_cast<double>(noisy) - static_cast<double>(clean)) / static_cast<double>(flipped);
    std::printf("[ zmodem  ] %-45s clean %llu noisy %llu bytes, %llu bits flipped: %.0f bytes each\n", c.line,
                static_cast<unsigned long long>(clean), static_cast<unsigned long long>(noisy),
                static_cast<unsigned long long>(flipped), per_error);
    EXPECT_LE(per_error, c.most_bytes_per_error) << c.line;
}

INSTANTIATE_TEST_SUITE_P(Zmodem, LineLost, ::testing::ValuesIn(kLoss));

// The lengths of the data subpackets in `d` after its ZDATA header at
// `position`.
std::vector<std::size_t> lengths_after(const Decoder& d, std::uint32_t position) {
    std::vector<std::size_t> out;
    bool after = false;
    for (const Frame& f : d.frames()) {
        if (f.kind == Frame::HEADER) {
            after = f.type == ZDATA && f.argument == position;
            continue;
        }
        if (after) out.push_back(f.data.size());
    }
    return out;
}

// Runs of equal lengths: {length, count}.
std::vector<std::pair<std::size_t, std::size_t>> runs(const std::vector<std::size_t>& lengths) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t n : lengths) {
        if (!out.empty() && out.back().first == n) {
            ++out.back().second;
        } else {
            out.push_back({n, 1});
        }
    }
    return out;
}

// The sender with a window of 4 KiB against a receiver the test plays: it
// stops at the window's edge, so a ZRPOS can come at a chosen point.
class RestartedSender : public ::testing::Test {
protected:
    RestartedSender() : out_("zrs-out") { write_file(out_.file("f.bin"), pattern_bytes(120000, 3)); }
    void start(Scripted& s) {
        s.block().send_window = 4096;
        open_first_file(s, 0);
    }
    // Sends a ZRPOS at a window's edge; what the sender writes from then on
    // goes to `d`, a decoder that starts at the restart's ZDATA.
    static void restart(Scripted& s, std::uint32_t position, Decoder& d) {
        (void)s.take();
        s.send(hex_header(ZRPOS, position));
        s.run();
        d.feed(s.take());
    }
    // Confirms everything sent, again and again, until `until` bytes are.
    static void confirm_until(Scripted& s, std::int32_t until, Decoder& d) {
        for (int i = 0; i < 2000 && s.block().byte_count < until; ++i) {
            s.send(hex_header(ZACK, static_cast<std::uint32_t>(s.block().byte_count)));
            s.run();
            d.feed(s.take());
        }
    }
    ScratchDir out_;
};

using Runs = std::vector<std::pair<std::size_t, std::size_t>>;

// Full subpackets until a ZRPOS; then a quarter of them for 32 KiB, half for
// 64 KiB, and full again.
TEST_F(RestartedSender, ShorterSubpacketsAfterZrposGrowBackAfterCleanData) {
    Scripted s(true, out_.file("f.bin"));
    start(s);
    EXPECT_EQ(runs(lengths_after(s.wire(), 0)), (Runs{{1024, 4}})) << "a clean start, to the window";
    Decoder d;
    restart(s, 2048, d);
    confirm_until(s, 2048 + 32768 + 65536 + 4096, d);
    const Runs after = runs(lengths_after(d, 2048));
    ASSERT_GE(after.size(), 3u);
    EXPECT_EQ(after[0], (std::pair<std::size_t, std::size_t>{256, 128}));
    EXPECT_EQ(after[1], (std::pair<std::size_t, std::size_t>{512, 128}));
    EXPECT_EQ(after[2].first, 1024u);
    EXPECT_EQ(s.status(), XFER_RUNNING);
}

// A second ZRPOS within 2 KiB of short subpackets halves them once more, and
// they grow back a step at a time; one that comes later keeps them a quarter.
TEST_F(RestartedSender, AnotherZrposSoonHalvesThemAgain) {
    struct Case {
        const char* why;
        std::uint32_t gap;  // bytes sent at a quarter before the second ZRPOS
        Runs first;         // the runs that follow it
    };
    const Case cases[] = {
        {"256 bytes later", 256, {{128, 32}, {256, 128}, {512, 128}}},
        {"2 KiB later", 2048, {{256, 128}, {512, 128}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Scripted s(true, out_.file("f.bin"));
        start(s);
        Decoder first;
        restart(s, 2048, first);
        // From the error on the window is timed, with no lag measured yet:
        // two subpackets and half a tick of the 2 KiB a tick confirmed so far.
        ASSERT_EQ(runs(lengths_after(first, 2048)), (Runs{{256, 6}})) << "stopped at the window";
        confirm_until(s, static_cast<std::int32_t>(2048 + c.gap), first);
        Decoder d;
        restart(s, 2048 + c.gap, d);
        confirm_until(s, static_cast<std::int32_t>(2048 + c.gap + 4096 + 32768 + 65536 + 4096), d);
        const Runs after = runs(lengths_after(d, 2048 + c.gap));
        ASSERT_GT(after.size(), c.first.size());
        EXPECT_EQ(Runs(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(c.first.size())), c.first);
        EXPECT_EQ(after[c.first.size()].first, 1024u);
    }
}

// A damaged answer to the sender's ZFIN, with the file delivered, ends the
// session as the intact one would: "OO", status 0, no ZNAK to a receiver
// that may have ended.
TEST_F(RestartedSender, DamagedZfinAnswerEndsTheSession) {
    write_file(out_.file("s.bin"), pattern_bytes(3000, 4));
    Scripted s(true, out_.file("s.bin"));
    ASSERT_EQ(s.next_header(), "ZRQINIT 0");
    s.send(hex_header(ZRINIT, RECEIVER_ZRINIT));
    ASSERT_EQ(s.next_header(), "ZFILE 16777216");
    s.run();
    s.send(hex_header(ZRPOS, 0));
    ASSERT_EQ(s.next_header(), "ZDATA 0");
    ASSERT_EQ(s.next_header(), "ZEOF 3000");
    s.send(hex_header(ZRINIT, RECEIVER_ZRINIT));
    ASSERT_EQ(s.next_header(), "ZFIN 0");
    Bytes bad = hex_header(ZFIN, 0);
    bad[10] = bad[10] == '0' ? '1' : '0';
    s.send(bad);
    s.run();
    EXPECT_EQ(s.status(), XFER_COMPLETE);
    EXPECT_TRUE(s.new_headers().empty()) << "no ZNAK";
    EXPECT_EQ(s.wire().stray_o(), 2) << "\"OO\" and no third \"O\"";
}

// The receiver on a scripted port: one ZRPOS for a damaged subpacket while
// the rest of the sender's stream, damaged frames included, is still
// arriving; asked again only when the resent data are late.
Bytes zdata_header(std::uint32_t position) { return bin_header(ZDATA, position, true); }

Bytes damaged_header(std::uint8_t type, std::uint32_t position) {
    Bytes h = bin_header(type, position, true);
    h[6] ^= 0x01;
    return h;
}

class RestartedReceiver : public ::testing::Test {
protected:
    RestartedReceiver() : root_("zrr-root") {}
    // The receiver past ZFILE, a good subpacket at 0 and a damaged one at
    // 1024: its answer is ZRPOS 1024.
    void damage(Scripted& s) {
        ASSERT_EQ(s.next_header(), "ZRINIT 654311424");
        Bytes zfile = bin_header(ZFILE, zf0(1), true);
        append(zfile, subpacket(file_info("r", 100000, 774535840), ZCRCW, true));
        s.send(zfile);
        ASSERT_EQ(s.next_header(), "ZRPOS 0");
        Bytes data = zdata_header(0);
        append(data, subpacket(Bytes(1024, 'a'), ZCRCG, true));
        Bytes bad = subpacket(Bytes(1024, 'b'), ZCRCG, true);
        bad[500] ^= 0x04;
        append(data, bad);
        s.send(data);
        ASSERT_EQ(s.next_header(), "ZRPOS 1024");
    }
    ScratchDir root_;
};

TEST_F(RestartedReceiver, StaleDataAfterZrposGetNoSecondAnswer) {
    Scripted s(false, root_.path(), 32);
    damage(s);
    // What the sender had under way: subpackets, one of them damaged, and a
    // damaged header among them.
    Bytes stale;
    for (int i = 0; i < 4; ++i) append(stale, subpacket(Bytes(1024, 'c'), ZCRCG, true));
    Bytes bad = subpacket(Bytes(1024, 'd'), ZCRCQ, true);
    bad[10] ^= 0x10;
    append(stale, bad);
    append(stale, damaged_header(ZDATA, 6144));
    s.send(stale);
    s.run();
    EXPECT_TRUE(s.new_headers().empty()) << "nothing new was asked for";
    EXPECT_EQ(s.block().retry_count, 1) << "the damaged subpacket alone counts";
    Bytes resent = zdata_header(1024);
    append(resent, subpacket(Bytes(1024, 'e'), ZCRCW, true));
    s.send(resent);
    EXPECT_EQ(s.next_header(), "ZACK 2048");
    EXPECT_EQ(s.block().retry_count, 0);
}

// A frame damaged soon after our ZRPOS may have been the resent ZDATA
// itself: when no data follow, the position is asked again at the late
// answer's time, one tick either side.
TEST_F(RestartedReceiver, ResentZdataLostIsAskedForAgainSoon) {
    Scripted s(false, root_.path(), 32);
    damage(s);
    const std::int32_t answer_ticks = 9;
    s.send(damaged_header(ZDATA, 1024));
    EXPECT_EQ(s.next_header(answer_ticks - 1), "(none)") << "the resent data may still be on their way";
    EXPECT_EQ(s.next_header(1), "ZRPOS 1024") << "no data came: the ZDATA was lost";
    EXPECT_EQ(s.status(), XFER_RUNNING);
}

}  // namespace
}  // namespace rurida::test
