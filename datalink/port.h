// A port of the data-link library: the records shared with the transfer
// library and the operations every kind of transport provides. Each kind
// does its own locking, so that calls on different ports (the two ends of a
// cable included) run on different threads.
#pragma once

#include <cstddef>
#include <cstdint>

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
    struct Gather {
        std::size_t bytes = 0;
        std::uint64_t ns = 0;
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

private:
    PortRecord record_{};
    PortState state_{};
};

// Fills the public words of a status record; the others are 0. Unsent bytes
// are the queued ones unless the port knows of more.
void fill_status(LinkStatus& status, std::uint32_t rx_waiting, std::uint32_t tx_waiting);
void fill_status(LinkStatus& status, std::uint32_t rx_waiting, std::uint32_t tx_waiting,
                 std::uint32_t tx_unsent);

}  // namespace zedive
