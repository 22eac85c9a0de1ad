// The benchmark's line model with made-up instants: pacing, latency, the
// transmit buffer, and seeded damage that is counted exactly.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "bench/line_model.h"

namespace {

using rurida::bench::LineDirection;
using rurida::bench::LineParams;

constexpr std::int64_t MS = 1000000;

// Everything that has arrived by `now`, across the ring's wrap.
std::vector<std::uint8_t> take(LineDirection& l, std::int64_t now) {
    std::vector<std::uint8_t> out;
    for (std::size_t n; (n = l.ready(now)) > 0;) {
        out.insert(out.end(), l.front(), l.front() + n);
        l.consume(n);
    }
    return out;
}

TEST(LineModel, PacesEachByteAndAddsTheLatency) {
    struct Case {
        const char* why;
        double latency_s;
        std::int64_t at;
        std::size_t arrived;
    };
    // 1000 B/s: byte k leaves the wire at (k + 1) ms after it was taken.
    const Case cases[] = {
        {"no latency: nothing before the first byte has crossed", 0, MS - 1, 0},
        {"no latency: one byte a millisecond", 0, 4 * MS, 4},
        {"no latency: all ten after 10 ms", 0, 10 * MS, 10},
        {"100 ms: nothing yet where the unlatent line had four", 0.1, 4 * MS, 0},
        {"100 ms: the first byte at 101 ms", 0.1, 101 * MS, 1},
        {"100 ms: all ten at 110 ms", 0.1, 110 * MS, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        LineParams p;
        p.rate = 1000;
        p.latency_s = c.latency_s;
        LineDirection l(p, 0);
        const std::uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        l.accept(data, sizeof data, 0);
        const auto got = take(l, c.at);
        ASSERT_EQ(got.size(), c.arrived);
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], data[i]);
        EXPECT_EQ(l.queued(), 10 - c.arrived);
    }
}

TEST(LineModel, TransmitBufferLimitsWhatTheSenderMayPutAhead) {
    LineParams p;
    p.rate = 1000;
    p.buffer = 16;
    LineDirection l(p, 0);
    EXPECT_EQ(l.admit(0), 16u);
    const std::vector<std::uint8_t> data(16, 0x55);
    l.accept(data.data(), data.size(), 0);
    EXPECT_EQ(l.admit(0), 0u);
    EXPECT_EQ(l.admit(MS), 1u);
    EXPECT_EQ(l.admit(5 * MS), 5u);
    // Room for four once four bytes have left the wire.
    EXPECT_EQ(l.next_admit(4), 4 * MS);
    // An idle line starts the next byte when it is taken, not back in the past.
    LineDirection idle(p, 0);
    idle.accept(data.data(), 1, 50 * MS);
    EXPECT_EQ(idle.ready(51 * MS - 1), 0u);
    EXPECT_EQ(idle.ready(51 * MS), 1u);
}

TEST(LineModel, UnpacedLineDeliversAtOnceInOrderAcrossTheWrap) {
    LineDirection l(LineParams{}, 0);
    std::vector<std::uint8_t> sent;
    std::vector<std::uint8_t> got;
    std::uint8_t next = 0;
    // 40 000 bytes at a time through a 64 KiB ring: the ring wraps.
    for (int round = 0; round < 8; ++round) {
        std::vector<std::uint8_t> chunk(40000);
        for (auto& b : chunk) b = next++ ^ static_cast<std::uint8_t>(round);
        ASSERT_GE(l.admit(0), chunk.size());
        l.accept(chunk.data(), chunk.size(), 0);
        sent.insert(sent.end(), chunk.begin(), chunk.end());
        const auto part = take(l, 0);
        got.insert(got.end(), part.begin(), part.end());
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(l.counters().bytes_in, sent.size());
    EXPECT_EQ(l.counters().bytes_out, sent.size());
}

// Damage is what the counters say it is, at about the asked rate, and the
// same for the same seed.
TEST(LineModel, SeededDamageIsCountedExactly) {
    constexpr std::size_t N = 400000;
    std::vector<std::uint8_t> data(N);
    for (std::size_t i = 0; i < N; ++i) data[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));

    const auto run = [&](double ber, double drop, std::uint64_t seed, unsigned stream) {
        LineParams p;
        p.ber = ber;
        p.drop = drop;
        p.seed = seed;
        LineDirection l(p, stream);
        std::vector<std::uint8_t> out;
        for (std::size_t at = 0; at < N; at += 10000) {
            l.accept(data.data() + at, 10000, 0);
            const auto part = take(l, 0);
            out.insert(out.end(), part.begin(), part.end());
        }
        return std::make_pair(out, l.counters());
    };

    const auto [flipped, c] = run(1e-3, 0, 7, 0);
    ASSERT_EQ(flipped.size(), N);
    std::uint64_t bits = 0;
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < N; ++i) {
        const auto x = static_cast<unsigned>(flipped[i] ^ data[i]);
        bits += static_cast<unsigned>(std::popcount(x));
        bytes += x != 0;
    }
    SCOPED_TRACE("seed 7");
    EXPECT_EQ(c.bit_errors, bits);
    EXPECT_EQ(c.bytes_hit, bytes);
    // 3.2 million bits at 1e-3: 3200 expected, a standard deviation of 57.
    EXPECT_GT(bits, 2900u);
    EXPECT_LT(bits, 3500u);
    EXPECT_EQ(run(1e-3, 0, 7, 0).first, flipped);
    EXPECT_NE(run(1e-3, 0, 8, 0).first, flipped);
    EXPECT_NE(run(1e-3, 0, 7, 1).first, flipped) << "the two directions of one line share a seed";

    const auto [kept, d] = run(0, 1e-3, 7, 0);
    EXPECT_EQ(d.drops, N - kept.size());
    EXPECT_EQ(d.bit_errors, 0u);
    EXPECT_GT(d.drops, 320u);  // 400 expected, a standard deviation of 20
    EXPECT_LT(d.drops, 480u);
    // What is left is the data in order, with gaps.
    std::size_t j = 0;
    for (std::uint8_t b : kept) {
        while (j < N && data[j] != b) ++j;
        ASSERT_LT(j, N);
        ++j;
    }
}

}  // namespace
