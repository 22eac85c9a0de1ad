// The exported calls on open ports: argument checks, then the port's own
// operation. Bad arguments change nothing.
#include <cstdint>

#include "datalink/port_table.h"
#include "zedive32.h"

using zedive::lookup_cached;

extern "C" {

ZEDIVE32_API int32_t DL_CALL dl_status(int32_t port, LinkStatus *status) {
    zedive::Port *const p = lookup_cached(port);
    if (p == nullptr) return DL_ENOPORT;
    if (status == nullptr) return DL_EINVAL;
    return p->status(*status);
}

ZEDIVE32_API int32_t DL_CALL dl_read(int32_t port, int32_t count, void *buffer) {
    zedive::Port *const p = lookup_cached(port);
    if (p == nullptr) return DL_ENOPORT;
    // A null buffer is accepted with a count of 0. That call still reaches the port, where it can
    // have effects: a BufferedPort moves its queued output on and fills an empty receive buffer.
    if (count < 0 || (count > 0 && buffer == nullptr)) return DL_EINVAL;
    return p->read(count, static_cast<std::uint8_t *>(buffer));
}

ZEDIVE32_API int32_t DL_CALL dl_peek(int32_t port, const uint8_t **bytes, int32_t *count) {
    zedive::Port *const p = lookup_cached(port);
    if (p == nullptr) return DL_ENOPORT;
    if (bytes == nullptr || count == nullptr) return DL_EINVAL;
    const std::uint8_t *front = nullptr;
    std::uint32_t held = 0;
    // A port that fails before setting these leaves them null and 0, so the caller gets an empty
    // piece along with the error code. Both outputs are stored whatever the code is.
    const std::int32_t rc = p->peek(front, held);
    // A port that holds more than a count can say shows what it can.
    if (held > static_cast<std::uint32_t>(INT32_MAX)) held = INT32_MAX;
    *bytes = held != 0 ? front : nullptr;
    *count = static_cast<int32_t>(held);
    return rc;
}

ZEDIVE32_API int32_t DL_CALL dl_consume(int32_t port, int32_t count) {
    zedive::Port *const p = lookup_cached(port);
    if (p == nullptr) return DL_ENOPORT;
    // A negative count has to stop here, since the cast below would turn -1 into 4294967295.
    if (count < 0) return DL_EINVAL;
    return p->consume(static_cast<std::uint32_t>(count));
}

ZEDIVE32_API int32_t DL_CALL dl_write(int32_t port, int32_t count, const void *buffer) {
    zedive::Port *const p = lookup_cached(port);
    if (p == nullptr) return DL_ENOPORT;
    if (count < 0 || (count > 0 && buffer == nullptr)) return DL_EINVAL;
    // More than the whole queue can never fit, so it is refused before close_window runs. A
    // smaller count can still get DL_EQUEUEFULL from a partly filled port, but only after that
    // call.
    if (count > DL_TX_QUEUE_SIZE) return DL_EQUEUEFULL;
    p->close_window();
    return p->write(count, static_cast<const std::uint8_t *>(buffer));
}

ZEDIVE32_API int32_t DL_CALL dl_reserve(int32_t port, int32_t want, void **bytes, int32_t *room) {
    // Cleared ahead of the checks, so that after an error the outputs that were given read null
    // and 0, not old values.
    if (bytes != nullptr) *bytes = nullptr;
    if (room != nullptr) *room = 0;
    zedive::Port *const p = lookup_cached(port);
    if (p == nullptr) return DL_ENOPORT;
    if (want < 0 || bytes == nullptr || room == nullptr) return DL_EINVAL;
    std::uint8_t *window = nullptr;
    std::int32_t got = 0;
    // The port fills locals, and they are passed on only with DL_OK, so a window set before a
    // failure does not reach the caller.
    const std::int32_t rc = p->reserve(want, window, got);
    *bytes = rc == DL_OK ? window : nullptr;
    *room = rc == DL_OK ? got : 0;
    return rc;
}

ZEDIVE32_API int32_t DL_CALL dl_commit(int32_t port, int32_t count) {
    zedive::Port *const p = lookup_cached(port);
    if (p == nullptr) return DL_ENOPORT;
    if (count < 0) return DL_EINVAL;
    return p->commit(count);
}

ZEDIVE32_API int32_t DL_CALL dl_purge(int32_t port, int32_t which) {
    zedive::Port *const p = lookup_cached(port);
    if (p == nullptr) return DL_ENOPORT;
    if (which < 0 || which > 2) return DL_EINVAL;
    // Purging input alone (0) leaves the window as it is; 1 (output) and 2 (both) close it before
    // the port empties its queue.
    if (which != 0) p->close_window();
    return p->purge(which);
}

ZEDIVE32_API int32_t DL_CALL dl_wait(int32_t port, int32_t ticks) {
    zedive::Port *const p = lookup_cached(port);
    if (p == nullptr) return DL_ENOPORT;
    if (ticks < 0) return DL_EINVAL;
    return p->wait(ticks, zedive::Port::Gather{});
}

namespace {

// Common body of dl_wait_gather and dl_wait_rest, which differ only in the `rest` flag they pass.
std::int32_t wait_gathering(std::int32_t port, std::int32_t ticks, std::int32_t bytes, std::int32_t gather_us,
                            bool rest) {
    zedive::Port *const p = lookup_cached(port);
    if (p == nullptr) return DL_ENOPORT;
    if (ticks < 0 || bytes < 0 || gather_us < 0) return DL_EINVAL;
    zedive::Port::Gather gather;
    gather.bytes = static_cast<std::size_t>(bytes);
    // Widened before the multiplication: 5000000 us is 5000000000 ns, which 32 bits cannot hold.
    gather.ns = static_cast<std::uint64_t>(gather_us) * 1000u;
    gather.rest = rest;
    return p->wait(ticks, gather);
}

}  // namespace

ZEDIVE32_API int32_t DL_CALL dl_wait_gather(int32_t port, int32_t ticks, int32_t bytes, int32_t gather_us) {
    return wait_gathering(port, ticks, bytes, gather_us, false);
}

ZEDIVE32_API int32_t DL_CALL dl_wait_rest(int32_t port, int32_t ticks, int32_t bytes, int32_t gather_us) {
    return wait_gathering(port, ticks, bytes, gather_us, true);
}

ZEDIVE32_API int32_t DL_CALL dl_wait_us(int32_t port, int32_t us) {
    zedive::Port *const p = lookup_cached(port);
    if (p == nullptr) return DL_ENOPORT;
    if (us < 0) return DL_EINVAL;
    // The ticks that cover the time, rounded up: what the manual clock counts.
    const std::int64_t ticks = (static_cast<std::int64_t>(us) * DL_TICKS_PER_SECOND + 999999) / 1000000;
    // The port gets the time twice, as whole ticks and as the exact limit in nanoseconds, because
    // rounding up makes the ticks alone too coarse. With 1 to 1000000 ticks per second, 1 us
    // becomes one tick and 0 us stays 0.
    zedive::Port::Gather bound;
    bound.limit_ns = static_cast<std::uint64_t>(us) * 1000u;
    return p->wait(static_cast<std::int32_t>(ticks), bound);
}

ZEDIVE32_API int32_t DL_CALL dl_gather_writes(int32_t port, int32_t on) {
    zedive::Port *const p = lookup_cached(port);
    if (p == nullptr) return DL_ENOPORT;
    return p->gather_writes(on != 0);
}

ZEDIVE32_API int32_t DL_CALL dl_drain_in_waits(int32_t port, int32_t on) {
    zedive::Port *const p = lookup_cached(port);
    if (p == nullptr) return DL_ENOPORT;
    return p->drain_in_waits(on != 0);
}

ZEDIVE32_API int32_t DL_CALL dl_close(int32_t port) {
    // The port leaves the table before it is closed, so an error from close() does not bring it
    // back and a second dl_close gets DL_ENOPORT.
    const auto p = zedive::remove(port);
    if (!p) return DL_ENOPORT;
    return p->close();
}

ZEDIVE32_API int32_t DL_CALL dl_line_counts(int32_t port, DlLineCounts *counts) {
    zedive::Port *const p = lookup_cached(port);
    if (p == nullptr) return DL_ENOPORT;
    if (counts == nullptr) return DL_EINVAL;
    return p->line_counts(*counts);
}

}  // extern "C"
