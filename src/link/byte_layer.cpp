#include "link/byte_layer.h"

#include "link/port.h"
#include "zedive32.h"

namespace rurida::link {
namespace {

constexpr std::uint8_t CAN = 0x18;
constexpr std::uint8_t CANCEL_SEQUENCE[10] = {CAN, CAN, CAN, CAN, CAN, CAN, CAN, CAN, CAN, CAN};

// Writes the pending transmit batch as it stands, storing nothing.
[[nodiscard]] int write_pending(XferControlBlock& b) {
    b.tx_limit = b.tx_count;
    return xfer_put_byte(b, 0);
}

// What every read starts with. Pending output reaches the link before we
// look for input, so a reply never waits behind a half-filled batch; then a
// buffered byte is served, or the link says how many bytes wait. BYTE_DONE
// with `byte`, BYTE_LATER or BYTE_FAILED when nothing waits, or
// BYTES_WAITING with their count in `waiting`.
constexpr int BYTES_WAITING = 2;
int begin_read(XferControlBlock& b, std::uint8_t& byte, std::uint32_t& waiting) {
    if (b.tx_count != 0) (void)write_pending(b);
    if (b.rx_index < b.rx_count) {
        byte = b.rx_buf[b.rx_index++];
        return BYTE_DONE;
    }
    (void)dl_read(b.port, 0, b.rx_buf);
    b.link_error = dl_status(b.port, &b.link_status);
    if (b.link_error != DL_OK) return BYTE_FAILED;
    waiting = b.link_status.words[DL_STATUS_RX_WAITING];
    if (waiting == 0) return timer_running(b, RX_TIMER) ? BYTE_LATER : BYTE_FAILED;
    return BYTES_WAITING;
}

}  // namespace

int xfer_put_byte(XferControlBlock& b, std::uint8_t byte) {
    if (b.tx_count < b.tx_limit) {
        b.tx_buf[b.tx_count++] = byte;
        return BYTE_DONE;
    }
    if (b.tx_limit != 0) {
        // The batch is full: it goes out, and this byte waits for the next step.
        b.link_error = dl_write(b.port, static_cast<std::int32_t>(b.tx_limit), b.tx_buf);
        if (b.link_error != DL_OK) return BYTE_FAILED;
        b.tx_limit = b.tx_count = 0;
        return BYTE_LATER;
    }
    b.link_error = dl_status(b.port, &b.link_status);
    if (b.link_error != DL_OK) return BYTE_FAILED;
    const std::uint32_t room = b.link_status.words[DL_STATUS_TX_QUEUE_SIZE] -
                               b.link_status.words[DL_STATUS_TX_WAITING];
    if (room == 0) return timer_running(b, TX_TIMER) ? BYTE_LATER : BYTE_FAILED;
    b.tx_limit = room > BATCH_SIZE ? BATCH_SIZE : room;
    b.tx_buf[b.tx_count++] = byte;
    return BYTE_DONE;
}

int xfer_get_byte(XferControlBlock& b, std::uint8_t& byte) {
    std::uint32_t waiting = 0;
    if (const int r = begin_read(b, byte, waiting); r != BYTES_WAITING) return r;
    const std::uint32_t n = waiting >= BATCH_SIZE ? BATCH_SIZE : waiting;
    b.link_error = dl_read(b.port, static_cast<std::int32_t>(n), b.rx_buf);
    if (b.link_error != DL_OK) return BYTE_FAILED;
    b.rx_index = 0;
    b.rx_count = n;
    // What is left of the count stays known to be waiting (a read of that
    // many succeeds), for refills that go on without another query.
    b.link_status.words[DL_STATUS_RX_WAITING] = waiting - n;
    // A refill ends the step: one step handles at most one batch.
    return BYTE_LATER;
}

int xfer_get_streamed_byte(XferControlBlock& b, std::uint8_t& byte) {
    std::uint32_t& known = b.link_status.words[DL_STATUS_RX_WAITING];
    if (b.tx_count == 0 && b.rx_index >= b.rx_count && known != 0) {
        const std::uint32_t n = known >= BATCH_SIZE ? BATCH_SIZE : known;
        if (dl_read(b.port, static_cast<std::int32_t>(n), b.rx_buf) == DL_OK) {
            b.rx_index = 0;
            b.rx_count = n;
            known -= n;
        } else {
            // The count was stale; the query below finds out what is there.
            known = 0;
        }
    }
    return xfer_get_byte(b, byte);
}

int xfer_get_lone_byte(XferControlBlock& b, std::uint8_t& byte) {
    std::uint32_t waiting = 0;
    if (const int r = begin_read(b, byte, waiting); r != BYTES_WAITING) return r;
    b.link_error = dl_read(b.port, 1, &byte);
    if (b.link_error != DL_OK) return BYTE_FAILED;
    --b.link_status.words[DL_STATUS_RX_WAITING];
    return BYTE_DONE;
}

int xfer_peek_lone_byte(XferControlBlock& b, std::uint8_t& byte) {
    // As every read: pending output reaches the link before we look.
    if (b.tx_count != 0) (void)write_pending(b);
    if (b.rx_index < b.rx_count) {
        byte = b.rx_buf[b.rx_index];
        return BYTE_DONE;
    }
    std::uint32_t waiting = 0;
    if (const int r = begin_read(b, byte, waiting); r != BYTES_WAITING) return r;
    const std::uint8_t* bytes = nullptr;
    std::int32_t count = 0;
    b.link_error = dl_peek(b.port, &bytes, &count);
    if (b.link_error != DL_OK || count == 0) return BYTE_FAILED;
    byte = bytes[0];
    return BYTE_DONE;
}

void xfer_take_peeked_byte(XferControlBlock& b) {
    if (b.rx_index < b.rx_count) {
        ++b.rx_index;
        return;
    }
    if (dl_consume(b.port, 1) == DL_OK) --b.link_status.words[DL_STATUS_RX_WAITING];
}

int xfer_send_now(XferControlBlock& b, std::uint8_t byte) {
    if (b.tx_limit != 0 && write_pending(b) != BYTE_LATER) return BYTE_FAILED;
    // With no batch open this asks the port for room; no room fails at once.
    if (xfer_put_byte(b, byte) != BYTE_DONE) return BYTE_FAILED;
    return write_pending(b) == BYTE_LATER ? BYTE_DONE : BYTE_FAILED;
}

int xfer_flush(XferControlBlock& b) {
    return b.tx_count != 0 && write_pending(b) != BYTE_LATER ? BYTE_FAILED : BYTE_DONE;
}

int xfer_cancel(XferControlBlock& b) {
    (void)xfer_purge(b, PURGE_BOTH);
    return dl_write(b.port, static_cast<std::int32_t>(sizeof CANCEL_SEQUENCE), CANCEL_SEQUENCE);
}

int xfer_purge(XferControlBlock& b, int which) {
    if (which == PURGE_RX || which == PURGE_BOTH) {
        b.rx_count = b.rx_index = 0;
        b.link_status.words[DL_STATUS_RX_WAITING] = 0;
    }
    if (which == PURGE_TX || which == PURGE_BOTH) b.tx_limit = b.tx_count = 0;
    return dl_purge(b.port, which);
}

void xfer_purge_rx_keeping_last(XferControlBlock& b, bool (*keep)(std::uint8_t)) {
    bool have = b.rx_index < b.rx_count;
    std::uint8_t last = have ? b.rx_buf[b.rx_count - 1] : 0;
    b.rx_count = b.rx_index = 0;
    (void)dl_read(b.port, 0, b.rx_buf);
    // Only what is counted now is read away: a peer that keeps sending
    // cannot hold the caller here.
    std::uint32_t waiting = 0;
    if (dl_status(b.port, &b.link_status) == DL_OK) {
        waiting = b.link_status.words[DL_STATUS_RX_WAITING];
    } else {
        have = false;
        (void)dl_purge(b.port, PURGE_RX);
    }
    while (waiting > 0) {
        const std::uint32_t n = waiting >= BATCH_SIZE ? BATCH_SIZE : waiting;
        if (dl_read(b.port, static_cast<std::int32_t>(n), b.rx_buf) != DL_OK) {
            have = false;
            (void)dl_purge(b.port, PURGE_RX);
            break;
        }
        last = b.rx_buf[n - 1];
        have = true;
        waiting -= n;
    }
    b.link_status.words[DL_STATUS_RX_WAITING] = 0;
    if (have && keep(last)) {
        b.rx_buf[0] = last;
        b.rx_count = 1;
    }
}

std::int64_t xfer_unsent(XferControlBlock& b) {
    b.link_error = dl_status(b.port, &b.link_status);
    if (b.link_error != DL_OK) return -1;
    return b.link_status.words[DL_STATUS_TX_UNSENT];
}

int RxRun::open() {
    close();
    opened_ = true;
    if (b_.tx_count != 0) (void)write_pending(b_);
    const std::uint8_t* bytes = nullptr;
    std::int32_t count = 0;
    b_.link_error = dl_peek(b_.port, &bytes, &count);
    if (count > 0 && bytes != nullptr) {
        b_.link_error = DL_OK;
        bytes_ = bytes;
        count_ = static_cast<std::uint32_t>(count);
        // All of them can be read without waiting; the close takes away
        // those taken.
        b_.link_status.words[DL_STATUS_RX_WAITING] = count_;
        return BYTE_DONE;
    }
    if (b_.link_error != DL_OK) return BYTE_FAILED;
    return timer_running(b_, RX_TIMER) ? BYTE_LATER : BYTE_FAILED;
}

void RxRun::close() {
    if (taken_ != 0) {
        (void)dl_consume(b_.port, static_cast<std::int32_t>(taken_));
        // Those were among the bytes counted waiting at the last query.
        std::uint32_t& known = b_.link_status.words[DL_STATUS_RX_WAITING];
        known = known > taken_ ? known - taken_ : 0;
    }
    bytes_ = nullptr;
    count_ = taken_ = 0;
}

int TxRun::open(XferControlBlock& b) {
    used_ = room_ = 0;
    bytes_ = nullptr;
    open_ = false;
    if (b.tx_count != 0 && write_pending(b) != BYTE_LATER) return BYTE_FAILED;
    b.tx_limit = b.tx_count = 0;
    void* window = nullptr;
    std::int32_t room = 0;
    b.link_error = dl_reserve(b.port, static_cast<std::int32_t>(CAPACITY), &window, &room);
    if (b.link_error != DL_OK) return BYTE_FAILED;
    if (room <= 0) {
        (void)dl_commit(b.port, 0);
        return timer_running(b, TX_TIMER) ? BYTE_LATER : BYTE_FAILED;
    }
    bytes_ = static_cast<std::uint8_t*>(window);
    room_ = static_cast<std::uint32_t>(room) > CAPACITY ? CAPACITY : static_cast<std::uint32_t>(room);
    open_ = true;
    return BYTE_DONE;
}

int TxRun::commit(XferControlBlock& b) {
    const std::uint32_t n = used_;
    const bool was_open = open_;
    used_ = room_ = 0;
    bytes_ = nullptr;
    open_ = false;
    if (!was_open) return BYTE_DONE;
    const std::int32_t rc = dl_commit(b.port, static_cast<std::int32_t>(n));
    if (n == 0) return BYTE_DONE;
    b.link_error = rc;
    return b.link_error == DL_OK ? BYTE_DONE : BYTE_FAILED;
}

void reset_batches(XferControlBlock& b) {
    b.tx_limit = b.tx_count = 0;
    b.rx_count = b.rx_index = 0;
    b.link_status.words[DL_STATUS_RX_WAITING] = 0;
}

}  // namespace rurida::link
