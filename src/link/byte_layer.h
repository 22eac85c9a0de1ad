// The buffered byte layer: the only code that moves transfer data to or from
// a port. Bytes are gathered into batches of at most 50 so that the data-link
// library is called once per batch.
//
// Results: 0 done, 1 nothing possible now (end the step; offer the same byte
// again later), -1 failure (link_error says which; 0 there means a timer ran
// out).
#pragma once

#include <cstdint>

#include "rurida32.h"

namespace rurida::link {

inline constexpr std::uint32_t BATCH_SIZE = 50;

enum ByteResult : int { BYTE_DONE = 0, BYTE_LATER = 1, BYTE_FAILED = -1 };

enum PurgeWhich : int { PURGE_RX = 0, PURGE_TX = 1, PURGE_BOTH = 2 };

[[nodiscard]] int xfer_put_byte(XferControlBlock& b, std::uint8_t byte);
[[nodiscard]] int xfer_get_byte(XferControlBlock& b, std::uint8_t& byte);
// As xfer_get_byte, except that the port is read one byte at a time once the
// batch is used up: nothing past the byte handed out leaves the port.
[[nodiscard]] int xfer_get_lone_byte(XferControlBlock& b, std::uint8_t& byte);
[[nodiscard]] int xfer_send_now(XferControlBlock& b, std::uint8_t byte);
// Writes what the open transmit batch holds now (the last bytes of a transfer).
int xfer_flush(XferControlBlock& b);
int xfer_cancel(XferControlBlock& b);
int xfer_purge(XferControlBlock& b, int which);

// Bytes written to the port and not yet on the line, from a status query
// (which refreshes link_status and link_error); -1 when the query fails.
[[nodiscard]] std::int64_t xfer_unsent(XferControlBlock& b);

// For the length of a loop that steps and waits on the port: the port may
// gather the batches written into large writes (a step writes at most one
// batch). Waits on the port and the end of the loop write out what is held.
class GatheredWrites {
public:
    explicit GatheredWrites(std::int32_t port) : port_(port) { (void)dl_gather_writes(port_, 1); }
    ~GatheredWrites() { (void)dl_gather_writes(port_, 0); }
    GatheredWrites(const GatheredWrites&) = delete;
    GatheredWrites& operator=(const GatheredWrites&) = delete;

private:
    std::int32_t port_;
};

// Purges the receive side, except that the last byte waiting stays to be
// got next when `keep` takes it: a peer's request that is still open (a start
// character sent before we listened) is not thrown away with the stale bytes
// before it. Reads what is waiting now; what arrives later is not touched.
void xfer_purge_rx_keeping_last(XferControlBlock& b, bool (*keep)(std::uint8_t));

// Forget both batches without touching the port (start of a file).
void reset_batches(XferControlBlock& b);

// Runs of bytes straight into or out of the open batches, for the frame
// layer's bulk loops: exactly what a put or get per byte would have stored or
// handed out while the batch lasts, without a call per byte. When a batch is
// full or used up, the per-byte calls take over and do the data-link work.

// Free places in the open transmit batch (0 when none is open).
[[nodiscard]] inline std::uint32_t tx_batch_room(const XferControlBlock& b) {
    return b.tx_limit - b.tx_count;
}
// Where the next byte of the open transmit batch goes; `stored` of them were
// written there, at most tx_batch_room().
[[nodiscard]] inline std::uint8_t* tx_batch_end(XferControlBlock& b) { return b.tx_buf + b.tx_count; }
inline void tx_batch_stored(XferControlBlock& b, std::uint32_t stored) { b.tx_count += stored; }

// Received bytes held and not yet handed out. A get would write pending
// output first, so none are offered while output waits in the batch.
[[nodiscard]] inline std::uint32_t rx_batch_held(const XferControlBlock& b) {
    return b.tx_count == 0 ? b.rx_count - b.rx_index : 0;
}
[[nodiscard]] inline const std::uint8_t* rx_batch_next(const XferControlBlock& b) {
    return b.rx_buf + b.rx_index;
}
inline void rx_batch_taken(XferControlBlock& b, std::uint32_t taken) { b.rx_index += taken; }

}  // namespace rurida::link
