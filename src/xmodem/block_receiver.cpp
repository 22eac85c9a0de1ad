// The block receiver: takes files off the line with the XMODEM family and
// YMODEM, one bounded step per call, all state in the control block.
#include "xmodem/block_receiver.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "files/file_info.h"
#include "files/path.h"
#include "files/selection.h"
#include "link/byte_layer.h"
#include "link/port.h"
#include "xmodem/block_protocol.h"
#include "xmodem/crc16.h"

namespace rurida::xmodem {
namespace {

using link::BYTE_DONE;
using link::BYTE_LATER;

void enter(XferControlBlock& b, RxState state) { b.state = state; }
void enter(XferControlBlock& b, RxState state, RxSubstate substate) {
    b.state = state;
    b.substate = substate;
}

void restart_rx_timer(XferControlBlock& b) { link::start_timer(b, link::RX_TIMER, b.rx_timeout); }

void enter_drain(XferControlBlock& b);
void accept_block(XferControlBlock& b);

// The transfer ends with status 2 once the sender has stopped (state 6).
void file_error(XferControlBlock& b) {
    b.exit_status = XFER_FILE_ERROR;
    link::xfer_purge(b, link::PURGE_BOTH);
    cancel(b);
    close_file(b);
    enter_drain(b);
}

// A file the receiver will not store: the block protocols cannot skip a
// file, so the batch ends here.
void refuse(XferControlBlock& b) {
    b.file_outcome = XF_OUTCOME_REFUSED;
    file_error(b);
}

// The expected block, block 0 while no data block has arrived, or a repeat
// of the block accepted last.
[[nodiscard]] bool in_sequence(const XferControlBlock& b) {
    const auto expected = static_cast<std::uint8_t>(b.block_number);
    if (b.rx_block_number == expected) return true;
    return b.block_number >= 1 && b.rx_block_number == static_cast<std::uint8_t>(b.block_number - 1);
}

// After an error the receiver discards input until the line has been quiet
// for a second (half the receive timeout when that is shorter), then asks
// for the block again. A NAK sent while bytes still arrive crosses the rest
// of a block the sender is repeating, and a data byte of it is then read
// where a block must begin (0x04 as EOT, 0x18 as CAN). Waiting out the whole
// rx_timeout instead locks the two sides in step: the sender's own timeout
// resends the block just before the discarding ends, the tail of that resend
// arrives as noise and starts the next recovery.
constexpr std::int32_t QUIET_TICKS = 18;
// A block that arrived to its last check byte and failed its check or its
// sequence is different: its sender stopped after the check to wait for the
// answer, so once two ticks pass without a byte, nothing of that block is
// still on its way. Any byte that does arrive brings back the long quiet.
constexpr std::int32_t BLOCK_QUIET_TICKS = 2;

// Slot 1 times the quiet line while recovering; the receiver sends nothing then.
void restart_quiet_timer(XferControlBlock& b, std::int32_t quiet = QUIET_TICKS) {
    link::start_timer(b, link::TX_TIMER, std::max(1, std::min(quiet, b.rx_timeout / 2)));
}

// `cost`: 1 for a damaged or unexpected byte, SILENCE_COST after a timeout.
void enter_recovery(XferControlBlock& b, std::int32_t cost = 1, std::int32_t quiet = QUIET_TICKS) {
    b.recovery_count += cost;
    enter(b, RX_RECOVER);
    restart_rx_timer(b);
    restart_quiet_timer(b, quiet);
    link::keep_running(b);
}

// A sender that cancels while a block is on its way puts its CANs inside
// the block, where they are data. Two of them as the last bytes of a block
// that then stops, or a whole bad block whose last check byte is a CAN with
// only CANs after it, is that cancel; so is a block number and complement
// that are CANs, or a complement that is one with CANs after it.
[[nodiscard]] bool cut_by_cancel(const XferControlBlock& b) {
    std::uint8_t last = 0, before = 0;
    const std::int32_t len = b.block_len;
    switch (b.substate) {
    case RX_DATA:
        if (len <= 0 || len > b.buffer_size) return false;
        last = b.buffer[len - 1];
        before = len >= 2 ? b.buffer[len - 2] : b.rx_block_complement;
        break;
    case RX_CHECK_FIRST:
        if (len < 2 || len > b.buffer_size) return false;
        last = b.buffer[len - 1];
        before = b.buffer[len - 2];
        break;
    case RX_CHECK_SECOND:
        if (len < 1 || len > b.buffer_size) return false;
        last = b.checksum;
        before = b.buffer[len - 1];
        break;
    default:
        return false;
    }
    return last == CAN && before == CAN;
}

[[nodiscard]] bool cancel_follows(const XferControlBlock& b, std::uint8_t last) {
    const std::uint32_t held = link::rx_batch_held(b);
    if (last != CAN || held == 0) return false;
    const std::uint8_t* next = link::rx_batch_next(b);
    for (std::uint32_t i = 0; i < held; ++i) {
        if (next[i] != CAN) return false;
    }
    return true;
}

void cancelled_by_sender(XferControlBlock& b) {
    close_file(b);
    b.status = XFER_CANCELLED;
}

// The whole block is in, check bytes included, and it cannot be taken.
void reject_whole_block(XferControlBlock& b) {
    if (cancel_follows(b, b.checksum)) {
        cancelled_by_sender(b);
        return;
    }
    enter_recovery(b, 1, BLOCK_QUIET_TICKS);
}

// --- state 0 and 1 ---------------------------------------------------------------

void begin_transfer(XferControlBlock& b) {
    clear_transfer(b);
    link::xfer_purge(b, link::PURGE_BOTH);
    enter(b, RX_FILE);
}

void begin_file(XferControlBlock& b, std::int32_t protocol) {
    link::reset_batches(b);
    clear_file_counts(b);
    b.file_length = 0;
    // A header block without a date must not inherit the previous file's.
    b.file_date = 0;
    b.file_time = 0;
    b.total_errors += b.error_count;
    b.error_count = 0;
    if (receiver_streams(protocol)) b.flags |= XF_STREAMING;
    enter(b, RX_REQUEST);
}

// --- state 2: "G", then "C", then NAK, each up to retry_limit times -------------

[[nodiscard]] bool request_start(XferControlBlock& b, std::int32_t protocol) {
    b.status = XFER_LINE_FAILURE;
    std::uint8_t request = 0;
    std::int32_t* sent = nullptr;
    if (flag(b, XF_STREAMING) && b.stream_requests < b.retry_limit) {
        request = START_STREAM;
        b.flags &= ~XF_CHECKSUM;
        sent = &b.stream_requests;
    } else if (b.crc_requests < b.retry_limit && !receiver_checksum_only(protocol)) {
        request = START_CRC;
        b.flags &= ~(XF_STREAMING | XF_CHECKSUM);
        sent = &b.crc_requests;
    } else if (b.retry_count < b.retry_limit) {
        request = NAK;
        b.flags |= XF_CHECKSUM;
        sent = &b.retry_count;
    } else {
        return false;
    }
    if (send_control(b, request) != BYTE_DONE) return false;
    ++*sent;
    restart_rx_timer(b);
    enter(b, RX_READ, RX_AWAIT_START);
    return true;
}

// --- end of a file: EOT where a block start was expected ------------------------

// The EOT that ends a file is believed only when it comes twice: the first
// is answered by NAK, which every sender answers with EOT again. A single
// 0x04 is too easily a data byte of a block whose start was lost.
void end_of_file(XferControlBlock& b) {
    if (b.substate != RX_EOT_AGAIN) {
        if (send_control(b, NAK) != BYTE_DONE) {
            b.status = XFER_LINE_FAILURE;
            return;
        }
        b.substate = RX_EOT_AGAIN;
        restart_rx_timer(b);
        link::keep_running(b);
        return;
    }
    if (b.file_handle != -1) {
        // The last data reach the disk at the close: a file that could not
        // be completed is a file error, not a file received.
        if (zelkxfer_gclose(&b) != 0) {
            file_error(b);
            return;
        }
        b.flags |= XF_FILE_DONE;
        // A sender that ends a file before its announced length has not
        // delivered it: the part received stays as it is, the batch goes on.
        if (b.file_length > 0 && b.byte_count < b.file_length) {
            b.file_outcome = XF_OUTCOME_SHORT;
            b.exit_status = XFER_FILE_ERROR;
        } else {
            b.file_outcome = XF_OUTCOME_DONE;
        }
    }
    if (send_control(b, ACK) != BYTE_DONE) {
        b.status = XFER_LINE_FAILURE;
        return;
    }
    if (flag(b, XF_BATCH)) {
        b.flags &= ~XF_BLOCK_STARTED;
        enter(b, RX_FILE);
        link::keep_running(b);
        return;
    }
    b.status = b.exit_status;
}

// A block whose check and number are good. Block 0 before the first data
// block is a header block in either check mode, so a batch received with the
// checksum keeps its names and lengths too.
void examine_block(XferControlBlock& b) {
    if (b.rx_block_number == 0 && b.buffer[0] == 0 && flag(b, XF_BATCH) && b.block_number == 0) {
        // The empty header block: no further file, every file is closed. Senders
        // do not wait for this ACK and may hang up at once, so a failed send
        // does not turn the finished batch into a failure.
        (void)send_control(b, ACK);
        b.status = b.exit_status;
        return;
    }
    // A header block repeated after its file was created (our ACK was lost)
    // keeps the name the file was created under.
    if (b.block_number == 0 && b.file_handle == -1) {
        b.file_outcome = XF_OUTCOME_NONE;
        b.flags &= ~XF_NAME_CUT;
        if (files::parse_file_info(b) != 0) {
            refuse(b);
            b.link_error = 0;
            return;
        }
    }
    // The answer goes out in the step that took the block's last byte: the
    // sender waits for it, and a step later would add the caller's turn.
    enter(b, RX_ACCEPT);
    accept_block(b);
}

// --- state 3: the bytes of a block -----------------------------------------------
//  <== SOH|STX  n  ~n  data  check

// One byte at the block start. Returns with the step's outcome set.
void block_start(XferControlBlock& b, std::uint8_t byte) {
    switch (byte) {
    case SOH:
    case STX:
        b.block_size = byte == SOH ? SHORT_BLOCK : LONG_BLOCK;
        b.flags |= XF_BLOCK_STARTED;
        b.substate = RX_BLOCK_NUMBER;
        restart_rx_timer(b);
        link::keep_running(b);
        return;
    case EOT:
        end_of_file(b);
        return;
    case CAN:
        // A cancel is two CAN in a row; one alone may be a data byte.
        b.substate = RX_SECOND_CAN;
        restart_rx_timer(b);
        link::keep_running(b);
        return;
    default:
        enter_recovery(b);
        return;
    }
}

// The data bytes held in the receive batch after the one just taken, in one
// go: stored and checked exactly as one at a time, never past the block.
void take_data_run(XferControlBlock& b) {
    const std::uint32_t left = static_cast<std::uint32_t>(b.block_size - b.block_len);
    const std::uint32_t held = link::rx_batch_held(b);
    const std::uint32_t n = held < left ? held : left;
    if (n == 0) return;
    std::uint8_t* into = b.buffer + b.block_len;
    std::memcpy(into, link::rx_batch_next(b), n);
    link::rx_batch_taken(b, n);
    check_run(flag(b, XF_CHECKSUM), b.rx_checksum, b.crc16, into, n);
    b.block_len += static_cast<std::int32_t>(n);
}

void read_block(XferControlBlock& b) {
    for (;;) {
        b.status = XFER_LINE_FAILURE;
        std::uint8_t byte = 0;
        const int got = get_arrived_byte(link::xfer_get_streamed_byte, b, byte);
        if (got == BYTE_LATER) {
            link::keep_running(b);
            return;
        }
        if (got != BYTE_DONE) {
            // Silence before any block of this file asks with the next start
            // character; a lone CAN followed by silence was noise.
            if (cut_by_cancel(b)) {
                cancelled_by_sender(b);
            } else if (flag(b, XF_BLOCK_STARTED) || b.substate == RX_SECOND_CAN) {
                enter_recovery(b, SILENCE_COST);
            } else {
                enter(b, RX_REQUEST);
                link::keep_running(b);
            }
            return;
        }
        switch (b.substate) {
        case RX_AWAIT_START:
        case RX_EOT_AGAIN:
            block_start(b, byte);
            // A block start goes straight on with the block's bytes: a step
            // takes a whole block when it is there.
            if (b.status == XFER_RUNNING && b.state == RX_READ && b.substate == RX_BLOCK_NUMBER) break;
            return;
        case RX_SECOND_CAN:
            if (byte != CAN) {
                enter_recovery(b);
                return;
            }
            cancelled_by_sender(b);
            return;
        case RX_BLOCK_NUMBER:
            b.rx_block_number = byte;
            b.substate = RX_BLOCK_COMPLEMENT;
            restart_rx_timer(b);
            break;
        case RX_BLOCK_COMPLEMENT:
            b.rx_block_complement = byte;
            if (byte != static_cast<std::uint8_t>(0xFF - b.rx_block_number)) {
                if ((b.rx_block_number == CAN && byte == CAN) || cancel_follows(b, byte)) {
                    cancelled_by_sender(b);
                } else {
                    enter_recovery(b);
                }
                return;
            }
            if (b.rx_block_number == 0 && b.block_number == 0) {
                b.flags |= XF_BATCH;
            } else if (b.rx_block_number == 1 && b.block_number == 0) {
                b.block_number = 1;
            }
            clear_block_check(b);
            b.substate = RX_DATA;
            restart_rx_timer(b);
            break;
        case RX_DATA:
            // block_size comes from the start byte and the buffer holds the larger size.
            if (b.block_len < 0 || b.block_len >= b.block_size || b.block_size > b.buffer_size) {
                give_up(b);
                return;
            }
            if (flag(b, XF_CHECKSUM)) {
                b.rx_checksum = static_cast<std::uint8_t>(b.rx_checksum + byte);
            } else {
                b.crc16 = crc16_update(b.crc16, byte);
            }
            b.buffer[b.block_len++] = byte;
            take_data_run(b);
            if (b.block_len == b.block_size) b.substate = RX_CHECK_FIRST;
            restart_rx_timer(b);
            break;
        case RX_CHECK_FIRST:
            b.checksum = byte;
            b.crc16 = crc16_update(b.crc16, byte);
            if (flag(b, XF_CHECKSUM)) {
                if (byte != b.rx_checksum || !in_sequence(b)) {
                    reject_whole_block(b);
                } else {
                    examine_block(b);
                }
                return;
            }
            b.substate = RX_CHECK_SECOND;
            break;
        case RX_CHECK_SECOND:
            // Data and both CRC bytes taken in leave 0 when the block is good.
            b.checksum = byte;
            b.crc16 = crc16_update(b.crc16, byte);
            if (b.crc16 != 0 || !in_sequence(b)) {
                reject_whole_block(b);
            } else {
                examine_block(b);
            }
            return;
        default:
            give_up(b);
            return;
        }
    }
}

// --- state 4: acknowledge, create the file, write the block -----------------------
//  ==> ACK  [ "C" | "G" after a header block ]

[[nodiscard]] bool create_file(XferControlBlock& b) {
    // A name that reduces to nothing, "." or ".." can never be a new file here;
    // a name from a header block must also be allowed and, cut, get a free
    // stand-in. A single file keeps the caller's name.
    if (flag(b, XF_BATCH) ? files::place_received_name(b) != 0 : !files::name_part_usable(b.file_name)) {
        refuse(b);
        return false;
    }
    if (files::find_existing(b) == 0) {
        // A stand-in for a name too long to keep never replaces another file.
        if (flag(b, XF_OVERWRITE) && !flag(b, XF_NAME_CUT)) {
            dos_delete(b.file_name);
        } else if (flag(b, XF_NAME_CUT) || !flag(b, XF_RESUME | XF_UNIQUE_NAME) ||
                   files::make_unique_name(b) != 0) {
            refuse(b);
            return false;
        }
    }
    const std::int32_t handle = dos_create(b.file_name, 0);
    if (handle < 0) {
        refuse(b);
        return false;
    }
    b.file_handle = handle;
    link::start_timer(b, link::FILE_TIMER, 1);
    return true;
}

// Bytes of the current block that belong to the file: all of them unless a
// header block announced a length, which is never exceeded.
[[nodiscard]] std::int64_t length_to_write(const XferControlBlock& b) {
    const std::int64_t size = b.block_size;
    if (b.file_length == 0 || b.byte_count + size <= b.file_length) return size;
    const std::int64_t rest = std::int64_t{b.file_length} - b.byte_count;
    return rest < 0 ? 0 : rest;
}

void accept_block(XferControlBlock& b) {
    b.recovery_count = 0;
    b.status = XFER_LINE_FAILURE;
    const bool streaming = flag(b, XF_STREAMING);
    if (!streaming && send_control(b, ACK) != BYTE_DONE) {
        close_file(b);
        return;
    }
    const bool header = b.rx_block_number == 0 && b.block_number == 0;
    if (header && send_control(b, streaming ? START_STREAM : START_CRC) != BYTE_DONE) {
        close_file(b);
        return;
    }
    if (b.file_handle == -1 && !create_file(b)) return;
    if (!header && b.rx_block_number == static_cast<std::uint8_t>(b.block_number)) {
        const std::int64_t length = length_to_write(b);
        // byte_count is a signed 32-bit position; a file cannot grow past it.
        if (b.byte_count + length > std::numeric_limits<std::int32_t>::max()) {
            file_error(b);
            return;
        }
        b.byte_count += static_cast<std::int32_t>(length);
        if (length > 0 &&
            dos_write(b.file_handle, b.buffer, static_cast<std::uint32_t>(length)) != length) {
            file_error(b);
            return;
        }
        ++b.block_number;
    }
    b.retry_count = 0;
    enter(b, RX_READ, RX_AWAIT_START);
    restart_rx_timer(b);
    link::keep_running(b);
}

// --- state 5: error recovery ------------------------------------------------------
//  (discard until the line is quiet)  ==> NAK

void recover(XferControlBlock& b) {
    // A streaming sender cannot resend: any error ends the transfer.
    if (flag(b, XF_STREAMING) || b.recovery_count > error_budget(b.retry_limit)) {
        (void)link::xfer_send_now(b, NAK);
        cancel(b);
        b.status = XFER_GAVE_UP;
        close_file(b);
        return;
    }
    const bool arrived = link::input_waiting(b);
    link::xfer_purge(b, link::PURGE_BOTH);
    if (arrived) restart_quiet_timer(b);
    if (link::timer_running(b, link::TX_TIMER)) {
        // A whole receive timeout without a quiet moment costs as much as
        // silence, so a line that never quiets ends at the limit.
        if (!link::timer_running(b, link::RX_TIMER)) {
            b.recovery_count += SILENCE_COST;
            ++b.error_count;
            restart_rx_timer(b);
        }
        link::keep_running(b);
        return;
    }
    ++b.error_count;
    b.status = XFER_LINE_FAILURE;
    // The slot goes back to timing the wait for room in the transmit queue.
    link::start_timer(b, link::TX_TIMER, b.tx_timeout);
    // Queued, not sent at once: it goes out with the next read.
    if (link::xfer_put_byte(b, NAK) != BYTE_DONE) return;
    ++b.retry_count;
    enter(b, RX_READ, RX_AWAIT_START);
    restart_rx_timer(b);
    link::keep_running(b);
}

// --- state 6: after a file error --------------------------------------------------
//  <== EOT  ==> CAN CAN

void enter_drain(XferControlBlock& b) {
    enter(b, RX_DRAIN);
    restart_rx_timer(b);
    restart_quiet_timer(b);
    link::keep_running(b);
}

// Classic senders take no cancel in reply to EOT: an answer other than ACK
// costs them one of their EOT attempts, and they throw away what arrived
// meanwhile, so one CAN CAN stops them only after a long timeout per attempt.
// Each EOT gets its own CAN CAN until the line has been quiet for a moment
// (or rx_timeout has passed).
void drain(XferControlBlock& b) {
    std::uint8_t byte = 0;
    int got = BYTE_DONE;
    while ((got = link::xfer_get_byte(b, byte)) == BYTE_DONE) {
        restart_quiet_timer(b);
        if (byte == EOT) cancel(b);
    }
    if (got == BYTE_LATER && link::timer_running(b, link::TX_TIMER) &&
        link::timer_running(b, link::RX_TIMER)) {
        link::keep_running(b);
        return;
    }
    b.status = XFER_FILE_ERROR;
}

}  // namespace

void xmodem_getfiles(std::int32_t protocol, XferControlBlock& b) {
    switch (b.state) {
    case RX_BEGIN:
        begin_transfer(b);
        [[fallthrough]];
    case RX_FILE:
        begin_file(b, protocol);
        [[fallthrough]];
    //  ==> "G" | "C" | NAK
    case RX_REQUEST:
        if (!request_start(b, protocol)) return;
        [[fallthrough]];
    //  <== SOH|STX  n  ~n  data  check   |  EOT  |  CAN
    case RX_READ:
        read_block(b);
        break;
    //  ==> ACK  [ "C" | "G" ]
    case RX_ACCEPT:
        accept_block(b);
        break;
    //  ==> NAK once the line has been quiet for a second
    case RX_RECOVER:
        recover(b);
        break;
    //  <== EOT  ==> CAN CAN, until the sender stops
    case RX_DRAIN:
        drain(b);
        break;
    default:
        give_up(b);
        break;
    }
}

}  // namespace rurida::xmodem
