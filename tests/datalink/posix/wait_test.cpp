// dl_wait on the manual clock, on a cable and a descriptor port: it ends on
// its own, or when another thread moves the clock.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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
