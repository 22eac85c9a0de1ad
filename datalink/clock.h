// The tick clock behind every timer and every line model: 18 ticks a second
// from the host's monotonic clock, or a manual clock that only
// dl_clock_advance moves.
// Switching between the two keeps the tick count continuous.
#pragma once

#include <cstdint>

namespace zedive::clock {

inline constexpr std::uint64_t NS_PER_SECOND = 1000000000u;

// Ticks since an arbitrary origin, never decreasing (64 bits; dl_clock_now
// gives the low 32).
[[nodiscard]] std::uint64_t now_ticks();

// The same clock in nanoseconds. On the manual clock it moves in whole ticks.
[[nodiscard]] std::uint64_t now_ns();

[[nodiscard]] bool is_manual();

// Real monotonic nanoseconds, whatever the mode: bounds for real waits.
// Defined by the host part (posix/, win32/), like coarse_monotonic_ns.
[[nodiscard]] std::uint64_t monotonic_ns();

// The same clock read the cheapest way the host has, to a few milliseconds:
// the engines restart a timer with nearly every byte, and a 1/18 s tick
// hides the coarseness. The tick clock is read from it.
[[nodiscard]] std::uint64_t coarse_monotonic_ns();

// Rounded up, so that converting back gives the same tick.
[[nodiscard]] constexpr std::uint64_t ticks_to_ns(std::uint64_t ticks) {
    return (ticks * NS_PER_SECOND + 17u) / 18u;
}

// Real time a wait of `ticks` may take on the manual clock, which nobody may
// ever advance: a wait there must end on its own, after 2 ms a tick and at
// most 100 ms.
inline constexpr std::uint64_t MANUAL_WAIT_NS_PER_TICK = 2000000u;
inline constexpr std::uint64_t MANUAL_WAIT_NS_MAX = 100000000u;

// How long a wait of `ticks` may last in real time.
[[nodiscard]] std::uint64_t wait_limit_ns(std::int32_t ticks);
// The same, at most `bound_ns` (0: no bound) on the real clock; the manual
// clock counts only the ticks.
[[nodiscard]] std::uint64_t wait_limit_ns(std::int32_t ticks, std::uint64_t bound_ns);

}  // namespace zedive::clock
