// Tick timers on the manual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "zedive32.h"

namespace {

// Puts the clock in manual mode before each test and back in real mode after it, so that ticks
// pass only where a test advances them. The tests assume no starting value: they measure from the
// current reading, or move to a chosen one with advance_to.
class ManualClock : public ::testing::Test {
protected:
    void SetUp() override { dl_clock_manual(1); }
    void TearDown() override { dl_clock_manual(0); }
    // Moves the clock so that dl_clock_now() reads `target` (mod 2^32).
    static void advance_to(std::uint32_t target) {
        // The unsigned difference is the way forward even across the wrap: from 8 to 0xFFFFFFFF it
        // is 0xFFFFFFF7.
        std::uint32_t left = target - dl_clock_now();
        while (left != 0) {
            // dl_clock_advance takes a signed count and ignores negative ones, so a distance above
            // 0x7FFFFFFF has to be split. 0xFFFFFFF7 goes in four steps, three of 0x40000000 and
            // one of 0x3FFFFFF7.
            const std::uint32_t step = left > 0x40000000u ? 0x40000000u : left;
            dl_clock_advance(static_cast<std::int32_t>(step));
            left -= step;
        }
    }
};

TEST_F(ManualClock, TimerRunsOutAtItsLength) {
    struct Case {
        const char* why;
        std::uint32_t start;  // clock reading when the timer starts
    };
    // From 0xFFFFFFFD a ten-tick timer ends at reading 7, so comparing the clock with the end
    // reading would call it expired at once; only the difference from the start gives the right
    // answer.
    const Case cases[] = {
        {"an ordinary start", 1000},
        {"a start three ticks before the 32-bit wrap", 0xFFFFFFFDu},
        {"a start on the last tick before the wrap", 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        advance_to(c.start);
        ASSERT_EQ(dl_clock_now(), c.start);
        TimerSlot slot{};
        EXPECT_EQ(dl_timer_start(10, &slot), DL_OK);
        EXPECT_NE(dl_timer_running(&slot), 0);
        EXPECT_EQ(dl_timer_elapsed(&slot), 0);
        dl_clock_advance(9);
        EXPECT_NE(dl_timer_running(&slot), 0) << "one tick before expiry";
        EXPECT_EQ(dl_timer_elapsed(&slot), 9);
        dl_clock_advance(1);
        EXPECT_EQ(dl_timer_running(&slot), 0) << "at expiry";
        EXPECT_EQ(dl_timer_elapsed(&slot), 10);
        dl_clock_advance(1);
        EXPECT_EQ(dl_timer_running(&slot), 0) << "one tick after";
        EXPECT_EQ(dl_timer_elapsed(&slot), 11) << "elapsed keeps counting after expiry";
    }
}

TEST_F(ManualClock, SlotsThatNeverRanAndDegenerateLengths) {
    // A zeroed slot stands for one never started; the clock moves on first, so that ticks passing
    // are not taken for elapsed time.
    const TimerSlot never{};
    dl_clock_advance(100);
    EXPECT_EQ(dl_timer_running(&never), 0);
    EXPECT_EQ(dl_timer_elapsed(&never), 0);
    EXPECT_EQ(dl_timer_running(nullptr), 0);
    EXPECT_EQ(dl_timer_elapsed(nullptr), 0);
    EXPECT_EQ(dl_timer_start(5, nullptr), DL_EINVAL);

    TimerSlot zero{};
    EXPECT_EQ(dl_timer_start(0, &zero), DL_OK);
    EXPECT_EQ(dl_timer_running(&zero), 0) << "a zero-tick timer has run out at once";
    TimerSlot negative{};
    EXPECT_EQ(dl_timer_start(-3, &negative), DL_EINVAL);
    EXPECT_EQ(dl_timer_running(&negative), 0) << "and so has a negative one";

    // Restarting a slot starts it afresh.
    TimerSlot slot{};
    (void)dl_timer_start(2, &slot);
    // Three ticks past the end, so the restart has to clear both the expiry and the five ticks
    // counted.
    dl_clock_advance(5);
    ASSERT_EQ(dl_timer_running(&slot), 0);
    (void)dl_timer_start(2, &slot);
    EXPECT_NE(dl_timer_running(&slot), 0);
    EXPECT_EQ(dl_timer_elapsed(&slot), 0);
}

TEST_F(ManualClock, FrozenUntilAdvancedAndContinuousAcrossModes) {
    const std::uint32_t frozen = dl_clock_now();
    TimerSlot slot{};
    (void)dl_timer_start(1, &slot);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(dl_clock_now(), frozen);
    EXPECT_NE(dl_timer_running(&slot), 0);
    dl_clock_advance(0);
    dl_clock_advance(-5);
    EXPECT_EQ(dl_clock_now(), frozen) << "only positive advances move the clock";
    dl_clock_advance(500);
    EXPECT_EQ(dl_clock_now(), frozen + 500);
    // Leaving manual mode resumes from where it stood, not from real time.
    dl_clock_manual(0);
    const std::uint32_t resumed = dl_clock_now();
    EXPECT_GE(resumed, frozen + 500);
    // Two ticks, about 111 ms, are allowed for real time that passes between the switch and the
    // reading.
    EXPECT_LE(resumed, frozen + 502);
    dl_clock_advance(1000);
    EXPECT_LE(dl_clock_now(), frozen + 502) << "advancing the real clock does nothing";
    dl_clock_manual(1);
    EXPECT_GE(dl_clock_now(), resumed);
}

// The microsecond clock follows the manual one: 1e6/18 us a tick, exactly a
// second in 18 ticks, wherever the count of microseconds wraps.
TEST_F(ManualClock, MicrosecondsFollowTheTicks) {
    const std::uint32_t start = dl_clock_us();
    for (int i = 0; i < 100; ++i) ASSERT_EQ(dl_clock_us(), start) << "frozen until advanced";
    dl_clock_advance(1);
    // A tick is 55555.56 us, so the whole count may come out rounded either way.
    const std::uint32_t one = dl_clock_us() - start;
    EXPECT_GE(one, 55555u);
    EXPECT_LE(one, 55556u);
    dl_clock_advance(17);
    // The fractions must add up: 18 ticks of 55555 us would give only 999990.
    EXPECT_EQ(dl_clock_us() - start, 1000000u);
    dl_clock_advance(18 * 3600 * 2);  // two hours: past 2^32 us
    // Both sides wrap alike: 7201000000 us in all reads as 2906032704 in 32 bits.
    EXPECT_EQ(dl_clock_us() - start, static_cast<std::uint32_t>(1000000ull + 7200000000ull));
}

// The real clock, read from each host's own monotonic source, counts 18
// ticks a second: half a second is 9 ticks, give or take the one the
// coarse source may straddle.
TEST(RealClock, CountsEighteenTicksASecond) {
    const std::uint32_t start = dl_clock_now();
    const auto real_start = std::chrono::steady_clock::now();
    TimerSlot slot{};
    ASSERT_EQ(dl_timer_start(9, &slot), DL_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The sleep may overrun, so the ticks are held against the time measured, not the 500 ms asked
    // for.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - real_start).count();
    const auto ticks = static_cast<double>(dl_clock_now() - start);
    EXPECT_NEAR(ticks, seconds * 18, 1.5) << "after " << seconds << " s";
    EXPECT_NEAR(dl_timer_elapsed(&slot), seconds * 18, 1.5);
    const std::uint32_t us_start = dl_clock_us();
    const auto us_real_start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    const auto real_us = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now() - us_real_start).count();
    // Three milliseconds lie well inside one tick; a count that moved by whole ticks would show 0
    // or about 55556, both outside the 1000 us allowed.
    EXPECT_NEAR(static_cast<double>(dl_clock_us() - us_start), static_cast<double>(real_us), 1000.0)
        << "the microseconds are the real clock's, not ticks'";
}

}  // namespace
