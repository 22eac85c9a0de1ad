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

#include "datalink/link_ends.h"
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

}  // namespace
