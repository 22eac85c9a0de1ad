// The monotonic clock on Windows.
#include <windows.h>

#include "datalink/clock.h"

namespace zedive::clock {
namespace {

std::uint64_t counter_frequency() {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    return static_cast<std::uint64_t>(f.QuadPart);
}

}  // namespace

std::uint64_t monotonic_ns() {
    static const std::uint64_t frequency = counter_frequency();
    LARGE_INTEGER c{};
    QueryPerformanceCounter(&c);
    const auto count = static_cast<std::uint64_t>(c.QuadPart);
    // Whole seconds and the rest apart, so the product cannot overflow.
    return count / frequency * NS_PER_SECOND + count % frequency * NS_PER_SECOND / frequency;
}

// The system tick count is read from memory the system keeps current; its
// 10 to 16 ms steps vanish in a 1/18 s tick.
std::uint64_t coarse_monotonic_ns() {
    return GetTickCount64() * 1000000u;
}

}  // namespace zedive::clock
