// dl_wait and the two ends of a cable on two threads. Real time is used
// only where a thread must be woken; each wait has a bound so that a hang
// fails the test instead of stalling it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "link_ends.h"
#include "zedive32.h"

namespace {

using namespace dltest;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t A = 880;
constexpr std::int32_t B = 881;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct WakeCase {
    const char* why;
    std::function<void()> open;
    std::function<void()> peer_writes;
    std::function<void()> close;
};

int sv[2] = {-1, -1};

const WakeCase kWakeCases[] = {
    {"cable: the other end writes", [] { ASSERT_EQ(dl_open_null_modem(A, B, nullptr), DL_OK); },
     [] { (void)dl_write(B, 1, "!"); },
     [] {
         (void)dl_close(A);
         (void)dl_close(B);
     }},
    {"cable with a line model: the byte arrives after its latency",
     [] { ASSERT_EQ(dl_open_null_modem(A, B, "rate=9600,latency=30"), DL_OK); },
     [] { (void)dl_write(B, 1, "!"); },
     [] {
         (void)dl_close(A);
         (void)dl_close(B);
     }},
    {"socketpair: the peer sends",
     [] {
         ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
         ASSERT_EQ(dl_open_fd(A, sv[0], sv[0]), DL_OK);
     },
     [] { (void)send(sv[1], "!", 1, 0); },
     [] {
         (void)dl_close(A);
         close(sv[0]);
         close(sv[1]);
     }},
};

TEST(Wait, WakesWhenInputArrives) {
    for (const WakeCase& c : kWakeCases) {
        SCOPED_TRACE(c.why);
        c.open();
        std::thread peer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            c.peer_writes();
        });
        const auto start = Clock::now();
        std::uint32_t waiting = 0;
        // 10 s of ticks, or until the byte is there.
        while (waiting == 0 && seconds_since(start) < 10) {
            EXPECT_EQ(dl_wait(A, 180), DL_OK);
            waiting = status_of(A).words[DL_STATUS_RX_WAITING];
        }
        peer.join();
        EXPECT_EQ(waiting, 1u);
        EXPECT_LT(seconds_since(start), 5.0) << "woken by the input, not by the ticks running out";
        // With input waiting it returns at once.
        const auto again = Clock::now();
        EXPECT_EQ(dl_wait(A, 180), DL_OK);
        EXPECT_LT(seconds_since(again), 1.0);
        c.close();
    }
}

// A gathering wait woken by a first byte sleeps on until the run it asked
// for is there (or its window ends), where a plain wait returns with the
// first byte alone.
TEST(Wait, GatheringEndsWithTheRunNotTheFirstByte) {
    const WakeCase* cases[] = {&kWakeCases[0], &kWakeCases[2]};
    for (const WakeCase* c : cases) {
        SCOPED_TRACE(c->why);
        c->open();
        std::thread peer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            c->peer_writes();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            for (int i = 0; i < 3; ++i) c->peer_writes();
        });
        const auto start = Clock::now();
        std::uint32_t waiting = 0;
        while (waiting == 0 && seconds_since(start) < 10) {
            EXPECT_EQ(dl_wait_gather(A, 18, 4, 500000), DL_OK);
            waiting = status_of(A).words[DL_STATUS_RX_WAITING];
        }
        peer.join();
        EXPECT_EQ(waiting, 4u);
        EXPECT_EQ(dl_wait_gather(A, 18, -1, 10), DL_EINVAL);
        EXPECT_EQ(dl_wait_gather(A, 18, 10, -1), DL_EINVAL);
        EXPECT_EQ(dl_wait_gather(A, -1, 10, 10), DL_EINVAL);
        c->close();
    }
    EXPECT_EQ(dl_wait_gather(A, 1, 4, 10), DL_ENOPORT);
}

TEST(Wait, OnTheManualClockEndsOnItsOwnOrWhenTheClockMoves) {
    dl_clock_manual(1);
    ASSERT_EQ(dl_open_null_modem(A, B, nullptr), DL_OK);
    int sp[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sp), 0);
    ASSERT_EQ(dl_open_fd(B + 10, sp[0], sp[0]), DL_OK);
    for (const std::int32_t port : {A, B + 10}) {
        SCOPED_TRACE(port == A ? "cable" : "socketpair");
        // Nobody advances the clock: the wait still ends.
        auto start = Clock::now();
        EXPECT_EQ(dl_wait(port, 18 * 60), DL_OK);  // an hour of ticks
        EXPECT_LT(seconds_since(start), 10.0);
        // Another thread advancing the clock past the ticks ends it too.
        std::atomic<bool> done{false};
        std::thread ticker([&] {
            while (!done) {
                dl_clock_advance(18 * 3600);  // an hour at a time
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        start = Clock::now();
        EXPECT_EQ(dl_wait(port, 18 * 60 * 60 * 24), DL_OK);  // a day of ticks
        done = true;
        ticker.join();
        EXPECT_LT(seconds_since(start), 60.0);
    }
    (void)dl_close(A);
    (void)dl_close(B);
    (void)dl_close(B + 10);
    close(sp[0]);
    close(sp[1]);
    dl_clock_manual(0);
}

// Each end on its own thread, writing what its queue takes, reading what is
// waiting and waiting when neither is possible.
void run_end(std::int32_t port, const Bytes& out, std::size_t expect, Bytes& in,
             std::atomic<bool>& failed) {
    std::size_t sent = 0;
    const auto start = Clock::now();
    while ((sent < out.size() || in.size() < expect) && !failed) {
        if (seconds_since(start) > 30) {
            failed = true;
            break;
        }
        LinkStatus s{};
        if (dl_status(port, &s) != DL_OK) {
            failed = true;
            break;
        }
        bool moved = false;
        const std::size_t room = DL_TX_QUEUE_SIZE - s.words[DL_STATUS_TX_WAITING];
        const std::size_t n = std::min<std::size_t>({room, out.size() - sent, 777});
        if (n > 0) {
            if (dl_write(port, static_cast<std::int32_t>(n), out.data() + sent) != DL_OK) failed = true;
            sent += n;
            moved = true;
        }
        const std::uint32_t waiting = s.words[DL_STATUS_RX_WAITING];
        if (waiting > 0) {
            const std::size_t old = in.size();
            in.resize(old + waiting);
            if (dl_read(port, static_cast<std::int32_t>(waiting), in.data() + old) != DL_OK) failed = true;
            moved = true;
        }
        if (!moved) (void)dl_wait(port, 2);
    }
}

TEST(Wait, TwoThreadsOneEachEndOfACable) {
    const Bytes to_b = pattern(300000, 21);
    const Bytes to_a = pattern(200000, 22);
    for (const char* line : {static_cast<const char*>(nullptr), "rate=4000000,latency=2"}) {
        SCOPED_TRACE(line == nullptr ? "perfect cable" : line);
        ASSERT_EQ(dl_open_null_modem(A, B, line), DL_OK);
        Bytes got_a;
        Bytes got_b;
        std::atomic<bool> failed{false};
        std::thread a([&] { run_end(A, to_b, to_a.size(), got_a, failed); });
        std::thread b([&] { run_end(B, to_a, to_b.size(), got_b, failed); });
        a.join();
        b.join();
        EXPECT_FALSE(failed);
        EXPECT_EQ(got_b, to_b);
        EXPECT_EQ(got_a, to_a);
        EXPECT_EQ(dl_close(A), DL_OK);
        EXPECT_EQ(dl_close(B), DL_OK);
    }
}

}  // namespace
