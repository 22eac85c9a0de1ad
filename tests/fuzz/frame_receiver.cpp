// Arbitrary line bytes for the ZMODEM frame receiver, on the manual clock and
// a scripted port. Input: two setup bytes (side, first frame kind and format,
// buffer size, receive timeout), then records of (ticks to advance, count,
// count bytes). After each record the receiver is called until it waits with
// nothing left to read; after every other result the next frame is started
// the way the engines start it, or as the record's top tick bit says.
//
// Checked after every call: the result is one of the documented ones and
// fits the side and the frame kind, the decoder's state is a known one,
// nothing is stored past the header or the buffer (which is allocated to
// its exact size, so the sanitizer sees one byte too far), and the byte
// layer's counters stay in bounds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "datalink/test_port.h"
#include "rurida32.h"
#include "zedive32.h"
#include "zmodem/frame_format.h"
#include "zmodem/frame_receiver.h"
#include "zmodem/frame_transmitter.h"

namespace {

using namespace rurida::zmodem;

constexpr std::int32_t PORT = 9;

[[noreturn]] void fail(const char* what, const XferControlBlock& b, std::int32_t result) {
    std::fprintf(stderr, "frame receiver invariant broken: %s (result %d, %s, rx_len %d, rx_limit %d)\n",
                 what, result, zrx_state_name(b.rx_state), b.rx_len, b.rx_limit);
    std::abort();
}

bool known_state(std::int32_t s) {
    switch (s) {
    case ZRX_HUNT: case ZRX_FORMAT: case ZRX_BIN16: case ZRX_BIN32: case ZRX_HEX:
    case ZRX_HEX_CR: case ZRX_HEX_END: case ZRX_PAD: case ZRX_CAN_RUN: case ZRX_RESYNC: return true;
    default: return false;
    }
}

void check(const XferControlBlock& b, std::int32_t result, bool subpacket) {
    if (b.tx_count > b.tx_limit || b.tx_limit > 50) fail("transmit batch bounds", b, result);
    if (b.rx_index > b.rx_count || b.rx_count > 50) fail("receive batch bounds", b, result);
    if (!known_state(b.rx_state)) fail("unknown rx_state", b, result);
    // ZRX_RESYNC empties the frame on its first byte; until then rx_len is the last frame's.
    if (b.rx_state != ZRX_RESYNC) {
        if (b.rx_len < 0 || b.rx_len > b.rx_limit) fail("rx_len outside 0..rx_limit", b, result);
        if (b.rx_dest == b.rx_header && b.rx_len > 7) fail("header bytes past the hex header", b, result);
        // Hex digits always go to rx_header, whatever rx_dest says.
        if (b.rx_dest == b.buffer && b.rx_format != ZHEX && b.rx_len > b.buffer_size) {
            fail("data past the buffer", b, result);
        }
    }
    if (b.rx_dest != b.buffer && b.rx_dest != b.rx_header) fail("rx_dest elsewhere", b, result);
    if (subpacket && b.rx_limit > b.buffer_size && b.rx_format != ZHEX) {
        fail("subpacket limit above the buffer", b, result);
    }
    switch (result) {
    case ZRF_ERROR: case ZRF_WAIT: case ZRF_CANCEL: case ZRF_BAD: break;
    case ZRF_HEADER:
        if (!(b.rx_format == ZBIN && b.rx_limit == 5) && !(b.rx_format == ZBIN32 && b.rx_limit == 5) &&
            !(b.rx_format == ZHEX && b.rx_limit == 7)) {
            fail("header of an unknown format or length", b, result);
        }
        break;
    case ZRF_OVERLONG:
        if (!subpacket) fail("overlong while awaiting a header", b, result);
        break;
    case ZRF_AFTER_FIN:
        if ((b.flags & XF_ZM_SENDER) || b.tx_header[0] != ZFIN) fail("end after ZFIN on the wrong side", b, result);
        break;
    case ZCRCE: case ZCRCG: case ZCRCQ: case ZCRCW:
        if (!subpacket) fail("subpacket end while awaiting a header", b, result);
        if (b.rx_dest != b.buffer || b.rx_limit < 0 || b.rx_limit > b.buffer_size) {
            fail("subpacket length outside the buffer", b, result);
        }
        break;
    default: fail("undocumented result", b, result);
    }
}

void start(XferControlBlock& b, bool subpacket) {
    b.flags |= XF_RX_RESTART;
    if (subpacket) {
        b.flags |= XF_RX_SUBPACKET;
        b.rx_limit = b.buffer_size;
    } else {
        b.flags &= ~XF_RX_SUBPACKET;
    }
}

// What the engines await after a result: data after a binary header that
// carries them and after a subpacket that goes on, a header otherwise.
bool next_is_subpacket(const XferControlBlock& b, std::int32_t result) {
    if (result == ZRF_HEADER) {
        const std::uint8_t type = b.rx_header[0];
        return b.rx_format != ZHEX && (type == ZDATA || type == ZFILE || type == ZSINIT);
    }
    return result == ZCRCG || result == ZCRCQ;
}

std::uint64_t g_frames = 0;

// False once the session has ended (the receiving side's end after its
// ZFIN: the engine asks for no more frames).
[[nodiscard]] bool drain(XferControlBlock& b, bool& subpacket, bool flip) {
    for (int calls = 0; calls < 10000; ++calls) {
        const std::int32_t result = zm_receive_frame(b);
        check(b, result, subpacket);
        if (result == ZRF_AFTER_FIN) return false;
        // The scripted port never fails, so only the timer can end a frame so.
        if (result == ZRF_ERROR && dl_timer_running(&b.timers[0])) {
            fail("error while the receive timer runs", b, result);
        }
        if (result == ZRF_WAIT) {
            if (zedive::test::input_left(PORT) == 0 && b.rx_index == b.rx_count) return true;
            continue;
        }
        ++g_frames;
        subpacket = next_is_subpacket(b, result) != flip;
        start(b, subpacket);
    }
    fail("no wait after 10000 calls", b, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool clock_set = (dl_clock_manual(1), true);
    (void)clock_set;
    if (size < 2) return 0;
    if (zedive::test::open_script_port(PORT) != DL_OK) std::abort();

    XferControlBlock b{};
    b.port = PORT;
    // Small buffers make overlong subpackets easy to reach.
    const std::int32_t sizes[4] = {1024, 16, 1, 100};
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(sizes[data[1] & 3]));
    b.buffer = buffer.data();
    b.buffer_size = static_cast<std::int32_t>(buffer.size());
    b.rx_timeout = 1 + (data[1] >> 2);
    b.tx_timeout = 90;
    b.file_handle = -1;
    if (data[0] & 0x02) b.flags |= XF_ZM_SENDER;
    // The receiving side after its ZFIN ends on the first byte; keep it rare.
    if ((data[0] & 0x0C) == 0x0C) zm_set_header(ZFIN, 0, b);
    const std::int32_t formats[4] = {ZBIN, ZHEX, ZBIN32, 0x55};
    b.rx_format = formats[(data[0] >> 4) & 3];
    bool subpacket = (data[0] & 0x01) != 0;
    start(b, subpacket);
    bool going = drain(b, subpacket, false);

    std::size_t at = 2;
    while (going && at + 2 <= size) {
        const std::int32_t ticks = data[at] & 0x7F;
        const bool flip = (data[at] & 0x80) != 0;
        const std::size_t count = data[at + 1];
        at += 2;
        const std::size_t n = count < size - at ? count : size - at;
        dl_clock_advance(ticks);
        zedive::test::feed(PORT, data + at, n);
        at += n;
        going = drain(b, subpacket, flip);
    }
    if (!going) {
        dl_close(PORT);
        return 0;
    }
    if (!(b.flags & XF_ZM_SENDER) && b.tx_header[0] == ZFIN) {
        // After our ZFIN silence ends the session: the wait is for the "OO"
        // or a repeated ZFIN only (at most a second, or a few ticks after
        // a first "O").
        std::int32_t result = zm_receive_frame(b);
        for (std::int32_t t = 0; t < b.rx_timeout + DL_TICKS_PER_SECOND && result == ZRF_WAIT; ++t) {
            dl_clock_advance(1);
            result = zm_receive_frame(b);
            check(b, result, subpacket);
        }
        if (result != ZRF_AFTER_FIN && result != ZRF_ERROR) fail("no end of the session on a quiet line", b, result);
        dl_close(PORT);
        return 0;
    }
    // With nothing more coming, the receive timer ends the frame: one tick
    // early it still waits.
    const std::int32_t left = b.rx_timeout - dl_timer_elapsed(&b.timers[0]);
    if (left <= 0) fail("waiting with the receive timer run out", b, ZRF_WAIT);
    dl_clock_advance(left - 1);
    std::int32_t result = zm_receive_frame(b);
    check(b, result, subpacket);
    if (result != ZRF_WAIT) fail("no wait on a quiet line before the timeout", b, result);
    dl_clock_advance(1);
    result = zm_receive_frame(b);
    check(b, result, subpacket);
    if (result != ZRF_ERROR) fail("no error when the receive timer ran out", b, result);
    dl_close(PORT);
    return 0;
}
