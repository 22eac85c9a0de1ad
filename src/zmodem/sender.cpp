// The ZMODEM sender: a polled state machine over the control block. It sends
// every file that matches file_name, starting each at the position the
// receiver asks for, streams data subpackets and looks for a header from the
// receiver after each one.
//
//   ==> ZRQINIT                     <== ZRINIT
//   ==> ZFILE + info (ZCRCW)        <== ZRPOS n | ZSKIP
//   ==> ZDATA n, data ... ZCRCE     (ZRPOS in between repositions)
//       with a send window:  ... ZCRCQ ...  <== ZACK n (opens the window)
//   ==> ZEOF end                    <== ZRINIT (next file)
//   ==> ZFIN                        <== ZFIN
//   ==> "OO"
#include "zmodem/sender.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "files/file_info.h"
#include "files/selection.h"
#include "link/byte_layer.h"
#include "link/port.h"
#include "zmodem/engine_states.h"
#include "zmodem/engine_step.h"
#include "zmodem/frame_format.h"
#include "zmodem/frame_receiver.h"
#include "zmodem/frame_transmitter.h"

namespace rurida::zmodem {
namespace {

constexpr std::int32_t MAX_SUBPACKET = 1024;
constexpr std::uint32_t ZFILE_BINARY = zf0_argument(ZCBIN);
constexpr std::uint32_t OPEN_READ = 0x20;           // read access, others may read
constexpr std::int32_t SEEK_FROM_START = 0;
constexpr std::int32_t SEEK_FROM_END = 2;

// While streaming, bytes already handed to the port cannot be taken back when
// the receiver asks for an earlier position: each one is line time lost to
// every error (a purge takes back only what the port still holds). The next
// subpacket waits until what is still unsent would leave the line in about
// UNSENT_TICKS at the rate the file has moved, and never for less than
// MIN_UNSENT bytes, so the line does not run dry while the caller sleeps a
// tick between steps: one tick of a rate measured under that very limit
// would hold it below the line's, with short subpackets above all.
constexpr std::int64_t UNSENT_TICKS = 2;
constexpr std::int64_t MIN_UNSENT = 512;

// With send_window set, what may be in flight is bounded too: a link that
// buffers a lot before a slow part would otherwise take the whole file, and
// the answer to ZEOF could not come before it had crossed, long after the
// receive timeouts. Nor can bytes already handed to the port be taken back
// when the receiver asks for an earlier position: on a pty or a socket, whose
// output count reads 0, everything queued there is line time lost to each
// error. So once a file has seen an error (and the lag below is sampled) the
// window is measured in time: two subpackets (one on the line, one queued
// behind it when its ZACK comes) and, at the rate the receiver confirms, two
// round trips' lag and half a tick, where the lag is the part of a ZACK's
// round trip that the bytes ahead of it do not explain: the line's latency
// and the two sides' reaction. Before that it is WINDOW_TICKS of the
// confirmed rate and at least WINDOW_MIN, which lets a fast line reach its
// rate at once. Either way it is at most send_window, and drains within a
// quarter of the receive timeout. Subpackets end with ZCRCQ every so often,
// and no more than the window is sent beyond the receiver's last ZACK.
constexpr std::int64_t WINDOW_TICKS = 2 * DL_TICKS_PER_SECOND;
constexpr std::int64_t WINDOW_MIN = 8192;

// The lag is sampled on one ZCRCQ at a time, the probe, sent while little is
// in flight ahead of it, and not after a ZRPOS until a ZACK shows that the
// data sent before it have drained. A sample is a difference of two tick
// counts, so the lag is the mean of the samples, not the least: a delay of a
// fifth of a tick crosses a tick boundary once in five samples. The state
// lives in fields of the block engines: block_len holds the confirmed
// position, file_length the probe's position (0: none out, DRAINING: none
// until the next ZACK), crc16 the file tick it went out at,
// rx_block_complement the bytes ahead of it in AHEAD_UNIT, rx_block_number
// the mean lag in quarter ticks (NO_LAG: no sample yet).
constexpr std::int32_t DRAINING = -1;
constexpr std::int64_t AHEAD_UNIT = 16;
constexpr std::int64_t QUARTERS = 4;
constexpr std::int64_t MARGIN_QUARTERS = 2;
constexpr std::uint8_t NO_LAG = 0xFF;
constexpr std::int64_t MOST_LAG = NO_LAG - 1;

// A ZRPOS in the data means a subpacket arrived damaged, and all of it goes
// again, with what was sent behind it (the window holds two subpackets): an
// error costs about twice the subpacket's length. After one the subpackets
// are a quarter of buffer_size, after another within SOON_BYTES an eighth.
// They double again after GROW_AFTER bytes sent with no restart. At a bit
// error rate of 1e-5 (an error every 12 KB or so) a quarter is the best
// length, its trailer costing less than the longer ones' errors, so it
// lasts 32 KiB; a half 64 KiB. One error in a while costs about a KiB of
// trailers that way. error_level holds the halvings; checksum (a field of
// the block engines) counts the subpackets sent at the length since it last
// changed (at level 0 it holds the ZACK spacing, see note_zack_spacing).
constexpr std::int32_t RESTART_LEVEL = 2;
constexpr std::int32_t MAX_LEVEL = 3;
constexpr std::int32_t SHORTEST_SUBPACKET = 128;
constexpr std::int64_t SOON_BYTES = 2048;
// Indexed by error_level.
constexpr std::int64_t GROW_AFTER[MAX_LEVEL + 1] = {0, 65536, 32768, 4096};

[[nodiscard]] std::uint8_t last_sent_type(const XferControlBlock& b) { return b.tx_header[0]; }

[[nodiscard]] bool file_open(const XferControlBlock& b) { return b.file_handle != -1; }

void close_file(XferControlBlock& b) {
    if (file_open(b)) {
        dos_close(b.file_handle);
        b.file_handle = -1;
    }
}

void send_header(XferControlBlock& b, std::uint8_t type, std::uint32_t argument, ZsState then) {
    zm_set_header(type, argument, b);
    b.substate = then;
}

// The transfer ends here with `status`; `cancel` sends the cancel sequence.
Next end_transfer(XferControlBlock& b, std::int32_t status, bool cancel) {
    close_file(b);
    if (cancel) link::xfer_cancel(b);
    b.status = status;
    return Next::ENDED;
}

// Gives up with ZFIN (status 3) or ZFERR (status 2), then a single "O".
Next give_up(XferControlBlock& b, std::int32_t exit_status) {
    b.exit_status = exit_status;
    send_header(b, exit_status == XFER_FILE_ERROR ? ZFERR : ZFIN, 0, ZS_FINISH);
    return Next::END_STEP;
}

void await_header(XferControlBlock& b) {
    b.flags |= XF_RX_RESTART;
    b.flags &= ~XF_RX_SUBPACKET;
}

[[nodiscard]] bool windowed(const XferControlBlock& b) { return b.send_window > 0; }

// Subpacket length for the error level: buffer_size halved error_level
// times, never below SHORTEST_SUBPACKET (nor above buffer_size).
[[nodiscard]] std::int32_t subpacket_length(const XferControlBlock& b) {
    const std::int32_t level = std::clamp(b.error_level, 0, MAX_LEVEL);
    return std::max(b.buffer_size >> level, std::min(b.buffer_size, SHORTEST_SUBPACKET));
}

// Confirmed bytes a tick since the file started, 0 before the first ZACK.
[[nodiscard]] std::int64_t confirmed_per_tick(const XferControlBlock& b) {
    const std::int64_t ticks = std::max<std::int32_t>(1, link::timer_elapsed(b, link::FILE_TIMER));
    const std::int64_t confirmed = static_cast<std::int64_t>(b.block_len) - b.start_offset;
    return confirmed > 0 ? confirmed / ticks : 0;
}

// Bytes sent beyond the receiver's last confirmed position.
[[nodiscard]] std::int64_t unconfirmed(const XferControlBlock& b) {
    return static_cast<std::int64_t>(b.byte_count) - b.block_len;
}

// The window follows the lag once the file has seen an error; until a
// probe has measured it the lag is taken as none, since each error while
// the window is wide costs what it let into queues no purge reaches.
[[nodiscard]] bool timed_window(const XferControlBlock& b) { return b.error_count != 0; }

[[nodiscard]] std::int64_t lag_quarters(const XferControlBlock& b) {
    return b.rx_block_number == NO_LAG ? 0 : b.rx_block_number;
}

[[nodiscard]] std::int64_t window_now(const XferControlBlock& b) {
    const std::int64_t largest = b.send_window;
    // What is in flight must drain well within a receive timeout.
    const std::int64_t most_ticks =
        std::max<std::int64_t>(1, std::min<std::int64_t>(WINDOW_TICKS, b.rx_timeout / 4));
    if (!timed_window(b)) {
        const std::int64_t ticks = std::max<std::int32_t>(1, link::timer_elapsed(b, link::FILE_TIMER));
        const std::int64_t confirmed = static_cast<std::int64_t>(b.block_len) - b.start_offset;
        const std::int64_t rated = confirmed > 0 ? confirmed * most_ticks / ticks : 0;
        return std::clamp(rated, std::min(largest, WINDOW_MIN), largest);
    }
    // Two subpackets, and two round trips' lag and the margin at the rate.
    const std::int64_t quarters = std::min(2 * lag_quarters(b) + MARGIN_QUARTERS, most_ticks * QUARTERS);
    const std::int64_t timed =
        2 * static_cast<std::int64_t>(subpacket_length(b)) + confirmed_per_tick(b) * quarters / QUARTERS;
    return std::min(timed, largest);
}

void send_probe(XferControlBlock& b) {
    if (b.file_length != 0) return;
    const std::int64_t ahead = unconfirmed(b);
    const bool sampled = b.rx_block_number != NO_LAG;
    if (sampled && ahead > 2 * static_cast<std::int64_t>(subpacket_length(b))) return;
    b.file_length = b.byte_count;
    b.crc16 = static_cast<std::uint16_t>(link::timer_elapsed(b, link::FILE_TIMER));
    b.rx_block_complement = static_cast<std::uint8_t>(std::min<std::int64_t>(ahead / AHEAD_UNIT, UINT8_MAX));
}

// The first ZACK at or past the probe's position gives a sample of the lag.
void answer_probe(XferControlBlock& b, std::uint32_t position) {
    if (b.file_length == DRAINING) b.file_length = 0;
    if (b.file_length == 0 || position < static_cast<std::uint32_t>(b.file_length)) return;
    // The bytes ahead of the probe at the rate now, which knows of its ZACK.
    const std::int64_t rate = confirmed_per_tick(b);
    const std::int64_t ahead = rate > 0 ? b.rx_block_complement * AHEAD_UNIT * QUARTERS / rate : 0;
    const auto now = static_cast<std::uint16_t>(link::timer_elapsed(b, link::FILE_TIMER));
    const std::int64_t ticks = static_cast<std::uint16_t>(now - b.crc16);
    const std::int64_t sample = std::clamp(ticks * QUARTERS - ahead, std::int64_t{0}, MOST_LAG);
    const std::int64_t mean =
        b.rx_block_number == NO_LAG ? sample : (3 * b.rx_block_number + sample + 2) / 4;
    b.rx_block_number = static_cast<std::uint8_t>(mean);
    b.file_length = 0;
}

// The next subpacket goes out while what is in flight is below the window;
// with a timed window, while the subpacket fits in it (one at least).
[[nodiscard]] bool window_open(const XferControlBlock& b) {
    if (!windowed(b)) return true;
    const std::int64_t in_flight = unconfirmed(b);
    if (!timed_window(b)) return in_flight < window_now(b);
    return in_flight <= 0 || in_flight + subpacket_length(b) <= window_now(b);
}

// The power of two at every multiple of which a ZCRCQ asks for a ZACK.
[[nodiscard]] std::int64_t zack_spacing(std::int64_t window) {
    std::int64_t spacing = 1;
    while (spacing * 8 <= window) spacing *= 2;
    return spacing;
}

// While a file has seen no error, checksum holds the widest ZACK spacing its
// subpackets were sent under, as the power of two plus one (0: none yet):
// the receiver may hold at most that and a subpacket beyond its last ZACK.
// The window follows the confirmed rate, so that is a few KiB on a slow
// line, where the widest window's spacing is more than a pty holds.
[[nodiscard]] bool spacing_noted(const XferControlBlock& b) { return b.error_count == 0 && b.error_level == 0; }

void note_zack_spacing(XferControlBlock& b, std::int64_t window) {
    if (!spacing_noted(b)) return;
    const auto power = static_cast<std::uint8_t>(std::countr_zero(static_cast<std::uint64_t>(zack_spacing(window))));
    b.checksum = std::max<std::uint8_t>(b.checksum, power + 1);
}

[[nodiscard]] std::int64_t widest_zack_spacing(const XferControlBlock& b) {
    if (!spacing_noted(b) || b.checksum == 0) return zack_spacing(b.send_window);
    return std::int64_t{1} << (b.checksum - 1);
}

// A ZCRCQ at every multiple of a power of two that is at most a quarter of
// the window, so that ZACKs come back while the rest of it is in flight; and
// one on the subpacket that closes the window, whose ZACK opens it again.
[[nodiscard]] bool asks_for_zack(const XferControlBlock& b, std::int32_t length, std::int64_t window) {
    const std::int64_t before = b.byte_count;
    const std::int64_t after = before + length;
    const std::int64_t in_flight = after - b.block_len;
    if (timed_window(b) ? in_flight + length > window : in_flight >= window) return true;
    const std::int64_t spacing = zack_spacing(window);
    return after / spacing != before / spacing;
}

// Data subpackets are streaming: after ZDATA, the last one not a ZCRCW.
[[nodiscard]] bool streaming(const XferControlBlock& b) {
    return file_open(b) && last_sent_type(b) == ZDATA && b.frame_end != ZCRCW;
}

// A header damaged in the data was a ZACK or a ZRPOS. rx_checksum (a field
// of the block engines) holds SUSPECT from then until a ZACK confirms data:
// a receiver that asked for a position takes no data until a ZDATA, so when
// the window has stayed closed for suspect_ticks after our last byte, the
// data go again from the confirmed position.
constexpr std::uint8_t SUSPECT = 1;
constexpr std::int64_t SUSPECT_TICKS = 2;

[[nodiscard]] std::int32_t suspect_ticks(const XferControlBlock& b) {
    const std::int64_t rate = std::max<std::int64_t>(1, confirmed_per_tick(b));
    const std::int64_t lag = b.rx_block_number == NO_LAG ? 0 : b.rx_block_number / QUARTERS;
    const std::int64_t ticks = SUSPECT_TICKS + 2 * lag + window_now(b) / rate;
    return static_cast<std::int32_t>(std::min<std::int64_t>(ticks, b.rx_timeout));
}

Next react(XferControlBlock& b);

// A failure to receive a header; too many in a row and the sender gives up.
// `nak` answers a damaged header with ZNAK; a timeout sends nothing.
Next receive_failed(XferControlBlock& b, bool nak) {
    ++b.retry_count;
    ++b.error_count;
    if (b.retry_count > b.retry_limit) return give_up(b, XFER_GAVE_UP);
    if (nak && windowed(b) && file_open(b) && last_sent_type(b) == ZEOF) {
        // A ZNAK would take ZEOF's place as the last header sent, and the
        // ZRINIT that answers ZEOF would then be taken for a request of the
        // ZFILE again. ZEOF goes again instead: a receiver that has closed
        // the file answers it with another ZRINIT.
        send_header(b, ZEOF, static_cast<std::uint32_t>(b.byte_count), ZS_AWAIT);
    } else if (nak && windowed(b) && file_open(b) && last_sent_type(b) == ZDATA) {
        // In the data a damaged header was a ZACK or a ZRPOS: the next ZACK
        // makes up for the one, a restart from the confirmed position for
        // the other, while a ZNAK would end the data for the receiver and
        // leave later ZACKs unexplained. With the window closed, one more
        // subpacket (a ZCRCQ) asks for a ZACK at once.
        await_header(b);
        b.rx_checksum = SUSPECT;
        if (streaming(b) && b.byte_count != 0 && !window_open(b)) b.state = ZS_READ;
    } else if (nak && !file_open(b) && last_sent_type(b) == ZFIN) {
        // Every file is delivered and confirmed, and the answer to our ZFIN
        // is the receiver's ZFIN, often the last thing it sends: a ZNAK
        // would wait out the timeouts for a receiver that has ended.
        b.rx_header[0] = ZFIN;
        return react(b);
    } else if (nak) {
        send_header(b, ZNAK, 0, ZS_AWAIT);
    } else {
        await_header(b);
        // A lost ZACK would keep a full window closed: one more subpacket,
        // ended with ZCRCQ, asks for another.
        if (windowed(b) && streaming(b) && b.byte_count != 0 && !window_open(b)) b.state = ZS_READ;
    }
    return Next::END_STEP;
}

// A header that reports a failure of the receiver's (ZNAK) or asks for an
// answer without progress (ZCHALLENGE) does not clear the count of failures in
// a row, so a peer that sends nothing else ends within the retry limit.
[[nodiscard]] bool peer_failure_limit_passed(XferControlBlock& b) {
    ++b.retry_count;
    return b.retry_count > b.retry_limit;
}

Next next_file(XferControlBlock& b) {
    b.byte_count = 0;
    const bool started = (b.flags & XF_SEARCH_STARTED) != 0;
    b.flags |= XF_SEARCH_STARTED;
    const int found = files::select_file(started ? files::SELECT_NEXT : files::SELECT_FIRST,
                                         b.search_name, b.search);
    if (found != 0) {
        send_header(b, ZFIN, 0, ZS_AWAIT);
        return Next::GO_ON;
    }
    b.file_outcome = XF_OUTCOME_NONE;
    b.file_handle = dos_open(b.file_name, OPEN_READ);
    if (b.file_handle == -1) return give_up(b, XFER_FILE_ERROR);
    link::start_timer(b, link::FILE_TIMER, 1);
    b.file_length = 0;  // no probe out: its tick was of the file before
    b.checksum = 0;     // nor a spacing
    send_header(b, ZFILE, ZFILE_BINARY, ZS_FILE_INFO);
    return Next::END_STEP;
}

// The ZRINIT that answers ZEOF: the receiver has the file up to its end.
Next file_delivered(XferControlBlock& b) {
    close_file(b);
    if (b.byte_count < static_cast<std::int64_t>(b.search.found_size)) {
        // The file shrank while it was sent: the receiver holds less than
        // was announced to it.
        b.file_outcome = XF_OUTCOME_SHORT;
        b.exit_status = XFER_FILE_ERROR;
    } else {
        b.file_outcome = XF_OUTCOME_DONE;
        b.flags |= XF_FILE_DONE;
    }
    b.state = ZS_REDISPATCH;
    return Next::END_STEP;
}

Next on_zrinit(XferControlBlock& b) {
    if (file_open(b) && last_sent_type(b) == ZEOF) return file_delivered(b);
    b.total_errors += b.error_count;
    b.error_count = 0;
    b.error_level = 0;
    b.flags &= ~(XF_PEER_NO_OVERLAP | XF_CRC32_AGREED);
    const std::uint8_t zf0 = b.rx_header[ZF0];
    if (zf0 & CANFC32) b.flags |= XF_CRC32_AGREED;
    // Streaming needs a receiver that is full duplex and can write while it reads.
    if ((zf0 & (CANFDX | CANOVIO)) != (CANFDX | CANOVIO)) b.flags |= XF_PEER_NO_OVERLAP;
    if (file_open(b)) {
        send_header(b, ZFILE, ZFILE_BINARY, ZS_FILE_INFO);
        return Next::END_STEP;
    }
    return next_file(b);
}

Next on_zrpos(XferControlBlock& b) {
    if (!file_open(b)) {
        await_header(b);
        return Next::GO_ON;
    }
    const std::uint32_t position = header_argument(b.rx_header);
    // A position past the end would make the sender announce data it does not
    // have; no receiver that holds only what it was sent can ask for it.
    const std::int32_t end = dos_seek(b.file_handle, SEEK_FROM_END, 0);
    if (end < 0) return give_up(b, XFER_FILE_ERROR);
    if (position > static_cast<std::uint32_t>(end)) return give_up(b, XFER_GAVE_UP);
    const auto target = static_cast<std::int32_t>(position);
    if (dos_seek(b.file_handle, SEEK_FROM_START, target) != target) {
        return give_up(b, XFER_FILE_ERROR);
    }
    const bool restart = last_sent_type(b) == ZDATA || last_sent_type(b) == ZEOF;
    if (restart) {
        // The data at this length before the damaged position; what was
        // sent behind it tells nothing of the line.
        const std::int64_t at_length = static_cast<std::int64_t>(b.checksum) * subpacket_length(b) -
                                       (static_cast<std::int64_t>(b.byte_count) - target);
        const bool soon = b.error_level >= RESTART_LEVEL && at_length < SOON_BYTES;
        b.error_level = soon ? std::min(b.error_level + 1, MAX_LEVEL) : std::max(b.error_level, RESTART_LEVEL);
        b.checksum = 0;
    }
    b.file_length = restart ? DRAINING : 0;  // what was sent before goes through first
    b.rx_checksum = 0;
    if (b.byte_count == 0) b.start_offset = target;
    b.byte_count = target;
    b.block_len = target;  // the receiver holds everything before it
    // A restart at 0 is an error too: from it on the window is timed.
    if (target != 0 || restart) ++b.error_count;
    b.state = ZS_ZDATA;
    return Next::GO_ON;
}

Next on_zack(XferControlBlock& b) {
    const std::uint32_t position = header_argument(b.rx_header);
    const bool data_sent = file_open(b) && (last_sent_type(b) == ZDATA || last_sent_type(b) == ZEOF);
    const bool in_window = position >= static_cast<std::uint32_t>(b.block_len) &&
                           position <= static_cast<std::uint32_t>(b.byte_count);
    // A ZCRCW subpacket ends the frame: the data go on under a new ZDATA.
    // With a window, earlier ZCRCQs are answered too: only the ZACK of all
    // the data answers the ZCRCW.
    if (b.frame_end == ZCRCW && last_sent_type(b) == ZDATA &&
        (!windowed(b) || (file_open(b) && position == static_cast<std::uint32_t>(b.byte_count)))) {
        b.retry_count = 0;
        b.block_len = b.byte_count;
        b.state = ZS_ZDATA;
        return Next::END_STEP;
    }
    if (!windowed(b) || !data_sent) return give_up(b, XFER_GAVE_UP);
    await_header(b);
    // The answer to a ZCRCQ: progress when it confirms more than the last.
    // One that confirms nothing new (repeated, or beyond what was sent)
    // counts like a failure, so a receiver that sends only those ends.
    if (in_window && position > static_cast<std::uint32_t>(b.block_len)) {
        b.retry_count = 0;
        b.block_len = static_cast<std::int32_t>(position);
        b.rx_checksum = 0;
        answer_probe(b, position);
        return Next::GO_ON;
    }
    if (peer_failure_limit_passed(b)) return give_up(b, XFER_GAVE_UP);
    return Next::GO_ON;
}

Next on_znak(XferControlBlock& b) {
    ++b.error_count;
    if (peer_failure_limit_passed(b)) return give_up(b, XFER_GAVE_UP);
    switch (last_sent_type(b)) {
    case ZRQINIT:
        b.state = ZS_REQUEST;
        return Next::GO_ON;
    case ZFILE:
    case ZFIN:
        // Taken as a ZRINIT, the ZNAK's own ZF0 giving the capabilities.
        b.rx_header[0] = ZRINIT;
        return react(b);
    case ZDATA: {
        const auto position = static_cast<std::uint32_t>(b.byte_count);
        b.rx_header[0] = ZRPOS;
        b.rx_header[ZP0] = static_cast<std::uint8_t>(position);
        b.rx_header[ZP1] = static_cast<std::uint8_t>(position >> 8);
        b.rx_header[ZP2] = static_cast<std::uint8_t>(position >> 16);
        b.rx_header[ZP3] = static_cast<std::uint8_t>(position >> 24);
        return react(b);
    }
    case ZEOF:
        send_header(b, ZEOF, static_cast<std::uint32_t>(b.byte_count), ZS_AWAIT);
        return Next::GO_ON;
    default:
        return end_transfer(b, XFER_CANCELLED, false);
    }
}

//  <== ZRINIT | ZRPOS | ZACK | ZSKIP | ZNAK | ZFIN | ZCHALLENGE | ZCAN
Next react(XferControlBlock& b) {
    switch (b.rx_header[0]) {
    case ZRINIT:
        return on_zrinit(b);
    case ZRPOS:
        return on_zrpos(b);
    case ZACK:
        return on_zack(b);
    case ZSKIP:
        // The receiver passed the file over; it says nothing of why. A ZSKIP
        // with no file open answers a ZFILE that was sent twice (a second
        // ZRINIT crossed it): the exchange for the next file is already under
        // way, and starting it again would make every later answer come twice.
        if (!file_open(b)) {
            await_header(b);
            return Next::END_STEP;
        }
        close_file(b);
        b.file_outcome = XF_OUTCOME_SKIPPED;
        b.state = ZS_RESET;
        return Next::END_STEP;
    case ZNAK:
        return on_znak(b);
    case ZFIN: {
        // A ZFIN while a file is open ends the session before the receiver
        // has confirmed the file with ZRINIT after its ZEOF: not delivered.
        const bool undelivered = file_open(b);
        if (undelivered) {
            close_file(b);
            b.file_outcome = XF_OUTCOME_REFUSED;
            b.exit_status = XFER_FILE_ERROR;
        }
        b.prefix = OO_TRAILER;
        b.prefix_len = static_cast<std::int32_t>(sizeof OO_TRAILER);
        b.payload_len = 0;
        b.suffix_len = 0;
        b.frame_end = 0;
        b.flags |= XF_FRAME_NEW;
        b.state = ZS_SEND_HEADER;
        b.substate = ZS_FINISH;
        return undelivered ? Next::END_STEP : Next::GO_ON;
    }
    case ZCHALLENGE:
        if (peer_failure_limit_passed(b)) return give_up(b, XFER_GAVE_UP);
        // The answer echoes the four argument bytes; substate is left alone,
        // so the state that was to follow the previous header follows the ZACK.
        zm_set_header(ZACK, header_argument(b.rx_header), b);
        return Next::GO_ON;
    case ZCAN:
        return end_transfer(b, XFER_CANCELLED, false);
    default:
        return end_transfer(b, XFER_GAVE_UP, true);
    }
}

Next on_header(XferControlBlock& b) {
    const std::uint8_t type = b.rx_header[0];
    b.last_header_type = type;
    if (type == ZRINIT && file_open(b) && last_sent_type(b) != ZEOF) {
        // The receiver asks for the open file's ZFILE again (it missed it, or
        // a second ZRINIT of its crossed it): no progress, so a receiver that
        // never takes the file ends within the retry limit, the file not
        // delivered.
        if (peer_failure_limit_passed(b)) {
            b.file_outcome = XF_OUTCOME_REFUSED;
            return give_up(b, XFER_GAVE_UP);
        }
    } else if (type != ZNAK && type != ZCHALLENGE && type != ZACK) {
        // A ZACK is progress only when it confirms data (on_zack).
        b.retry_count = 0;
    }
    return react(b);
}

// How much may be unsent for the next subpacket to be queued, from the unsent
// count the byte layer saw last; -1 before the file has a rate.
[[nodiscard]] std::int64_t unsent_limit(const XferControlBlock& b) {
    const std::int32_t ticks = link::timer_elapsed(b, link::FILE_TIMER);
    if (ticks < 1) return -1;
    const std::int64_t unsent = link::xfer_unsent_seen(b);
    const std::int64_t moved = static_cast<std::int64_t>(b.byte_count) - b.start_offset - unsent;
    const std::int64_t per_tick = moved > 0 ? moved / ticks : 0;
    return std::max(MIN_UNSENT, per_tick * UNSENT_TICKS);
}

// Called when the frame receiver found no header: the byte layer has just
// queried the port's status, after the last subpacket was queued, so the
// unsent count is in link_status already.
[[nodiscard]] bool may_queue_more(const XferControlBlock& b) {
    const std::int64_t limit = unsent_limit(b);
    return limit < 0 || link::xfer_unsent_seen(b) <= limit;
}

// A look for a header costs two data-link calls. Streaming a clean file
// fast, the sender looks once per LOOK_SPACING bytes of data instead of
// after every subpacket: a ZACK or ZRPOS waits that much longer, some tens
// of microseconds at such a rate. Only where what the last look found
// unsent is so far below the limit that LOOK_SPACING more could not reach
// it, which no paced line allows.
constexpr std::int64_t LOOK_SPACING = 4096;

[[nodiscard]] bool may_skip_look(const XferControlBlock& b) {
    if (b.frame_end != ZCRCG || b.error_count != 0 || b.rx_checksum == SUSPECT || !window_open(b)) return false;
    // The last look took in bytes that may begin a header: the next one reads on.
    if (b.rx_index < b.rx_count) return false;
    const std::int64_t after = b.byte_count;
    const std::int64_t before = after - b.block_size;
    if (after / LOOK_SPACING != before / LOOK_SPACING) return false;
    const std::int64_t limit = unsent_limit(b);
    return limit >= 0 && link::xfer_unsent_seen(b) + LOOK_SPACING <= limit;
}

Next restart_from_confirmed(XferControlBlock& b) {
    const auto position = static_cast<std::uint32_t>(b.block_len);
    b.rx_header[0] = ZRPOS;
    b.rx_header[ZP0] = static_cast<std::uint8_t>(position);
    b.rx_header[ZP1] = static_cast<std::uint8_t>(position >> 8);
    b.rx_header[ZP2] = static_cast<std::uint8_t>(position >> 16);
    b.rx_header[ZP3] = static_cast<std::uint8_t>(position >> 24);
    return on_zrpos(b);
}

//  <== any header of the receiver
Next await(XferControlBlock& b) {
    b.state = ZS_AWAIT;
    const std::int32_t result = zm_receive_frame(b);
    switch (result) {
    case ZRF_HEADER:
        return on_header(b);
    case ZRF_WAIT:
        // Streaming: after each subpacket look for a header once, then send
        // the next one. A ZCRCW subpacket waits for its ZACK, ZEOF for ZRINIT.
        if (b.byte_count == 0 || (b.frame_end == ZCRCW && last_sent_type(b) == ZDATA) ||
            last_sent_type(b) == ZEOF || !may_queue_more(b)) {
            return Next::END_STEP;
        }
        if (window_open(b)) {
            b.state = ZS_READ;
        } else if (b.frame_end == ZCRCG) {
            // The window shrank under data that asked for no ZACK: one
            // more subpacket asks.
            b.state = ZS_READ;
        } else if (b.rx_checksum == SUSPECT && link::timer_elapsed(b, link::TX_TIMER) >= suspect_ticks(b)) {
            return restart_from_confirmed(b);
        }
        return Next::END_STEP;
    case ZRF_ERROR:
        return receive_failed(b, false);
    case ZRF_BAD:
    case ZRF_OVERLONG:
        return receive_failed(b, true);
    case ZRF_CANCEL:
        return end_transfer(b, XFER_CANCELLED, false);
    default:
        // The frame receiver gives the sender no subpackets; anything else is
        // taken as a damaged frame.
        return receive_failed(b, true);
    }
}

void begin(XferControlBlock& b) {
    link::xfer_purge(b, link::PURGE_BOTH);
    b.flags = (b.flags & XF_OPTIONS) | XF_ZM_SENDER;
    if (b.buffer_size > MAX_SUBPACKET || b.buffer_size < 1) b.buffer_size = MAX_SUBPACKET;
    b.file_handle = -1;
    b.block_size = b.buffer_size;
    b.exit_status = XFER_COMPLETE;
    b.file_outcome = XF_OUTCOME_NONE;
    b.total_errors = 0;
    b.error_count = 0;
    b.error_level = 0;
    b.checksum = 0;
    b.block_len = 0;
    b.file_length = 0;
    b.rx_block_number = NO_LAG;
    b.rx_checksum = 0;
    b.state = ZS_RESET;
}

void reset(XferControlBlock& b) {
    b.retry_count = 0;
    b.recovery_count = 0;
    b.stream_requests = 0;
    b.crc_requests = 0;
    b.block_number = 0;
    b.file_length = 0;
    b.byte_count = 0;
    link::reset_batches(b);
    b.state = ZS_REQUEST;
}

//  ==> the header set up in tx_header (or "OO")
Next send_header_frame(XferControlBlock& b) {
    const std::uint8_t type = last_sent_type(b);
    // Nothing queued before a new start or a repositioning (streamed
    // subpackets above all) may follow it onto the line. What has come in is
    // dropped only where it can be stale: ZRQINIT keeps it (a ZRINIT sent
    // before it, or its answer), and so does a ZFILE sent again after a
    // failure (a ZNAK, or a second ZRINIT that crossed our ZRQINIT): the
    // receiver's answer to the first ZFILE may be waiting behind it.
    if ((b.flags & XF_FRAME_NEW) && b.prefix != OO_TRAILER) {
        switch (type) {
        case ZDATA:
            link::xfer_purge(b, link::PURGE_BOTH);
            break;
        case ZFILE:
            // A ZFILE sent again answers a failure, which retry_count
            // counts. Only our first ZFILE can be queued still: it goes out whole.
            if (b.retry_count == 0) link::xfer_purge(b, link::PURGE_BOTH);
            break;
        case ZRQINIT:
            link::xfer_purge(b, link::PURGE_TX);
            break;
        default:
            break;
        }
    }
    const int sent = zm_send_frame(b);
    if (sent < 0) return end_transfer(b, XFER_LINE_FAILURE, true);
    if (sent > 0) return Next::END_STEP;
    b.flags |= XF_RX_RESTART;
    b.state = b.substate;
    return Next::GO_ON;
}

Next file_info(XferControlBlock& b) {
    b.block_size = b.buffer_size;
    const int length = files::build_file_info(b);
    if (length < 0) return end_transfer(b, XFER_GAVE_UP, true);
    b.frame_end = ZCRCW;
    b.payload_len = length;
    b.state = ZS_START_DATA;
    return Next::GO_ON;
}

Next read_subpacket(XferControlBlock& b) {
    const std::int32_t asked = subpacket_length(b);
    b.block_size = asked;
    const std::int32_t got = dos_read(b.file_handle, b.buffer, static_cast<std::uint32_t>(asked));
    if (got < 0 || got > asked) return give_up(b, XFER_FILE_ERROR);
    const std::int64_t window = windowed(b) ? window_now(b) : 0;
    if (got < asked) {
        b.frame_end = ZCRCE;
    } else if (b.flags & XF_PEER_NO_OVERLAP) {
        b.frame_end = ZCRCW;
    } else if (windowed(b) && asks_for_zack(b, got, window)) {
        b.frame_end = ZCRCQ;
    } else {
        b.frame_end = ZCRCG;
    }
    if (windowed(b)) note_zack_spacing(b, window);
    if (b.error_level > 0) {
        ++b.checksum;
        const std::int64_t grow_after = GROW_AFTER[std::min(b.error_level, MAX_LEVEL)];
        if (static_cast<std::int64_t>(b.checksum) * asked >= grow_after || b.checksum == UINT8_MAX) {
            --b.error_level;
            b.checksum = 0;
        }
    }
    b.block_size = got;
    b.payload_len = got;
    b.state = ZS_START_DATA;
    return Next::GO_ON;
}

void start_data(XferControlBlock& b) {
    b.flags |= XF_FRAME_NEW | XF_FRAME_CRC;
    b.flags &= ~(XF_FRAME_HEX | XF_FRAME_CRC32);
    if (b.flags & XF_CRC32_AGREED) b.flags |= XF_FRAME_CRC32;
    b.prefix_len = 0;
    b.payload = b.buffer;
    b.suffix_len = 0;
    b.state = ZS_SEND_DATA;
}

//  ==> data ZDLE end CRC
Next send_data(XferControlBlock& b) {
    const int sent = zm_send_frame(b);
    if (sent < 0) return end_transfer(b, XFER_LINE_FAILURE, true);
    if (sent > 0) return Next::END_STEP;
    b.state = ZS_AWAIT;
    if (last_sent_type(b) == ZFILE) {
        await_header(b);
        return Next::GO_ON;
    }
    // A header of the receiver's may be half read: its first bytes came
    // before this subpacket, the rest follow it. Starting the search over
    // would lose that ZRPOS and leave both sides waiting, so only the
    // receive timeout starts again, as the receiver is silent while data flow.
    b.flags &= ~XF_RX_SUBPACKET;
    link::start_timer(b, link::RX_TIMER, b.rx_timeout);
    b.byte_count += b.block_size;
    if (b.frame_end == ZCRCQ) send_probe(b);
    if (b.frame_end == ZCRCE) send_header(b, ZEOF, static_cast<std::uint32_t>(b.byte_count), ZS_AWAIT);
    if (may_skip_look(b)) b.state = ZS_READ;
    return Next::GO_ON;
}

Next finish(XferControlBlock& b) {
    b.status = b.exit_status;
    // After the receiver's ZFIN the "OO" is all it reads: one more "O" would
    // reach whatever reads the line next, a shell as a typed "O". A sender
    // that gives up has sent only its header and adds one.
    if (b.prefix != OO_TRAILER) {
        (void)link::xfer_send_now(b, OVER);
    } else {
        (void)link::xfer_flush(b);
    }
    close_file(b);
    return Next::ENDED;
}

[[nodiscard]] Next dispatch(XferControlBlock& b) {
    switch (b.state) {
    case ZS_BEGIN:       begin(b); return Next::GO_ON;
    case ZS_RESET:       reset(b); return Next::GO_ON;
    //  ==> ZRQINIT
    case ZS_REQUEST:     send_header(b, ZRQINIT, 0, ZS_AWAIT); return Next::GO_ON;
    case ZS_SEND_HEADER: return send_header_frame(b);
    //  <== ZRINIT | ZRPOS | ZACK | ...
    case ZS_AWAIT:       return await(b);
    case ZS_REDISPATCH:  b.state = ZS_AWAIT; return on_header(b);
    //  ==> ZFILE's subpacket: the file information block
    case ZS_FILE_INFO:   return file_info(b);
    //  ==> ZDATA byte_count
    case ZS_ZDATA:       send_header(b, ZDATA, static_cast<std::uint32_t>(b.byte_count), ZS_READ); return Next::GO_ON;
    case ZS_READ:        return read_subpacket(b);
    case ZS_START_DATA:  start_data(b); return Next::GO_ON;
    case ZS_SEND_DATA:   return send_data(b);
    //  ==> "O" after giving up
    case ZS_FINISH:      return finish(b);
    case 42:
    case 47:             return Next::END_STEP;
    default:             return end_transfer(b, XFER_GAVE_UP, true);
    }
}

}  // namespace

void zmodem_sendfiles(XferControlBlock& b) {
    run_step(b, dispatch);
}

std::int32_t line_ticks_ahead(const XferControlBlock& b, std::int64_t queued) {
    if (!file_open(b) || (last_sent_type(b) != ZDATA && last_sent_type(b) != ZEOF)) return 0;
    const std::int64_t confirmed = static_cast<std::int64_t>(b.block_len) - b.start_offset;
    if (confirmed <= 0) return 0;
    // The receiver may hold more than it confirmed, up to the next ZCRCQ:
    // one ends the subpacket that passes a multiple of the spacing, which is
    // at most the widest the file was sent under. The file's ticks are whole
    // ones: the fastest rate they allow.
    const std::int64_t unknown = widest_zack_spacing(b) + subpacket_length(b);
    const std::int64_t ticks = std::max(1, link::timer_elapsed(b, link::FILE_TIMER) - 1);
    const std::int64_t rate = std::max<std::int64_t>(1, (confirmed + unknown) / ticks);
    const std::int64_t on_line = unconfirmed(b) - queued - unknown;
    return on_line > 0 ? static_cast<std::int32_t>(std::min<std::int64_t>(on_line / rate, INT32_MAX)) : 0;
}

}  // namespace rurida::zmodem
