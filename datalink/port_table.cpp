#include "datalink/port_table.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

namespace zedive {
namespace {

// Where the transfer library finds its fields, in both pointer widths.
static_assert(offsetof(PortState, dialog) == 232);
static_assert(offsetof(PortState, flags) == 260);
static_assert(offsetof(PortRecord, state) == 160);
static_assert(sizeof(TimerSlot) == 12 && sizeof(LinkStatus) == 192);
static_assert(offsetof(LinkStatus, words) + 4 * DL_STATUS_TX_QUEUE_SIZE == 44);
static_assert(4 * DL_STATUS_RX_WAITING == 72 && 4 * DL_STATUS_TX_WAITING == 76);
static_assert(4 * DL_STATUS_TX_UNSENT == 80);
static_assert(offsetof(DlServices, find_port) == (sizeof(void*) == 4 ? 224u : 448u));

std::mutex table_mutex;
// Bumped by every change of the table; a thread's cached lookups are good
// while it stands where it stood when they were made.
std::atomic<std::uint64_t> generation{1};

struct CachedPort {
    std::uint64_t generation = 0;
    std::int32_t number = 0;
    std::shared_ptr<Port> port;
};
// A few entries: one thread often serves both ends of a cable.
thread_local CachedPort cache[4];
thread_local unsigned cache_next = 0;
std::unordered_map<std::int32_t, std::shared_ptr<Port>>& table() {
    static auto* ports = new std::unordered_map<std::int32_t, std::shared_ptr<Port>>();
    return *ports;  // never destroyed: ports may be used from atexit handlers
}

// The transfer library asks for the record on every step: the thread's
// cache answers without the table's lock.
PortRecord* DL_CALL find_port(std::int32_t number) {
    Port* const port = lookup_cached(number);
    return port != nullptr ? port->record() : nullptr;
}

const DlServices services_table = [] {
    DlServices s{};
    s.find_port = &find_port;
    return s;
}();

}  // namespace

void fill_status(LinkStatus& status, std::uint32_t rx_waiting, std::uint32_t tx_waiting) {
    fill_status(status, rx_waiting, tx_waiting, tx_waiting);
}

void fill_status(LinkStatus& status, std::uint32_t rx_waiting, std::uint32_t tx_waiting,
                 std::uint32_t tx_unsent) {
    status = LinkStatus{};
    status.words[DL_STATUS_TX_QUEUE_SIZE] = DL_TX_QUEUE_SIZE;
    status.words[DL_STATUS_RX_WAITING] = rx_waiting;
    status.words[DL_STATUS_TX_WAITING] = tx_waiting;
    status.words[DL_STATUS_TX_UNSENT] = tx_unsent;
}

std::int32_t Port::reserve(std::int32_t want, std::uint8_t*& bytes, std::int32_t& room) {
    window_room_ = -1;
    bytes = nullptr;
    room = 0;
    LinkStatus s{};
    if (const std::int32_t rc = status(s); rc != DL_OK) return rc;
    if (!window_) {
        window_.reset(new (std::nothrow) std::uint8_t[DL_TX_QUEUE_SIZE]);
        if (!window_) return DL_ENOMEM;
    }
    const std::uint32_t free_room = s.words[DL_STATUS_TX_QUEUE_SIZE] - s.words[DL_STATUS_TX_WAITING];
    window_room_ = static_cast<std::int32_t>(std::min<std::uint32_t>(
        {free_room, static_cast<std::uint32_t>(want), DL_TX_QUEUE_SIZE}));
    bytes = window_.get();
    room = window_room_;
    return DL_OK;
}

std::int32_t Port::commit(std::int32_t count) {
    const std::int32_t room = window_room_;
    window_room_ = -1;
    if (count > room) return DL_EINVAL;  // no window, or more than it holds
    return count == 0 ? DL_OK : write(count, window_.get());
}

Port* lookup_cached(std::int32_t number) {
    const std::uint64_t now = generation.load(std::memory_order_acquire);
    for (CachedPort& c : cache) {
        if (c.generation == now && c.number == number) return c.port.get();
    }
    CachedPort& slot = cache[cache_next++ % 4];
    slot.port = lookup(number);
    slot.number = number;
    // Read before the lookup, so a change during it only costs a miss.
    slot.generation = now;
    return slot.port.get();
}

std::shared_ptr<Port> lookup(std::int32_t number) {
    std::lock_guard<std::mutex> lock(table_mutex);
    const auto it = table().find(number);
    return it == table().end() ? nullptr : it->second;
}

bool is_open(std::int32_t number) {
    std::lock_guard<std::mutex> lock(table_mutex);
    return table().count(number) != 0;
}

std::int32_t insert(std::int32_t number, std::shared_ptr<Port> port) {
    if (number < 0) return DL_EINVAL;
    std::lock_guard<std::mutex> lock(table_mutex);
    if (!table().emplace(number, std::move(port)).second) return DL_EINUSE;
    generation.fetch_add(1, std::memory_order_acq_rel);
    return DL_OK;
}

std::int32_t insert_pair(std::int32_t a, std::shared_ptr<Port> port_a, std::int32_t b,
                         std::shared_ptr<Port> port_b) {
    if (a < 0 || b < 0 || a == b) return DL_EINVAL;
    std::lock_guard<std::mutex> lock(table_mutex);
    if (table().count(a) != 0 || table().count(b) != 0) return DL_EINUSE;
    table().emplace(a, std::move(port_a));
    table().emplace(b, std::move(port_b));
    generation.fetch_add(1, std::memory_order_acq_rel);
    return DL_OK;
}

std::shared_ptr<Port> remove(std::int32_t number) {
    std::lock_guard<std::mutex> lock(table_mutex);
    const auto it = table().find(number);
    if (it == table().end()) return nullptr;
    std::shared_ptr<Port> port = std::move(it->second);
    table().erase(it);
    generation.fetch_add(1, std::memory_order_acq_rel);
    return port;
}

}  // namespace zedive

extern "C" ZEDIVE32_API const DlServices *DL_CALL dl_services(int32_t) { return &zedive::services_table; }
