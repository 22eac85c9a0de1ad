// Tick timer slots. A slot holds the 32-bit tick it was started at, its
// length, and a mark that it was started, so that an all-zero slot (never
// started) is not running and has 0 elapsed ticks. Differences are taken
// modulo 2^32, so a slot started just before the tick counter wraps still
// runs out on time.
#include <cstdint>

#include "datalink/clock.h"
#include "zedive32.h"

namespace {

constexpr std::uint32_t STARTED = 0x54494D52u;  // "TIMR"

enum SlotWord : int { START = 0, LENGTH = 1, MARK = 2 };

std::uint32_t now32() { return static_cast<std::uint32_t>(zedive::clock::now_ticks()); }

}  // namespace

extern "C" {

ZEDIVE32_API int32_t DL_CALL dl_timer_start(int32_t ticks, TimerSlot *slot) {
    if (slot == nullptr) return DL_EINVAL;
    slot->opaque[START] = now32();
    // A negative length runs out at once, as 0 does.
    slot->opaque[LENGTH] = ticks > 0 ? static_cast<std::uint32_t>(ticks) : 0u;
    slot->opaque[MARK] = STARTED;
    return ticks < 0 ? DL_EINVAL : DL_OK;
}

ZEDIVE32_API int32_t DL_CALL dl_timer_running(const TimerSlot *slot) {
    if (slot == nullptr || slot->opaque[MARK] != STARTED) return 0;
    return now32() - slot->opaque[START] < slot->opaque[LENGTH] ? 1 : 0;
}

ZEDIVE32_API int32_t DL_CALL dl_timer_elapsed(const TimerSlot *slot) {
    if (slot == nullptr || slot->opaque[MARK] != STARTED) return 0;
    const std::uint32_t elapsed = now32() - slot->opaque[START];
    return elapsed > INT32_MAX ? INT32_MAX : static_cast<int32_t>(elapsed);
}

}  // extern "C"
