// The cable's line model on the manual clock: pacing, delay, bit errors and
// lost bytes, each as the counters report them.
#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "datalink/link_ends.h"
#include "zedive32.h"

namespace {

using namespace dltest;

constexpr std::int32_t A = 840;
constexpr std::int32_t B = 841;

struct Carried {
    Bytes got;
    std::vector<std::size_t> arrived_by_tick;  // bytes received when each tick began
    DlLineCounts counts{};
};

// Sends `data` from A to B, advancing the clock a tick whenever nothing
// moves, until A's queue is empty and `quiet` ticks pass with no arrival.
Carried carry(const char* line, const Bytes& data, int quiet = 3, int max_ticks = 20000) {
    Carried c;
    dl_clock_manual(1);
    EXPECT_EQ(dl_open_null_modem(A, B, line), DL_OK);
    std::size_t sent = 0;
    int idle = 0;
    for (int tick = 0; tick < max_ticks;) {
        bool moved = false;
        const LinkStatus sa = status_of(A);
        const std::size_t room = DL_TX_QUEUE_SIZE - sa.words[DL_STATUS_TX_WAITING];
        const std::size_t n = std::min(room, data.size() - sent);
        if (n > 0) {
            EXPECT_EQ(dl_write(A, static_cast<std::int32_t>(n), data.data() + sent), DL_OK);
            sent += n;
            moved = true;
        }
        const std::uint32_t waiting = status_of(B).words[DL_STATUS_RX_WAITING];
        if (waiting > 0) {
            const std::size_t old = c.got.size();
            c.got.resize(old + waiting);
            EXPECT_EQ(dl_read(B, static_cast<std::int32_t>(waiting), c.got.data() + old), DL_OK);
            moved = true;
            idle = 0;
        }
        if (moved) continue;
        if (sent == data.size() && status_of(A).words[DL_STATUS_TX_WAITING] == 0 && ++idle > quiet) {
            break;
        }
        c.arrived_by_tick.push_back(c.got.size());
        dl_clock_advance(1);
        ++tick;
    }
    c.arrived_by_tick.push_back(c.got.size());
    EXPECT_EQ(dl_line_counts(A, &c.counts), DL_OK);
    EXPECT_EQ(dl_close(A), DL_OK);
    EXPECT_EQ(dl_close(B), DL_OK);
    dl_clock_manual(0);
    return c;
}

TEST(LineModel, PacesAtTheRateByTheManualClock) {
    // 11520 bytes a second is 640 a tick: 23040 bytes take 2 s, 36 ticks.
    const Bytes data = pattern(23040, 1);
    const Carried c = carry("rate=11520", data);
    ASSERT_EQ(c.got, data);
    std::size_t ticks_to_all = 0;
    while (c.arrived_by_tick[ticks_to_all] < data.size()) ++ticks_to_all;
    // Tolerance: one tick either way, the resolution of the clock.
    EXPECT_GE(ticks_to_all, 35u);
    EXPECT_LE(ticks_to_all, 37u);
    for (std::size_t t = 0; t < c.arrived_by_tick.size(); ++t) {
        ASSERT_LE(c.arrived_by_tick[t], 640 * t + 1) << "ahead of the rate at tick " << t;
    }
    EXPECT_EQ(c.counts.bytes_carried, data.size());
}

// A queue in front of the paced part takes what the sender writes at once,
// far beyond its transmit queue, paces it out after, and a purge of the
// sender's transmit queue does not take it back.
TEST(LineModel, QueueTakesTheWritesAtOnceAndPacesThemOut) {
    const Bytes data = pattern(40960, 4);
    dl_clock_manual(1);
    ASSERT_EQ(dl_open_null_modem(A, B, "rate=11520,queue=50000"), DL_OK);
    for (std::size_t sent = 0; sent < data.size(); sent += DL_TX_QUEUE_SIZE) {
        ASSERT_EQ(dl_write(A, DL_TX_QUEUE_SIZE, data.data() + sent), DL_OK) << "at " << sent;
    }
    EXPECT_EQ(status_of(A).words[DL_STATUS_TX_WAITING], 0u) << "all of it in the line's queue";
    EXPECT_EQ(dl_purge(A, 1), DL_OK);
    Bytes got;
    int ticks = 0;
    while (got.size() < data.size() && ticks < 200) {
        dl_clock_advance(1);
        ++ticks;
        const std::uint32_t waiting = status_of(B).words[DL_STATUS_RX_WAITING];
        const std::size_t old = got.size();
        got.resize(old + waiting);
        if (waiting > 0) {
            ASSERT_EQ(dl_read(B, static_cast<std::int32_t>(waiting), got.data() + old), DL_OK);
        }
        ASSERT_LE(got.size(), 640u * static_cast<std::size_t>(ticks) + 1) << "ahead of the rate at tick " << ticks;
    }
    EXPECT_EQ(got, data);
    EXPECT_GE(ticks, 63) << "40960 bytes at 640 a tick";
    // Full, it holds the writer back like any queue.
    const Bytes more = pattern(60000, 5);
    std::size_t taken = 0;
    while (taken + DL_TX_QUEUE_SIZE <= more.size() && dl_write(A, DL_TX_QUEUE_SIZE, more.data() + taken) == DL_OK) {
        taken += DL_TX_QUEUE_SIZE;
    }
    EXPECT_LE(taken, 50000u + DL_TX_QUEUE_SIZE);
    EXPECT_GE(taken, 50000u);
    EXPECT_EQ(dl_close(A), DL_OK);
    EXPECT_EQ(dl_close(B), DL_OK);
    dl_clock_manual(0);
}

TEST(LineModel, DelaysEachByteByTheLatency) {
    // 100 ms is 1.8 ticks: nothing has arrived one tick after sending, all two ticks after.
    const Bytes data = pattern(500, 2);
    const Carried c = carry("latency=100", data);
    ASSERT_EQ(c.got, data);
    ASSERT_GE(c.arrived_by_tick.size(), 3u);
    EXPECT_EQ(c.arrived_by_tick[0], 0u);
    EXPECT_EQ(c.arrived_by_tick[1], 0u);
    EXPECT_EQ(c.arrived_by_tick[2], data.size());
}

TEST(LineModel, FlipsBitsAndCountsThem) {
    const Bytes data = pattern(100000, 3);
    for (const char* line : {"ber=1e-3,seed=7", "ber=1e-3,seed=8", "rate=500000,ber=1e-3,seed=9"}) {
        SCOPED_TRACE(line);
        const Carried c = carry(line, data);
        ASSERT_EQ(c.got.size(), data.size()) << "bit errors lose no byte";
        std::uint64_t damaged = 0;
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < data.size(); ++i) {
            const unsigned diff = static_cast<unsigned>(data[i] ^ c.got[i]);
            damaged += diff != 0;
            bits += static_cast<std::uint64_t>(std::popcount(diff));
        }
        EXPECT_EQ(c.counts.bytes_damaged, damaged);
        EXPECT_EQ(c.counts.bits_flipped, bits);
        EXPECT_EQ(c.counts.bytes_carried, data.size());
        EXPECT_EQ(c.counts.bytes_dropped, 0u);
        // 800000 bits at 1e-3: 800 expected; +-25% is far outside chance.
        EXPECT_GT(bits, 600u);
        EXPECT_LT(bits, 1000u);
    }
}

TEST(LineModel, SameSeedSameDamage) {
    const Bytes data = pattern(20000, 4);
    const Carried first = carry("ber=1e-3,drop=1e-3,seed=42", data);
    const Carried again = carry("ber=1e-3,drop=1e-3,seed=42", data);
    const Carried other = carry("ber=1e-3,drop=1e-3,seed=43", data);
    EXPECT_EQ(first.got, again.got) << "seed 42";
    EXPECT_NE(first.got, other.got) << "seeds 42 and 43";
    EXPECT_NE(first.got, data);
}

TEST(LineModel, DropsBytesAndKeepsTheOrderOfTheRest) {
    // Byte i is i mod 251, so each gap between neighbours that arrived
    // counts the bytes lost between them.
    Bytes data(50000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i % 251);
    const char* line = "drop=0.01,seed=11";
    const Carried c = carry(line, data);
    EXPECT_EQ(c.counts.bytes_dropped + c.got.size(), data.size()) << line;
    EXPECT_EQ(c.counts.bytes_carried, c.got.size()) << line;
    EXPECT_GT(c.counts.bytes_dropped, 350u) << line;
    EXPECT_LT(c.counts.bytes_dropped, 650u) << line;
    std::uint64_t lost = 0;
    int expected = 0;
    for (const std::uint8_t b : c.got) {
        lost += static_cast<std::uint64_t>((b - expected + 251) % 251);
        expected = (b + 1) % 251;
    }
    lost += static_cast<std::uint64_t>((static_cast<int>(data.size() % 251) - expected + 251) % 251);
    EXPECT_EQ(lost, c.counts.bytes_dropped) << "the gaps are the lost bytes, in order; " << line;
}

TEST(LineModel, PerfectCableCountsWhatItCarried) {
    const Bytes data = pattern(30000, 6);
    const Carried c = carry(nullptr, data);
    EXPECT_EQ(c.got, data);
    EXPECT_EQ(c.counts.bytes_carried, data.size());
    EXPECT_EQ(c.counts.bits_flipped + c.counts.bytes_damaged + c.counts.bytes_dropped, 0u);
}

}  // namespace
