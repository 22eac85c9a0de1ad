#include "datalink/clock.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "zedive32.h"

namespace zedive::clock {
namespace {

// Real mode: now = monotonic + offset. Manual mode: now = manual_ticks.
// The offset is what keeps ticks continuous when manual mode is left.
std::atomic<bool> manual{false};
std::atomic<std::uint64_t> manual_ticks{0};
std::atomic<std::int64_t> offset_ns{0};
std::mutex mode_mutex;  // serialises switches and advances

std::uint64_t real_now_ns() {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(monotonic_ns()) +
                                      offset_ns.load(std::memory_order_relaxed));
}

std::uint64_t coarse_now_ns() {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(coarse_monotonic_ns()) +
                                      offset_ns.load(std::memory_order_relaxed));
}

}  // namespace

std::uint64_t wait_limit_ns(std::int32_t ticks) {
    const std::uint64_t n = ticks > 0 ? static_cast<std::uint64_t>(ticks) : 0u;
    if (!is_manual()) return ticks_to_ns(n);
    return std::min(n * MANUAL_WAIT_NS_PER_TICK, MANUAL_WAIT_NS_MAX);
}

std::uint64_t wait_limit_ns(std::int32_t ticks, std::uint64_t bound_ns) {
    const std::uint64_t limit = wait_limit_ns(ticks);
    return bound_ns != 0 && !is_manual() ? std::min(limit, bound_ns) : limit;
}

bool is_manual() { return manual.load(std::memory_order_acquire); }

std::uint64_t now_ticks() {
    if (is_manual()) return manual_ticks.load(std::memory_order_acquire);
    return coarse_now_ns() * 18u / NS_PER_SECOND;
}

std::uint64_t now_ns() {
    if (is_manual()) return ticks_to_ns(manual_ticks.load(std::memory_order_acquire));
    return real_now_ns();
}

}  // namespace zedive::clock

using namespace zedive::clock;

extern "C" {

ZEDIVE32_API void DL_CALL dl_clock_manual(int on) {
    std::lock_guard<std::mutex> lock(mode_mutex);
    if ((on != 0) == manual.load()) return;
    if (on != 0) {
        manual_ticks.store(now_ticks());
        manual.store(true, std::memory_order_release);
    } else {
        // Resume real time from the tick the manual clock reached.
        const std::uint64_t target = ticks_to_ns(manual_ticks.load());
        // Measured against the clock the ticks are read from, so the first
        // real tick is never below the manual one.
        offset_ns.store(static_cast<std::int64_t>(target) -
                        static_cast<std::int64_t>(coarse_monotonic_ns()));
        manual.store(false, std::memory_order_release);
    }
}

ZEDIVE32_API void DL_CALL dl_clock_advance(int32_t ticks) {
    if (ticks <= 0) return;
    std::lock_guard<std::mutex> lock(mode_mutex);
    if (!manual.load()) return;
    manual_ticks.fetch_add(static_cast<std::uint64_t>(ticks), std::memory_order_acq_rel);
}

ZEDIVE32_API uint32_t DL_CALL dl_clock_now(void) { return static_cast<uint32_t>(now_ticks()); }

ZEDIVE32_API uint32_t DL_CALL dl_clock_us(void) { return static_cast<uint32_t>(now_ns() / 1000u); }

}  // extern "C"
