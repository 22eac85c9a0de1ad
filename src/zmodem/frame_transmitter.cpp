// A frame goes out as units in a fixed order: prefix bytes, payload bytes,
// the ZDLE end pair, the CRC, suffix bytes. Each unit byte is escaped into
// escape_bytes and stored in the call's run of line bytes; a full run leaves
// every position where it was, so the next call stores exactly the refused
// line byte first.
#include "zmodem/frame_transmitter.h"

#include <cstddef>

#include "link/byte_layer.h"
#include "link/port.h"
#include "xmodem/crc16.h"
#include "zmodem/engine_states.h"
#include "zmodem/frame_format.h"

namespace rurida::zmodem {
namespace {

void crc_step(XferControlBlock& b, std::uint8_t byte) {
    if (b.flags & XF_FRAME_CRC32) {
        b.tx_crc = crc32_update(b.tx_crc, byte);
    } else {
        b.tx_crc = xmodem::crc16_update(static_cast<std::uint16_t>(b.tx_crc), byte);
    }
}

void raw_unit(XferControlBlock& b, std::uint8_t byte) {
    b.escape_bytes[0] = byte;
    b.escape_avail = 1;
    b.escape_pos = 0;
    b.encoded_len = 1;
}

void hex_digits(std::uint8_t* to, std::uint8_t byte) {
    to[0] = static_cast<std::uint8_t>(HEX_DIGITS[byte >> 4]);
    to[1] = static_cast<std::uint8_t>(HEX_DIGITS[byte & 0x0F]);
}

void crc_unit(XferControlBlock& b) {
    if (b.flags & XF_FRAME_CRC32) {
        const std::uint32_t crc = ~b.tx_crc;
        for (int i = 0; i < 4; ++i) b.encoded[i] = static_cast<std::uint8_t>(crc >> (8 * i));
        b.encoded_len = 4;
        return;
    }
    crc_step(b, 0);
    crc_step(b, 0);
    const auto high = static_cast<std::uint8_t>(b.tx_crc >> 8);
    const auto low = static_cast<std::uint8_t>(b.tx_crc);
    if (b.flags & XF_FRAME_HEX) {
        hex_digits(&b.encoded[0], high);
        hex_digits(&b.encoded[2], low);
        b.encoded_len = 4;
    } else {
        b.encoded[0] = high;
        b.encoded[1] = low;
        b.encoded_len = 2;
    }
}

// Forms the next unit; false when the frame is complete.
[[nodiscard]] bool next_unit(XferControlBlock& b) {
    b.encoded_pos = 0;
    if (b.prefix_pos < b.prefix_len) {
        raw_unit(b, b.prefix[b.prefix_pos++]);
        return true;
    }
    if (b.payload_pos < b.payload_len) {
        const std::uint8_t byte = b.payload[b.payload_pos++];
        if (b.flags & XF_FRAME_CRC) crc_step(b, byte);
        if (b.flags & XF_FRAME_HEX) {
            hex_digits(b.encoded, byte);
            b.encoded_len = 2;
        } else {
            b.encoded[0] = byte;
            b.encoded_len = 1;
        }
        return true;
    }
    // The end pair comes before a due CRC: the subpacket CRC covers the end byte.
    if (b.pending_end != 0) {
        b.escape_bytes[0] = ZDLE;
        b.escape_bytes[1] = b.frame_end;
        b.escape_avail = 2;
        b.escape_pos = 0;
        b.encoded_len = 1;
        crc_step(b, b.frame_end);
        b.pending_end = 0;
        b.flags |= XF_CRC_DUE;
        return true;
    }
    if (b.flags & XF_CRC_DUE) {
        b.flags &= ~XF_CRC_DUE;
        crc_unit(b);
        return true;
    }
    if (b.suffix_pos < b.suffix_len) {
        raw_unit(b, b.suffix[b.suffix_pos++]);
        return true;
    }
    return false;
}

void start_frame(XferControlBlock& b) {
    b.tx_crc = (b.flags & XF_FRAME_CRC32) ? CRC32_INIT : 0;
    b.escape_avail = 0;
    b.payload_pos = 0;
    b.pending_end = b.frame_end;
    b.flags &= ~(XF_FRAME_NEW | XF_CRC_DUE);
    link::start_timer(b, link::TX_TIMER, b.tx_timeout);
    b.prefix_pos = 0;
    b.suffix_pos = 0;
    b.encoded_len = 0;
}

}  // namespace

void zm_set_header(std::uint8_t type, std::uint32_t argument, XferControlBlock& b) {
    b.flags &= ~(XF_FRAME_HEX | XF_FRAME_CRC32 | XF_RX_SUBPACKET);
    b.flags |= XF_FRAME_NEW | XF_FRAME_CRC;
    b.prefix_len = 4;
    if (type == ZFILE || type == ZDATA) {
        // Only these carry subpackets, so only they are binary.
        if (b.flags & XF_CRC32_AGREED) {
            b.flags |= XF_FRAME_CRC32;
            b.prefix = BIN32_PREFIX;
        } else {
            b.prefix = BIN16_PREFIX;
        }
        b.suffix = nullptr;
        b.suffix_len = 0;
    } else {
        b.flags |= XF_FRAME_HEX;
        b.prefix = HEX_PREFIX;
        b.suffix = HEX_TRAILER;
        b.suffix_len = 2;
    }
    b.frame_end = 0;
    b.tx_header[0] = type;
    for (int i = 0; i < 4; ++i) b.tx_header[ZP0 + i] = static_cast<std::uint8_t>(argument >> (8 * i));
    b.payload = b.tx_header;
    b.payload_len = HEADER_BYTES;
    b.state = (b.flags & XF_ZM_SENDER) ? std::int32_t{ZS_SEND_HEADER} : std::int32_t{ZR_SEND_HEADER};
}

namespace {

// Binary payload bytes between units, escaped straight into the run for as
// long as it has room: the line bytes, CRC and positions come out as if each
// had been a unit of its own. Runs of bytes that need no escape are found a
// word at a time and copied whole. A byte whose escape pair would not fit is left
// to the unit path, which splits the pair across runs. True when anything
// was stored.
[[nodiscard]] bool payload_run(XferControlBlock& b, link::TxRun& run) {
    if (b.prefix_pos < b.prefix_len || b.payload_pos >= b.payload_len || (b.flags & XF_FRAME_HEX)) {
        return false;
    }
    const std::uint8_t* const first = b.payload + b.payload_pos;
    std::size_t taken = 0;
    const auto used = static_cast<std::uint32_t>(
        escape_into(first, static_cast<std::size_t>(b.payload_len - b.payload_pos), run.end(), run.room(), taken));
    if (used == 0) return false;
    if (b.flags & XF_FRAME_CRC) {
        if (b.flags & XF_FRAME_CRC32) {
            b.tx_crc = crc32_run(b.tx_crc, first, taken);
        } else {
            b.tx_crc = xmodem::crc16_run(static_cast<std::uint16_t>(b.tx_crc), first, taken);
        }
    }
    run.stored(used);
    b.payload_pos += static_cast<std::int32_t>(taken);
    if (b.payload_pos >= b.payload_len && (b.flags & XF_FRAME_CRC)) {
        b.flags &= ~XF_FRAME_CRC;
        b.flags |= XF_CRC_DUE;
    }
    return true;
}

// Stores the frame's line bytes into the run until the frame is complete
// (true) or the run is full (false, the refused byte first on the next call).
[[nodiscard]] bool encode(XferControlBlock& b, link::TxRun& run) {
    for (;;) {
        if (b.encoded_len == 0 && payload_run(b, run)) continue;
        if (b.encoded_len == 0 && !next_unit(b)) return true;
        if (b.escape_avail == 0) {
            const std::uint8_t byte = b.encoded[b.encoded_pos];
            b.escape_pos = 0;
            if (needs_escape(byte)) {
                b.escape_bytes[0] = ZDLE;
                b.escape_bytes[1] = static_cast<std::uint8_t>(byte ^ ESCAPE_XOR);
                b.escape_avail = 2;
            } else {
                b.escape_bytes[0] = byte;
                b.escape_avail = 1;
            }
        }
        if (!run.put(b.escape_bytes[b.escape_pos])) return false;
        ++b.escape_pos;
        if (--b.escape_avail == 0 && ++b.encoded_pos >= b.encoded_len) {
            b.encoded_len = 0;
            if (b.payload_pos >= b.payload_len && (b.flags & XF_FRAME_CRC)) {
                b.flags &= ~XF_FRAME_CRC;
                b.flags |= XF_CRC_DUE;
            }
        }
    }
}

}  // namespace

// A call stores as much of the frame as the port's free room takes straight
// into its transmit queue, and queues it with one commit: a whole subpacket
// when there is room for it.
int zm_send_frame(XferControlBlock& b) {
    if (b.flags & XF_FRAME_NEW) start_frame(b);
    link::TxRun run;
    const int opened = run.open(b);
    if (opened != link::BYTE_DONE) return opened;
    const bool complete = encode(b, run);
    const bool stored = run.used() != 0;
    if (run.commit(b) != link::BYTE_DONE) return link::BYTE_FAILED;
    if (!stored) return complete ? link::BYTE_DONE : link::BYTE_LATER;
    // The transmit timer counts from the last byte queued.
    link::start_timer(b, link::TX_TIMER, b.tx_timeout);
    return complete ? link::BYTE_DONE : link::BYTE_LATER;
}

}  // namespace rurida::zmodem
