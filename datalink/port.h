// A port of the data-link library: the records shared with the transfer
// library and the operations every kind of transport provides. Each kind
// does its own locking, so that calls on different ports (the two ends of a
// cable included) run on different threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "zedive32.h"

namespace zedive {

class Port {
public:
    Port() { record_.state = &state_; }
    virtual ~Port() = default;
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    [[nodiscard]] PortRecord* record() { return &record_; }

    // Arguments are checked by the caller: count >= 0, buffer valid when
    // count > 0, which in 0..2, ticks >= 0.
    [[nodiscard]] virtual std::int32_t status(LinkStatus& status) = 0;
    [[nodiscard]] virtual std::int32_t read(std::int32_t count, std::uint8_t* buffer) = 0;
    [[nodiscard]] virtual std::int32_t write(std::int32_t count, const std::uint8_t* buffer) = 0;
    // The received bytes waiting at the front of the receive buffer, in
    // place: `bytes` and how many follow contiguously (more may wait behind
    // them). A dry buffer is refilled from the device first, as a zero-length
    // read does. They stay put until the next call on the port; consume
    // removes them (count at most what is waiting).
    [[nodiscard]] virtual std::int32_t peek(const std::uint8_t*& bytes, std::uint32_t& count) = 0;
    [[nodiscard]] virtual std::int32_t consume(std::uint32_t count) = 0;
    [[nodiscard]] virtual std::int32_t purge(std::int32_t which) = 0;
    // Input arriving during a wait ends it once `gather.bytes` are waiting or
    // `gather.ns` after the first of them; the default ends it at once.
    // A nonzero `limit_ns` ends the wait that soon on the real clock even
    // when its ticks last longer. With `rest` the bytes are the rest of a run
    // whose first ones were read (a header's): a port that knows the pace of
    // its input may sleep their line time before it looks.
    struct Gather {
        std::size_t bytes = 0;
        std::uint64_t ns = 0;
        std::uint64_t limit_ns = 0;
        bool rest = false;
    };
    [[nodiscard]] virtual std::int32_t wait(std::int32_t ticks, const Gather& gather) = 0;
    // Drains what is queued (bounded), restores what the port changed and
    // releases its own resources. Called once, after the port has left the
    // table; calls already under way may still arrive and must fail cleanly.
    [[nodiscard]] virtual std::int32_t close() = 0;
    [[nodiscard]] virtual std::int32_t line_counts(DlLineCounts&) { return DL_EINVAL; }
    // Lets writes gather into large ones (on) or sends them during the call
    // (off, the default), writing out what was held. Ports that deliver
    // written bytes by themselves ignore it.
    [[nodiscard]] virtual std::int32_t gather_writes(bool) { return DL_OK; }
    // The caller's own calls move what is held (on): a port that writes it
    // out by itself needs no help of its own for that meanwhile.
    [[nodiscard]] virtual std::int32_t drain_in_waits(bool) { return DL_OK; }
    // A window of at most `want` bytes (want >= 0) onto the transmit queue's
    // free room, for a writer that forms its bytes in place; commit queues
    // the first `count` of them (0 <= count, checked against the window
    // here) as a write of them would. The default lends a buffer of the
    // port's own and writes it at commit; ports whose queue is one block of
    // memory lend the queue itself. One writer at a time per port.
    [[nodiscard]] virtual std::int32_t reserve(std::int32_t want, std::uint8_t*& bytes, std::int32_t& room);
    [[nodiscard]] virtual std::int32_t commit(std::int32_t count);
    // A write or a purge of the transmit side closes the default window.
    void close_window() { window_room_ = -1; }

private:
    PortRecord record_{};
    PortState state_{};
    std::unique_ptr<std::uint8_t[]> window_;
    std::int32_t window_room_ = -1;  // -1: no window open
};

// Held input ends a wait at once, except while the transmit queue is full
// and an earlier wait already returned for the same input, unread since: a
// caller that leaves its input unread while it has no room is in the middle
// of sending (a frame that must go out whole before it reads again), and
// waking it at once would only have it spin until room opens. New input, a
// read or a purge makes the input new again.
class ReportedInput {
public:
    // `version` changes whenever the held input does. True when held input
    // is to end the wait now.
    [[nodiscard]] bool ends_wait(std::uint64_t version, bool queue_full) {
        if (queue_full && reported_ && version == version_) return false;
        reported_ = queue_full;
        version_ = version;
        return true;
    }

private:
    bool reported_ = false;
    std::uint64_t version_ = 0;
};

// Fills the public words of a status record; the others are 0. Unsent bytes
// are the queued ones unless the port knows of more.
void fill_status(LinkStatus& status, std::uint32_t rx_waiting, std::uint32_t tx_waiting);
void fill_status(LinkStatus& status, std::uint32_t rx_waiting, std::uint32_t tx_waiting,
                 std::uint32_t tx_unsent);

}  // namespace zedive
