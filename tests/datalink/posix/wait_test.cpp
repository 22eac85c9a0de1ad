// dl_wait on a cable and a descriptor port: on the manual clock it ends on
// its own, or when another thread moves the clock, and a gathering wait with
// the transmit queue full sleeps through input until room or its end.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "datalink/link_ends.h"
#include "datalink/posix/socket_pair.h"
#include "zedive32.h"

namespace {

using namespace dltest;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t A = 880;
constexpr std::int32_t B = 881;

TEST(Wait, OnTheManualClockEndsOnItsOwnOrWhenTheClockMoves) {
    dl_clock_manual(1);
    ASSERT_EQ(dl_open_null_modem(A, B, nullptr), DL_OK);
    SocketPair line;
    ASSERT_TRUE(line.open(B + 10));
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
    dl_clock_manual(0);
}

// dl_wait_us ends a wait within its microseconds on the real clock, where a
// tick is 55 ms, and at once for input; on the manual clock it ends on its
// own, as dl_wait does.
TEST(Wait, InMicrosecondsEndsBeforeTheTick) {
    ASSERT_EQ(dl_open_null_modem(A, B, nullptr), DL_OK);
    SocketPair line;
    ASSERT_TRUE(line.open(B + 10));
    EXPECT_EQ(dl_wait_us(A, -1), DL_EINVAL);
    for (const std::int32_t port : {A, B + 10}) {
        SCOPED_TRACE(port == A ? "cable" : "socketpair");
        auto start = Clock::now();
        EXPECT_EQ(dl_wait_us(port, 3000), DL_OK);
        const double waited = seconds_since(start);
        EXPECT_GE(waited, 0.0029);
        EXPECT_LT(waited, 0.045) << "a 3 ms wait that lasted a tick";
        // Input ends a long one at once.
        std::thread writer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (port == A) {
                (void)dl_write(B, 1, "x");
            } else {
                (void)!write(line.peer, "x", 1);
            }
        });
        start = Clock::now();
        EXPECT_EQ(dl_wait_us(port, 900000), DL_OK);
        EXPECT_LT(seconds_since(start), 0.5);
        writer.join();
        std::uint8_t byte = 0;
        EXPECT_EQ(dl_read(port, 1, &byte), DL_OK);
    }
    // Nobody moves the manual clock: the wait ends on its own all the same.
    dl_clock_manual(1);
    const std::uint32_t before = dl_clock_now();
    const auto start = Clock::now();
    EXPECT_EQ(dl_wait_us(B + 10, 900000), DL_OK);
    EXPECT_LT(seconds_since(start), 1.0);
    EXPECT_EQ(dl_clock_now(), before);
    dl_clock_manual(0);
    (void)dl_close(A);
    (void)dl_close(B);
    (void)dl_close(B + 10);
}

// Times the calling thread slept and was woken.
long thread_waits() {
    rusage usage{};
    return getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_nvcsw : -1;
}

// A gathering for more than a port holds, while the port's queue waits for
// room: input that comes meanwhile neither ends the wait nor wakes it; room
// for the queue ends it, and so does the end of the gathering time, and the
// queue stays until the caller has seen the input.
struct SleepThroughCase {
    const char* why;
    int room_after_ms;  // the peer reads everything then; -1: never
    std::int32_t gather_us;
    double earliest_s, latest_s;
};
const SleepThroughCase kSleepThrough[] = {
    {"room after 300 ms ends the wait, not the byte at 30 ms", 300, 1500000, 0.25, 1.2},
    {"without room the gathering time ends it", -1, 400000, 0.35, 1.2},
};

TEST(Wait, GatheringMoreThanAPortHoldsSleepsThroughInputUntilRoomOrItsEnd) {
    for (const SleepThroughCase& c : kSleepThrough) {
        SCOPED_TRACE(c.why);
        SocketPair line;
        ASSERT_TRUE(line.open(A));
        const std::vector<std::uint8_t> block(1024, 0x55);
        std::uint32_t queued = 0;
        for (int i = 0; i < 100000 && queued == 0; ++i) {
            ASSERT_EQ(dl_write(A, static_cast<std::int32_t>(block.size()), block.data()), DL_OK);
            queued = status_of(A).words[DL_STATUS_TX_WAITING];
        }
        ASSERT_GT(queued, 0u) << "the socket's buffer is full and the port holds the rest";
        std::atomic<bool> stop{false};
        std::thread peer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            (void)!write(line.peer, "!", 1);
            if (c.room_after_ms < 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(c.room_after_ms - 30));
            char sink[65536];
            while (!stop && recv(line.peer, sink, sizeof sink, MSG_DONTWAIT) > 0) {
            }
        });
        const auto start = Clock::now();
        const long waits_before = thread_waits();
        EXPECT_EQ(dl_wait_gather(A, 18 * 5, 1 << 20, c.gather_us), DL_OK);
        const long waits = thread_waits() - waits_before;
        const double waited = seconds_since(start);
        stop = true;
        peer.join();
        EXPECT_GE(waited, c.earliest_s);
        EXPECT_LT(waited, c.latest_s);
        EXPECT_LE(waits, 2) << "woken once at the end, not by the input";
        EXPECT_EQ(status_of(A).words[DL_STATUS_RX_WAITING], 1u) << "the input is there when it ends";
        // The queue waits for the caller to read the answer: it may make the
        // queue stale. Its next wait sends what the room takes.
        EXPECT_EQ(status_of(A).words[DL_STATUS_TX_WAITING], queued);
        if (c.room_after_ms >= 0) {
            EXPECT_EQ(dl_wait(A, 1), DL_OK);
            EXPECT_LT(status_of(A).words[DL_STATUS_TX_WAITING], queued);
        }
        (void)dl_purge(A, 1);  // close would wait for the rest to leave
        (void)dl_close(A);
    }
}

// A signal (the Ctrl-C of a user, most often) ends any wait on a
// descriptor port at once, so that the caller looks at what it asked for:
// a plain wait, one that gathers a header, one that sleeps through input.
void on_test_signal(int) {}

TEST(Wait, ASignalEndsTheWaitAtOnce) {
    struct sigaction sa{};
    sa.sa_handler = on_test_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the sleep is interrupted
    struct sigaction before{};
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &before), 0);
    struct Case {
        const char* why;
        std::int32_t bytes;
        std::int32_t gather_us;
    };
    const Case cases[] = {
        {"a plain wait", 1, 0},
        {"a wait gathering a header's 20 bytes", 20, 2000},
        {"a sleep through input", 1 << 20, 5000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SocketPair line;
        ASSERT_TRUE(line.open(A));
        const pthread_t waiter = pthread_self();
        std::thread signaller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            pthread_kill(waiter, SIGUSR1);
        });
        const auto start = Clock::now();
        EXPECT_EQ(dl_wait_gather(A, 18 * 5, c.bytes, c.gather_us), DL_OK);  // about 5 s
        const double waited = seconds_since(start);
        signaller.join();
        EXPECT_LT(waited, 2.0) << "the wait ran on after the signal";
        (void)dl_close(A);
    }
    ASSERT_EQ(sigaction(SIGUSR1, &before, nullptr), 0);
}

}  // namespace
