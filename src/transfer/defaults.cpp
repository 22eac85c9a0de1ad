#include "transfer/defaults.h"

#include <atomic>

#include "rurida32.h"

namespace rurida::transfer {
namespace {

// Shared by every thread and port. Relaxed atomics: a block initialised while
// another thread sets a default gets the old or the new value of that entry.
std::atomic<std::int32_t> defaults[DEFAULT_COUNT] = {
    {static_cast<std::int32_t>(XF_RESUME)}, {4}, {180}, {90},  // receiving
    {0}, {4}, {180}, {90},                                     // sending
    {0},                                                       // no send window
};

}  // namespace

std::int32_t default_value(DefaultIndex index) {
    return defaults[index].load(std::memory_order_relaxed);
}

void set_default(DefaultIndex index, std::int32_t value) {
    defaults[index].store(value, std::memory_order_relaxed);
}

}  // namespace rurida::transfer
