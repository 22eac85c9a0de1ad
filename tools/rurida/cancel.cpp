/*
 * Keeps pointers to the flag words of up to four ports in a table of atomics, so that setting
 * their abort bits takes atomic operations alone, with no lock and no port lookup.
 */
#include "cancel.h"

#include <atomic>

#include "zedive32.h"

namespace rurida::tool {

namespace {

constexpr int kWatched = 4;
// Lock-free pointers to the ports' state words: read in a signal handler.
std::atomic<std::uint32_t*> g_abort_words[kWatched];

}  // namespace

void set_abort_bits() {
    for (auto& slot : g_abort_words) {
        if (std::uint32_t* word = slot.load()) __atomic_fetch_or(word, DL_PORT_ABORT, __ATOMIC_SEQ_CST);
    }
}

void watch_port(std::int32_t port) {
    const DlServices* services = dl_services(port);
    PortRecord* record = services != nullptr && services->find_port != nullptr ? services->find_port(port) : nullptr;
    if (record == nullptr || record->state == nullptr) return;
    for (auto& slot : g_abort_words) {
        // Reset for each slot, because a failed exchange stores the slot's current pointer in
        // expected.
        std::uint32_t* expected = nullptr;
        if (slot.compare_exchange_strong(expected, &record->state->flags)) return;
    }
}

void unwatch_ports() {
    for (auto& slot : g_abort_words) slot.store(nullptr);
}

}  // namespace rurida::tool
