// Decodes one frame a byte at a time: hunt for "*", ZDLE and the format byte,
// then hex digits or escaped binary bytes into rx_header or the buffer, with
// the CRC run as the bytes arrive. Everything between calls lives in the
// control block, so a frame may be spread over any number of steps.
#include "zmodem/frame_receiver.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "link/byte_layer.h"
#include "link/port.h"
#include "xmodem/crc16.h"
#include "zmodem/byte_lanes.h"
#include "zmodem/frame_format.h"

namespace rurida::zmodem {
namespace {

// A pass that neither finished the frame nor failed.
constexpr std::int32_t GO_ON = INT32_MIN;

constexpr std::uint8_t CAN = 0x18;
constexpr std::int32_t HEX_HEADER_BYTES = HEADER_BYTES + 2;  // and the two CRC bytes
// Four counted bytes of a CAN run cancel; the first CAN only opens the run.
constexpr std::int32_t CANCEL_COUNT = 4;

void set_rx_state(XferControlBlock& b, std::int32_t state) { b.rx_state = state; }

[[nodiscard]] bool in_subpacket(const XferControlBlock& b) {
    return (b.flags & XF_RX_SUBPACKET) != 0;
}

// The receiving side ends on what follows its own ZFIN: the sender's "OO".
[[nodiscard]] bool after_own_fin(const XferControlBlock& b) {
    return !(b.flags & XF_ZM_SENDER) && b.tx_header[0] == ZFIN;
}

// How long the receiving side waits after its ZFIN for the "OO" or a repeat
// of the sender's ZFIN: a sender that got our ZFIN damaged repeats its own at
// once, so a round trip is enough. Waiting out a whole receive timeout would
// keep every session whose "OO" was lost open that long, and on a fast line
// even a tick is long: a sender that flushes its output as it exits loses
// its "OO" often. The wait fits the round trips measured, in microseconds
// (crc16 holds it in units of WAIT_UNIT_US, 0 before the first), and is a
// second without one.
constexpr std::uint32_t AFTER_FIN_US = 1000000;
constexpr std::uint32_t WAIT_UNIT_US = 100;
// The "OO" and a repeated ZFIN answer our ZFIN as soon as the sender reads
// it, and the answers measured took the sender's own work besides (opening
// or closing a file, its first read): twice the longest, and 2 ms for a
// busy machine's scheduling. A late "OO" costs only two bytes reaching the
// shell, while a sender that flushes its output as it exits (most often on
// a pty) sends none, and every session with it lasts the whole wait.
constexpr std::uint64_t ROUND_TRIPS_WAITED = 2;
constexpr std::uint64_t JITTER_US = 2000;
constexpr std::int32_t AFTER_FIN_TICKS = DL_TICKS_PER_SECOND;

[[nodiscard]] std::uint32_t after_fin_us(const XferControlBlock& b) {
    return b.crc16 != 0 ? std::min<std::uint32_t>(b.crc16 * WAIT_UNIT_US, AFTER_FIN_US) : AFTER_FIN_US;
}

// The tick timer bounds what the microseconds cannot (a header begun after
// our ZFIN): the ticks that cover the wait and one for the tick it began in.
[[nodiscard]] std::int32_t after_fin_ticks(const XferControlBlock& b) {
    const std::uint64_t covering = (std::uint64_t{after_fin_us(b)} * DL_TICKS_PER_SECOND + 999999) / 1000000;
    return static_cast<std::int32_t>(std::min<std::uint64_t>(covering + 1, AFTER_FIN_TICKS));
}

[[nodiscard]] std::int32_t frame_timeout(const XferControlBlock& b) {
    return after_own_fin(b) ? std::min(b.rx_timeout, after_fin_ticks(b)) : b.rx_timeout;
}

// Microseconds since our last header's final byte was queued (its stamp).
[[nodiscard]] std::uint32_t since_our_header_us(const XferControlBlock& b) {
    return dl_clock_us() - static_cast<std::uint32_t>(b.block_len);
}

void restart(XferControlBlock& b, std::uint8_t& byte) {
    b.flags &= ~(XF_RX_RESTART | XF_RX_NIBBLE | XF_RX_REUSE | XF_RX_CRC_PHASE | XF_RX_ESCAPE);
    if (in_subpacket(b)) {
        // The subpacket is decoded in the format of the header before it: the
        // saved format byte goes through ZRX_FORMAT as if it had just arrived.
        b.rx_dest = b.buffer;
        // Never store past the buffer, whatever limit the caller asked for.
        if (b.buffer == nullptr || b.rx_limit < 0) b.rx_limit = 0;
        if (b.rx_limit > b.buffer_size) b.rx_limit = b.buffer_size > 0 ? b.buffer_size : 0;
        set_rx_state(b, ZRX_FORMAT);
        b.rx_len = 0;
        byte = static_cast<std::uint8_t>(b.rx_format);
        b.flags |= XF_RX_REUSE;
    } else {
        b.rx_limit = HEADER_BYTES;
        b.rx_len = 0;
        set_rx_state(b, ZRX_RESYNC);
        b.rx_dest = b.rx_header;
    }
    b.rx_frame_end = 0;
    b.cancel_count = 0;
    // After our ZFIN the wait for the "OO" counts from here, in microseconds.
    if (after_own_fin(b)) zm_stamp_header(b);
    link::start_timer(b, link::RX_TIMER, frame_timeout(b));
}

void enter_can_run(XferControlBlock& b, std::int32_t resume_state) {
    b.rx_resume_state = resume_state;
    set_rx_state(b, ZRX_CAN_RUN);
}

[[nodiscard]] std::int32_t hunt(XferControlBlock& b, std::uint8_t byte) {
    if ((byte & 0x7F) == ZPAD) {
        set_rx_state(b, ZRX_PAD);
    } else if (byte == CAN) {
        enter_can_run(b, ZRX_HUNT);
    }
    return GO_ON;
}

[[nodiscard]] std::int32_t after_pad(XferControlBlock& b, std::uint8_t byte) {
    const std::uint8_t c = byte & 0x7F;
    if (c == ZDLE) {
        set_rx_state(b, ZRX_FORMAT);
    } else if (c != ZPAD) {
        // XON included: "*" XON ZDLE is no header prefix.
        set_rx_state(b, ZRX_RESYNC);
    }
    return GO_ON;
}

[[nodiscard]] std::int32_t format(XferControlBlock& b, std::uint8_t byte) {
    const std::uint8_t c = byte & 0x7F;
    switch (c) {
    case XON:
    case XOFF: break;
    case CAN:
        // The prefix's ZDLE was the first CAN of the run.
        b.cancel_count = 1;
        enter_can_run(b, ZRX_RESYNC);
        break;
    case ZBIN:
        b.rx_format = ZBIN;
        b.rx_crc = 0;
        set_rx_state(b, ZRX_BIN16);
        break;
    case ZHEX:
        b.rx_format = ZHEX;
        b.rx_crc = 0;
        b.rx_limit = HEX_HEADER_BYTES;
        set_rx_state(b, ZRX_HEX);
        break;
    case ZBIN32:
        b.rx_format = ZBIN32;
        b.rx_crc = CRC32_INIT;
        set_rx_state(b, ZRX_BIN32);
        break;
    default: set_rx_state(b, ZRX_RESYNC); break;
    }
    return GO_ON;
}

[[nodiscard]] std::int32_t binary(XferControlBlock& b, std::uint8_t byte) {
    const bool crc32 = b.rx_state == ZRX_BIN32;
    if ((byte & 0x60) == 0 || (b.flags & XF_RX_ESCAPE)) {
        const bool escaped = (b.flags & XF_RX_ESCAPE) != 0;
        b.flags &= ~XF_RX_ESCAPE;
        switch (byte) {
        // Flow control is line noise here, and it cancels a pending ZDLE.
        case 0x11: case 0x13: case 0x91: case 0x93: return GO_ON;
        case ZDLE:
            if (escaped) {
                enter_can_run(b, b.rx_state);
            } else {
                b.flags |= XF_RX_ESCAPE;
            }
            return GO_ON;
        case ZCRCE: case ZCRCG: case ZCRCQ: case ZCRCW:
            // A frame end belongs after subpacket data only: inside a header
            // or among the CRC bytes it means the frame is damaged.
            if (!in_subpacket(b) || (b.flags & XF_RX_CRC_PHASE)) return ZRF_BAD;
            b.rx_frame_end = byte;
            b.flags |= XF_RX_CRC_PHASE;
            b.crc_bytes_left = crc32 ? 5 : 3;  // the end byte is the first of them
            break;
        case ZRUB0: byte = 0x7F; break;
        case ZRUB1: byte = 0xFF; break;
        default:
            // An unescaped control byte is taken as it came.
            if ((byte & 0x60) == 0x40) byte ^= ESCAPE_XOR;
            break;
        }
    }
    b.rx_crc = crc32 ? crc32_update(b.rx_crc, byte)
                     : xmodem::crc16_update(static_cast<std::uint16_t>(b.rx_crc), byte);
    if (b.flags & XF_RX_CRC_PHASE) {
        if (--b.crc_bytes_left != 0) return GO_ON;
        b.rx_limit = b.rx_len;
        const bool intact = crc32 ? b.rx_crc == CRC32_RESIDUE : b.rx_crc == 0;
        return intact ? b.rx_frame_end : ZRF_BAD;
    }
    if (in_subpacket(b)) {
        if (b.rx_len >= b.rx_limit) return ZRF_OVERLONG;
        b.rx_dest[b.rx_len++] = byte;
        return GO_ON;
    }
    b.rx_dest[b.rx_len++] = byte;
    if (b.rx_len >= b.rx_limit) {
        b.flags |= XF_RX_CRC_PHASE;
        b.crc_bytes_left = crc32 ? 4 : 2;
    }
    return GO_ON;
}

[[nodiscard]] int hex_value(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;  // upper-case digits included: never sent, never accepted
}

[[nodiscard]] std::int32_t hex(XferControlBlock& b, std::uint8_t byte) {
    const std::uint8_t c = byte & 0x7F;
    if (c == XON || c == XOFF) return GO_ON;
    const int value = hex_value(c);
    // Past the header only when a caller went on without a restart.
    if (value < 0 || b.rx_len >= HEX_HEADER_BYTES) return ZRF_BAD;
    std::uint8_t& slot = b.rx_header[b.rx_len];
    if (!(b.flags & XF_RX_NIBBLE)) {
        slot = static_cast<std::uint8_t>(value << 4);
        b.flags |= XF_RX_NIBBLE;
        return GO_ON;
    }
    b.flags &= ~XF_RX_NIBBLE;
    slot = static_cast<std::uint8_t>(slot + value);
    b.rx_crc = xmodem::crc16_update(static_cast<std::uint16_t>(b.rx_crc), slot);
    if (++b.rx_len >= b.rx_limit) {
        if (b.rx_crc != 0) return ZRF_BAD;
        set_rx_state(b, ZRX_HEX_CR);
    }
    return GO_ON;
}

[[nodiscard]] std::int32_t can_run(XferControlBlock& b, std::uint8_t byte) {
    // The byte that completes the count cancels whatever it is.
    if (++b.cancel_count >= CANCEL_COUNT) return ZRF_CANCEL;
    if (byte != CAN) {
        set_rx_state(b, b.rx_resume_state);
        b.cancel_count = 0;
        b.flags |= XF_RX_REUSE;
    }
    return GO_ON;
}

[[nodiscard]] std::int32_t decode(XferControlBlock& b, std::uint8_t byte) {
    switch (b.rx_state) {
    //  noise ... "*"
    case ZRX_RESYNC:
        set_rx_state(b, ZRX_HUNT);
        b.rx_len = 0;
        return hunt(b, byte);
    case ZRX_HUNT: return hunt(b, byte);
    //  "*"+ ZDLE
    case ZRX_PAD: return after_pad(b, byte);
    //  "A" | "B" | "C"
    case ZRX_FORMAT: return format(b, byte);
    //  type ZP0..ZP3 | data ZDLE end, then CRC, all escaped
    case ZRX_BIN16:
    case ZRX_BIN32: return binary(b, byte);
    //  ten digits, four CRC digits, CR LF
    case ZRX_HEX: return hex(b, byte);
    case ZRX_HEX_CR:
        if ((byte & 0x7F) == CR) {
            set_rx_state(b, ZRX_HEX_END);
            return GO_ON;
        }
        return ZRF_HEADER;
    case ZRX_HEX_END: return ZRF_HEADER;
    case ZRX_CAN_RUN: return can_run(b, byte);
    default: return ZRF_BAD;
    }
}

// A sender that gives up sends a single "O"; the second is waited for only
// this long, whatever the receive timeout.
constexpr std::int32_t SECOND_O_TICKS = 3;

// After its own ZFIN the receiving side takes the "OO" and no byte more: what
// the other side writes next (a shell's prompt once sz has exited) stays in
// the port for the application. A byte other than "O" ends it as well (and
// stays there: a prompt's first character is no part of the session), and so
// do silence and a hang-up: every file is complete once the sender's ZFIN has
// been answered, and a sender that flushes its output as it exits often
// throws its "OO" away. Only a "*" is taken further, as the start of a header
// (a ZFIN repeated or a ZNAK, when our answer reached the sender damaged).
// The "O"s are counted in rx_len.
[[nodiscard]] std::int32_t closing_os(XferControlBlock& b) {
    for (;;) {
        std::uint8_t byte = 0;
        const int got = link::xfer_peek_lone_byte(b, byte);
        if (got == link::BYTE_LATER) {
            return b.rx_len == 0 && since_our_header_us(b) >= after_fin_us(b) ? ZRF_AFTER_FIN : ZRF_WAIT;
        }
        if (got != link::BYTE_DONE) return ZRF_AFTER_FIN;
        if (b.rx_len == 0) {
            const std::uint8_t low = byte & 0x7F;
            // The end of a hex header that was damaged before it.
            const bool header_tail = low == CR || low == (LF_HIGH & 0x7F) || low == XON;
            if (low == ZPAD || header_tail) link::xfer_take_peeked_byte(b);
            if (low == ZPAD) {
                set_rx_state(b, ZRX_PAD);
                return GO_ON;
            }
            if (header_tail) continue;
        }
        if (byte != OVER) return ZRF_AFTER_FIN;
        link::xfer_take_peeked_byte(b);
        if (++b.rx_len >= 2) return ZRF_AFTER_FIN;
        link::start_timer(b, link::RX_TIMER, SECOND_O_TICKS);
    }
}

// ZDLE and flow control; in a binary frame every other byte that was not
// escaped stands for itself. A table: see ESCAPED.
constexpr std::array<bool, 256> DECODES_SPECIALLY = [] {
    std::array<bool, 256> table{};
    for (const std::uint8_t byte : {ZDLE, XON, XOFF, std::uint8_t{XON | 0x80}, std::uint8_t{XOFF | 0x80}}) {
        table[byte] = true;
    }
    return table;
}();

using lanes::HIGH;
using lanes::LOW7;
using lanes::ONES;
using lanes::first_marked_byte;

// 0x80 in every byte of `word` that DECODES_SPECIALLY, nothing elsewhere:
// those that equal XON once bits 1 and 7 are dropped (XON and XOFF with or
// without the high bit), and ZDLE itself. Each test XORs the wanted value
// away and marks the bytes left zero without a carry into the next byte.
constexpr std::uint64_t special_bytes(std::uint64_t word) {
    const std::uint64_t flow = (word & (ONES * 0x7Du)) ^ (ONES * XON);
    const std::uint64_t dle = word ^ (ONES * ZDLE);
    return (~(flow + LOW7) | ~(((dle & LOW7) + LOW7) | dle)) & HIGH;
}

constexpr bool special_mask_matches_table() {
    for (std::uint64_t value = 0; value < 256; ++value) {
        for (int lane = 0; lane < 8; ++lane) {
            const int shift = 8 * lane;
            const std::uint64_t word = (ONES * 0x41u & ~(std::uint64_t{0xFF} << shift)) | value << shift;
            const std::uint64_t expected = DECODES_SPECIALLY[value] ? std::uint64_t{0x80} << shift : 0;
            if (special_bytes(word) != expected) return false;
        }
    }
    return true;
}
static_assert(special_mask_matches_table());

// Copies the plain bytes at the front of `from` (at most `most`) to `to`;
// returns how many. Eight at a time while both sides have room: a word is
// stored whole and counts up to its first special byte.
[[nodiscard]] std::uint32_t copy_plain(const std::uint8_t* from, std::uint8_t* to, std::uint32_t most) {
    std::uint32_t n = 0;
    while (most - n >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, from + n, sizeof word);
        std::memcpy(to + n, &word, sizeof word);
        if (const std::uint64_t marks = special_bytes(word); marks != 0) return n + static_cast<std::uint32_t>(first_marked_byte(marks));
        n += 8;
    }
    while (n < most && !DECODES_SPECIALLY[from[n]]) {
        to[n] = from[n];
        ++n;
    }
    return n;
}

// Chosen as the library loads; a run before that takes the word loop alone,
// which decodes the same.
const bool USE_WIDE = kernels::unescape_wide_available();

// Subpacket data bytes from `in` (the receive batch or a run of the port's
// buffer) in one go: plain bytes, and escape pairs whose both bytes are
// held, decoded, stored and run through the CRC exactly as one at a time. A
// frame end, flow control, a ZDLE whose second byte is not held yet, and the
// byte that would overrun the limit are left to the byte path. Returns how
// many bytes of `in` were taken.
[[nodiscard]] std::uint32_t subpacket_run(XferControlBlock& b, const std::uint8_t* in, std::uint32_t held) {
    if ((b.rx_state != ZRX_BIN16 && b.rx_state != ZRX_BIN32) || !in_subpacket(b) ||
        (b.flags & (XF_RX_CRC_PHASE | XF_RX_ESCAPE | XF_RX_REUSE)) || b.rx_len >= b.rx_limit || held == 0) {
        return 0;
    }
    const std::uint32_t space = static_cast<std::uint32_t>(b.rx_limit - b.rx_len);
    std::uint8_t* const to = b.rx_dest + b.rx_len;
    std::uint32_t taken = 0;
    std::uint32_t stored = 0;
    for (;;) {
        if (USE_WIDE) {
            std::size_t wide_taken = 0;
            stored += static_cast<std::uint32_t>(
                kernels::unescape_wide(in + taken, held - taken, to + stored, space - stored, wide_taken));
            taken += static_cast<std::uint32_t>(wide_taken);
        }
        // A run of plain bytes, copied as a whole.
        const std::uint32_t most = std::min(held - taken, space - stored);
        const std::uint8_t* const from = in + taken;
        const std::uint32_t n = copy_plain(from, to + stored, most);
        taken += n;
        stored += n;
        if (n == most || from[n] != ZDLE || taken + 1 >= held) break;
        const std::uint8_t next = from[n + 1];
        if ((next & 0x60) == 0x40) {
            to[stored++] = static_cast<std::uint8_t>(next ^ ESCAPE_XOR);
        } else if (next == ZRUB0) {
            to[stored++] = 0x7F;
        } else if (next == ZRUB1) {
            to[stored++] = 0xFF;
        } else {
            break;  // a frame end, ZDLE ZDLE, or flow control after the ZDLE
        }
        taken += 2;
    }
    if (taken == 0) return 0;
    b.rx_crc = b.rx_state == ZRX_BIN32
                   ? crc32_run(b.rx_crc, to, stored)
                   : xmodem::crc16_run(static_cast<std::uint16_t>(b.rx_crc), to, stored);
    b.rx_len += static_cast<std::int32_t>(stored);
    return taken;
}

// Where the next byte of a subpacket comes from, once the batch is used up:
// the port's receive buffer in place. Headers and everything after our ZFIN
// go through the batch; the data between them arrive in runs of kilobytes.
[[nodiscard]] bool reads_in_runs(const XferControlBlock& b, bool closing) {
    return !closing && in_subpacket(b) && b.rx_index >= b.rx_count;
}

}  // namespace

void zm_stamp_header(XferControlBlock& b) { b.block_len = static_cast<std::int32_t>(dl_clock_us()); }

void zm_note_answer(XferControlBlock& b) {
    const std::uint64_t wait = ROUND_TRIPS_WAITED * since_our_header_us(b) + JITTER_US;
    const auto units = static_cast<std::uint16_t>(std::min<std::uint64_t>(wait, AFTER_FIN_US) / WAIT_UNIT_US);
    if (units > b.crc16) b.crc16 = units;
}

std::int32_t zm_after_fin_wait_left_us(const XferControlBlock& b) {
    if (!after_own_fin(b) || b.rx_state != ZRX_RESYNC || b.rx_len != 0) return -1;
    const std::uint32_t since = since_our_header_us(b);
    const std::uint32_t wait = after_fin_us(b);
    return since >= wait ? 0 : static_cast<std::int32_t>(wait - since);
}

std::int32_t zm_receive_frame(XferControlBlock& b) {
    std::uint8_t byte = 0;
    // A block that was never restarted has nowhere to store a frame.
    if ((b.flags & XF_RX_RESTART) || b.rx_dest == nullptr) restart(b, byte);
    // After our ZFIN a header is read a byte at a time, so that what follows
    // a "*" that begins none stays in the port.
    const bool closing = after_own_fin(b);
    if (closing && b.rx_state == ZRX_RESYNC) {
        const std::int32_t os = closing_os(b);
        if (os != GO_ON) return os;
    }
    link::RxRun run(b);
    for (;;) {
        if (b.flags & XF_RX_REUSE) {
            b.flags &= ~XF_RX_REUSE;
        } else if (reads_in_runs(b, closing)) {
            if (run.held() == 0) {
                // One run a call: a step takes what had arrived when it looked,
                // and a subpacket that goes on past it is read in the next.
                if (run.opened()) {
                    link::start_timer(b, link::RX_TIMER, frame_timeout(b));
                    return ZRF_WAIT;
                }
                const int got = run.open();
                if (got != link::BYTE_DONE) return got == link::BYTE_LATER ? ZRF_WAIT : ZRF_ERROR;
            }
            if (const std::uint32_t taken = subpacket_run(b, run.next(), run.held()); taken != 0) {
                run.take(taken);
                continue;
            }
            byte = run.take();
        } else if (const std::uint32_t taken =
                       closing ? 0 : subpacket_run(b, link::rx_batch_next(b), link::rx_batch_held(b));
                   taken != 0) {
            link::rx_batch_taken(b, taken);
            if (link::rx_batch_held(b) == 0) link::start_timer(b, link::RX_TIMER, b.rx_timeout);
            continue;
        } else {
            const int got = closing ? link::xfer_get_lone_byte(b, byte) : link::xfer_get_streamed_byte(b, byte);
            if (got != link::BYTE_DONE) return got == link::BYTE_LATER ? ZRF_WAIT : ZRF_ERROR;
            // The receive timeout counts from the last byte. The byte layer
            // looks at the timer only once its batch is used up, so a restart
            // at the batch's last byte stands for one after every byte; a frame
            // that ends inside a batch is followed by a restart of reception.
            if (b.rx_index >= b.rx_count) link::start_timer(b, link::RX_TIMER, frame_timeout(b));
        }
        const std::int32_t result = decode(b, byte);
        if (result != GO_ON) return result;
        // After our ZFIN a "*" that leads to no header was the first byte
        // of whatever follows the session: the rest stays in the port.
        if (closing && b.rx_state == ZRX_RESYNC) return ZRF_AFTER_FIN;
    }
}

std::int32_t hex_header_bytes_to_come(const XferControlBlock& b) {
    constexpr std::int32_t LINE_END = 2;  // CR LF
    constexpr std::int32_t DIGITS = 2 * HEX_HEADER_BYTES;
    if (in_subpacket(b)) return 0;
    std::int32_t to_come = 0;
    switch (b.rx_state) {
    case ZRX_HUNT:
    case ZRX_RESYNC: to_come = 4 + DIGITS + LINE_END; break;
    case ZRX_PAD: to_come = 2 + DIGITS + LINE_END; break;
    case ZRX_FORMAT: to_come = 1 + DIGITS + LINE_END; break;
    case ZRX_HEX:
        to_come = DIGITS - 2 * b.rx_len - ((b.flags & XF_RX_NIBBLE) != 0 ? 1 : 0) + LINE_END;
        break;
    case ZRX_HEX_CR: to_come = LINE_END; break;
    case ZRX_HEX_END: to_come = 1; break;
    default: return 0;
    }
    const std::int32_t fetched = b.rx_count > b.rx_index ? static_cast<std::int32_t>(b.rx_count - b.rx_index) : 0;
    return to_come > fetched ? to_come - fetched : 0;
}

bool hex_header_begun(const XferControlBlock& b) {
    if (in_subpacket(b)) return false;
    switch (b.rx_state) {
    case ZRX_PAD:
    case ZRX_FORMAT:
    case ZRX_HEX:
    case ZRX_HEX_CR:
    case ZRX_HEX_END: return true;
    default: return false;
    }
}

std::int32_t file_end_bytes_to_come(const XferControlBlock& b) {
    constexpr std::int64_t END_BYTES = 2 + 2 + 10;  // ZDLE ZCRCE, CRC-16, "*" ZDLE "A" and 7 bytes
    const std::int64_t decoded = in_subpacket(b) ? b.rx_len : 0;
    const std::int64_t left = static_cast<std::int64_t>(b.file_length) - b.byte_count - decoded;
    if (b.file_length <= 0 || left < 0) return -1;
    return static_cast<std::int32_t>(std::min<std::int64_t>(left + END_BYTES, INT32_MAX));
}

const char* zrx_state_name(std::int32_t state) {
    switch (state) {
    case ZRX_HUNT: return "ZRX_HUNT";
    case ZRX_FORMAT: return "ZRX_FORMAT";
    case ZRX_BIN16: return "ZRX_BIN16";
    case ZRX_BIN32: return "ZRX_BIN32";
    case ZRX_HEX: return "ZRX_HEX";
    case ZRX_HEX_CR: return "ZRX_HEX_CR";
    case ZRX_HEX_END: return "ZRX_HEX_END";
    case ZRX_PAD: return "ZRX_PAD";
    case ZRX_CAN_RUN: return "ZRX_CAN_RUN";
    case ZRX_RESYNC: return "ZRX_RESYNC";
    default: return "?";
    }
}

const char* frame_result_name(std::int32_t result) {
    switch (result) {
    case ZRF_ERROR: return "ZRF_ERROR";
    case ZRF_HEADER: return "ZRF_HEADER";
    case ZRF_WAIT: return "ZRF_WAIT";
    case ZRF_CANCEL: return "ZRF_CANCEL";
    case ZRF_BAD: return "ZRF_BAD";
    case ZRF_OVERLONG: return "ZRF_OVERLONG";
    case ZRF_AFTER_FIN: return "ZRF_AFTER_FIN";
    case ZCRCE: return "ZCRCE";
    case ZCRCG: return "ZCRCG";
    case ZCRCQ: return "ZCRCQ";
    case ZCRCW: return "ZCRCW";
    default: return "?";
    }
}

}  // namespace rurida::zmodem
