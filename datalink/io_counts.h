// System calls made by descriptor ports, counted for the benchmarks.
#pragma once

#include <atomic>
#include <cstdint>

namespace zedive::test {

struct IoCounts {
    std::uint64_t reads = 0;    // read/recv calls
    std::uint64_t writes = 0;   // write/send calls
    std::uint64_t others = 0;   // ioctl, poll, signal masks, fcntl
};

[[nodiscard]] IoCounts io_counts();
void reset_io_counts();

}  // namespace zedive::test

namespace zedive::io {

extern std::atomic<std::uint64_t> reads;
extern std::atomic<std::uint64_t> writes;
extern std::atomic<std::uint64_t> others;

inline void count(std::atomic<std::uint64_t>& counter) {
    counter.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace zedive::io
