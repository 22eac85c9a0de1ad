// The buffered byte layer: the only code that moves transfer data to or from
// a port. Bytes are gathered into batches of at most 50 so that the data-link
// library is called once per batch; writers that form whole subpackets or
// blocks hand them over in runs of one write each (TxRun).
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
// As xfer_get_byte, except that a used-up batch is refilled without ending
// the step while bytes counted waiting at the last query remain: a receiver
// that takes a stream then handles what had arrived when its step began (a
// whole subpacket or block) in one step instead of a batch of 50 a step. The
// step still ends at the refill that needs a new query, so it is bounded by
// what had arrived.
[[nodiscard]] int xfer_get_streamed_byte(XferControlBlock& b, std::uint8_t& byte);
// As xfer_get_byte, except that the port is read one byte at a time once the
// batch is used up: nothing past the byte handed out leaves the port.
[[nodiscard]] int xfer_get_lone_byte(XferControlBlock& b, std::uint8_t& byte);
// The byte xfer_get_lone_byte would hand out next, left where it is: a
// reader that takes it only if it is its own leaves anything else in the
// port for the application. xfer_take_peeked_byte then takes it.
[[nodiscard]] int xfer_peek_lone_byte(XferControlBlock& b, std::uint8_t& byte);
void xfer_take_peeked_byte(XferControlBlock& b);
[[nodiscard]] int xfer_send_now(XferControlBlock& b, std::uint8_t byte);
// Writes what the open transmit batch holds now (the last bytes of a transfer).
int xfer_flush(XferControlBlock& b);
int xfer_cancel(XferControlBlock& b);
int xfer_purge(XferControlBlock& b, int which);

// Bytes written to the port and not yet on the line, from a status query
// (which refreshes link_status and link_error); -1 when the query fails.
[[nodiscard]] std::int64_t xfer_unsent(XferControlBlock& b);
// The same count from the query a get made when it found nothing to hand
// out: a get returns BYTE_LATER only after querying the port in that call.
// Current for a caller that has written nothing since.
[[nodiscard]] inline std::int64_t xfer_unsent_seen(const XferControlBlock& b) {
    return b.link_status.words[DL_STATUS_TX_UNSENT];
}

// For the length of a loop that steps and waits on the port: the port may
// gather the batches written into large writes (a step writes at most one
// batch). Waits on the port and the end of the loop write out what is held,
// so the port needs no thread of its own for that meanwhile.
class GatheredWrites {
public:
    explicit GatheredWrites(std::int32_t port) : port_(port) {
        (void)dl_gather_writes(port_, 1);
        (void)dl_drain_in_waits(port_, 1);
    }
    ~GatheredWrites() {
        (void)dl_drain_in_waits(port_, 0);
        (void)dl_gather_writes(port_, 0);
    }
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

// Runs of received bytes straight out of the open batch, for the frame
// layer's bulk loops (and see RxRun below): exactly what a get per byte would have handed out
// while the batch lasts, without a call per byte. When the batch is used up,
// the per-byte calls take over and do the data-link work. (Runs of bytes to
// send go through TxRun below.)

// Received bytes held and not yet handed out. A get would write pending
// output first, so none are offered while output waits in the batch.
[[nodiscard]] inline std::uint32_t rx_batch_held(const XferControlBlock& b) {
    return b.tx_count == 0 ? b.rx_count - b.rx_index : 0;
}
[[nodiscard]] inline const std::uint8_t* rx_batch_next(const XferControlBlock& b) {
    return b.rx_buf + b.rx_index;
}
inline void rx_batch_taken(XferControlBlock& b, std::uint32_t taken) { b.rx_index += taken; }

// A run of received bytes straight out of the port's receive buffer
// (dl_peek), for a reader that takes many at once: the bytes a get would
// hand out next once the batch is used up, without their copy into the
// batch and a data-link call per 50. What was taken leaves the port when the
// run closes (at the latest when it goes out of scope), so no run outlives
// the call that opened it and nothing of it lives in the control block.
class RxRun {
public:
    explicit RxRun(XferControlBlock& b) : b_(b) {}
    ~RxRun() { close(); }
    RxRun(const RxRun&) = delete;
    RxRun& operator=(const RxRun&) = delete;

    // Only with the batch used up. Writes out pending output first, as a get
    // does. BYTE_DONE with bytes held; otherwise what a get that found
    // nothing waiting returns: BYTE_LATER while the receive timer runs,
    // BYTE_FAILED when it has run out or the port failed (link_error).
    [[nodiscard]] int open();
    [[nodiscard]] bool opened() const { return opened_; }
    [[nodiscard]] std::uint32_t held() const { return count_ - taken_; }
    [[nodiscard]] const std::uint8_t* next() const { return bytes_ + taken_; }
    [[nodiscard]] std::uint32_t taken() const { return taken_; }
    [[nodiscard]] std::uint8_t take() { return bytes_[taken_++]; }
    void take(std::uint32_t n) { taken_ += n; }
    // Removes the bytes taken from the port. The run shows nothing more
    // until it is opened again.
    void close();

private:
    XferControlBlock& b_;
    const std::uint8_t* bytes_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint32_t taken_ = 0;
    bool opened_ = false;
};

// True when received bytes wait where taking them needs no read of the
// line: in the receive batch, or in the port's buffer as a run or a status
// query last counted them.
[[nodiscard]] inline bool input_held(const XferControlBlock& b) {
    return b.rx_index < b.rx_count || b.link_status.words[DL_STATUS_RX_WAITING] != 0;
}

// A run of line bytes formed in place: a writer that can form many bytes at
// once (a whole subpacket or block) stores them straight into a window onto
// the port's transmit queue, up to the room the queue had when the run
// opened, and queues them with one commit instead of a batch of 50 per step.
// The batches above and a run never hold bytes at the same time: opening a
// run writes out the open batch.
class TxRun {
public:
    static constexpr std::uint32_t CAPACITY = DL_TX_QUEUE_SIZE;

    // Writes out a pending batch and opens a window onto the port's free
    // room, at most CAPACITY. BYTE_LATER when there is no room while the
    // transmit timer runs, BYTE_FAILED when it has run out or a data-link
    // call failed.
    [[nodiscard]] int open(XferControlBlock& b);
    [[nodiscard]] std::uint32_t room() const { return room_ - used_; }
    [[nodiscard]] std::uint32_t used() const { return used_; }
    [[nodiscard]] std::uint8_t* end() { return bytes_ + used_; }
    void stored(std::uint32_t n) { used_ += n; }
    // False, storing nothing, when the run is full.
    [[nodiscard]] bool put(std::uint8_t byte) {
        if (used_ == room_) return false;
        bytes_[used_++] = byte;
        return true;
    }
    // Queues what was stored (nothing when empty) and closes the window:
    // BYTE_DONE, or BYTE_FAILED with link_error set.
    [[nodiscard]] int commit(XferControlBlock& b);

private:
    std::uint32_t room_ = 0;
    std::uint32_t used_ = 0;
    std::uint8_t* bytes_ = nullptr;
    bool open_ = false;
};

}  // namespace rurida::link
