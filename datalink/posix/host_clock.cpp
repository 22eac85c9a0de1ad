// The monotonic clock on POSIX hosts.
#include <time.h>

#include "datalink/clock.h"

namespace zedive::clock {
namespace {

std::uint64_t read(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * NS_PER_SECOND + static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace

std::uint64_t monotonic_ns() { return read(CLOCK_MONOTONIC); }

// Read from memory the kernel keeps current, without a system call.
std::uint64_t coarse_monotonic_ns() { return read(CLOCK_MONOTONIC_COARSE); }

}  // namespace zedive::clock
