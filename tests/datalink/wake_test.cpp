// dl_wait wakes when input arrives, on a cable and on each host's ports.
// Real time is used only where a thread must be woken; each wait has a bound
// so that a hang fails the test instead of stalling it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "datalink/link_ends.h"
#include "datalink/wake_cases.h"
#include "zedive32.h"

namespace {

using namespace dltest;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t A = 880;
constexpr std::int32_t B = 881;

std::vector<WakeCase> cable_wake_cases() {
    return {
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
    };
}

std::vector<WakeCase> wake_cases() {
    std::vector<WakeCase> cases = cable_wake_cases();
    for (WakeCase& c : host_wake_cases(A)) cases.push_back(std::move(c));
    return cases;
}

TEST(Wait, WakesWhenInputArrives) {
    for (const WakeCase& c : wake_cases()) {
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

// Writes until the transmit queue is full to the last byte and stays so; the
// peer reads nothing. (A TCP receiver takes more for a while after its window
// seemed closed.)
bool fill_queue(std::int32_t port) {
    const Bytes piece = pattern(1000, 5);
    int full_looks = 0;
    for (int i = 0; i < 4000; ++i) {
        const std::uint32_t room = DL_TX_QUEUE_SIZE - status_of(port).words[DL_STATUS_TX_WAITING];
        if (room == 0) {
            if (++full_looks == 4) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        full_looks = 0;
        if (dl_write(port, static_cast<std::int32_t>(std::min<std::uint32_t>(room, 1000)), piece.data()) != DL_OK) {
            return false;
        }
    }
    return false;
}

// With no room in the transmit queue a caller that leaves its input unread
// waits for room (a sender in the middle of a frame): once a wait has
// returned for that input, the next one sleeps; new input ends it again, and
// so does a read. The queue stays full: the peer reads nothing, and the line
// is not paced.
TEST(Wait, WithTheQueueFullInputAlreadyReportedDoesNotEndIt) {
    std::vector<WakeCase> cases = host_wake_cases(A);
    cases.insert(cases.begin(), cable_wake_cases()[0]);
    for (const WakeCase& c : cases) {
        SCOPED_TRACE(c.why);
        c.open();
        ASSERT_TRUE(fill_queue(A));
        c.peer_writes();
        const auto start = Clock::now();
        while (status_of(A).words[DL_STATUS_RX_WAITING] == 0 && seconds_since(start) < 10) {
            (void)dl_wait(A, 18);
        }
        ASSERT_EQ(status_of(A).words[DL_STATUS_RX_WAITING], 1u);
        auto at = Clock::now();
        EXPECT_EQ(dl_wait(A, 180), DL_OK);
        EXPECT_LT(seconds_since(at), 1.0) << "input no wait has reported yet ends it at once";
        at = Clock::now();
        EXPECT_EQ(dl_wait(A, 2), DL_OK);
        EXPECT_GE(seconds_since(at), 0.05) << "the same input, unread, ended the wait again";
        std::thread peer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            c.peer_writes();
        });
        at = Clock::now();
        EXPECT_EQ(dl_wait(A, 180), DL_OK);
        peer.join();
        EXPECT_LT(seconds_since(at), 5.0) << "new input ends it";
        EXPECT_GE(seconds_since(at), 0.02) << "it ended before the new input came";
        // The first byte read, the second is input no wait has reported.
        std::uint8_t byte = 0;
        ASSERT_EQ(dl_read(A, 1, &byte), DL_OK);
        ASSERT_EQ(status_of(A).words[DL_STATUS_RX_WAITING], 1u);
        at = Clock::now();
        EXPECT_EQ(dl_wait(A, 180), DL_OK);
        EXPECT_LT(seconds_since(at), 1.0);
        EXPECT_EQ(status_of(A).words[DL_STATUS_TX_WAITING], static_cast<std::uint32_t>(DL_TX_QUEUE_SIZE));
        c.close();
    }
}

// A gathering wait woken by a first byte sleeps on until the run it asked
// for is there (or its window ends), where a plain wait returns with the
// first byte alone.
TEST(Wait, GatheringEndsWithTheRunNotTheFirstByte) {
    std::vector<WakeCase> cases = host_wake_cases(A);
    cases.insert(cases.begin(), cable_wake_cases()[0]);
    for (const WakeCase& c_case : cases) {
        const WakeCase* c = &c_case;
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

}  // namespace
