// The block sender: puts files on the line with the XMODEM family and
// YMODEM, one action per call, all state in the control block.
#include "xmodem/block_sender.h"

#include <cstdint>
#include <cstring>

#include "files/file_info.h"
#include "files/selection.h"
#include "link/byte_layer.h"
#include "link/port.h"
#include "xmodem/block_protocol.h"
#include "xmodem/crc16.h"

namespace rurida::xmodem {
namespace {

using link::BYTE_DONE;
using link::BYTE_FAILED;
using link::BYTE_LATER;

constexpr std::uint32_t OPEN_READ_SHARED = 0x20;

void enter(XferControlBlock& b, TxState state) { b.state = state; }
void enter(XferControlBlock& b, TxState state, TxSubstate substate) {
    b.state = state;
    b.substate = substate;
}

void restart_reply_timer(XferControlBlock& b) { link::start_timer(b, link::RX_TIMER, b.rx_timeout); }
void restart_transmit_timer(XferControlBlock& b) {
    link::start_timer(b, link::TX_TIMER, b.tx_timeout);
}

void cancel_with(XferControlBlock& b, std::int32_t status) {
    cancel(b);
    b.status = status;
    close_file(b);
}

void go_on(XferControlBlock& b);

// --- states 40 and 41 -------------------------------------------------------------

[[nodiscard]] bool start_character(std::uint8_t byte) {
    return byte == NAK || byte == START_CRC || byte == START_STREAM;
}

void begin_transfer(XferControlBlock& b) {
    clear_transfer(b);
    // A receiver that started first has already asked: its start character
    // stays, or it would ask again only after its own timeout.
    link::xfer_purge(b, link::PURGE_TX);
    link::xfer_purge_rx_keeping_last(b, start_character);
    enter(b, TX_FILE);
}

void begin_file(XferControlBlock& b) {
    enter(b, TX_AWAIT_REQUEST);
    // Only the transmit batch is forgotten: the receiver's start character
    // for this file often arrives in the same read as its ACK of the last
    // EOT, and dropping it would stall the batch for a whole timeout.
    b.tx_limit = 0;
    b.tx_count = 0;
    clear_file_counts(b);
    restart_reply_timer(b);
}

// --- state 42: the start character, then the file ---------------------------------

// The next file of the pattern, opened; false when it was found and cannot be
// sent (two CAN, status 2). An exhausted search leaves file_name empty.
[[nodiscard]] bool open_next_file(XferControlBlock& b) {
    int found = -1;
    b.file_outcome = XF_OUTCOME_NONE;
    if (!flag(b, XF_SEARCH_STARTED)) {
        b.flags |= XF_SEARCH_STARTED;
        found = files::select_file(files::SELECT_FIRST, b.file_name, b.search);
    } else {
        found = files::select_file(files::SELECT_NEXT, b.file_name, b.search);
    }
    if (found != 0) {
        b.file_name[0] = '\0';
        return true;
    }
    const std::int32_t handle = dos_open(b.file_name, OPEN_READ_SHARED);
    if (handle < 0) {
        cancel_with(b, XFER_FILE_ERROR);
        return false;
    }
    b.file_handle = handle;
    // Positions and lengths on the line are signed 32-bit numbers.
    if (!files::size_describable(handle)) {
        cancel_with(b, XFER_FILE_ERROR);
        return false;
    }
    link::start_timer(b, link::FILE_TIMER, 1);
    return true;
}

void await_request(XferControlBlock& b, std::int32_t protocol) {
    b.status = XFER_LINE_FAILURE;
    std::uint8_t byte = 0;
    const int got = get_arrived_byte(link::xfer_get_byte, b, byte);
    if (got == BYTE_LATER) {
        link::keep_running(b);
        return;
    }
    const bool request = got == BYTE_DONE && start_character(byte);
    if (!request) {
        if (b.retry_count++ >= b.retry_limit) return;
        if (got == BYTE_DONE) {
            // Noise is dropped, but not a start character that came after it.
            link::xfer_purge(b, link::PURGE_TX);
            link::xfer_purge_rx_keeping_last(b, start_character);
        } else {
            restart_reply_timer(b);
        }
        link::keep_running(b);
        return;
    }
    // The start character decides check and streaming for this file.
    b.flags &= ~(XF_CHECKSUM | XF_STREAMING);
    if (byte == NAK) b.flags |= XF_CHECKSUM;
    if (byte == START_STREAM) b.flags |= XF_STREAMING;

    enter(b, TX_READ);
    b.block_size = sender_block_size(protocol);
    if (sender_batch(protocol)) {
        enter(b, TX_HEADER_BLOCK);
        b.flags |= XF_BATCH | XF_HEADER_REPLY;
    }
    if (!open_next_file(b)) return;
    restart_transmit_timer(b);
    link::keep_running(b);
    go_on(b);
}

// --- state 44: the header block ----------------------------------------------------

void build_header_block(XferControlBlock& b) {
    enter(b, TX_BLOCK_HEAD, TX_START_BYTE);
    std::memset(b.buffer, 0, static_cast<std::size_t>(b.block_size));
    // With no file left the cleared block is the empty header that ends the batch.
    if (b.file_name[0] != '\0') (void)files::build_file_info(b);
    link::keep_running(b);
}

// --- state 46: the next block of the file ------------------------------------------

void read_next_block(XferControlBlock& b) {
    // A single-file transfer whose pattern matched nothing has no file to read.
    if (b.file_handle == -1) {
        b.status = XFER_FILE_ERROR;
        return;
    }
    const std::int32_t size = b.block_size;
    const std::int32_t got = dos_read(b.file_handle, b.buffer, static_cast<std::uint32_t>(size));
    if (got < 0 || got > size) {
        b.status = XFER_FILE_ERROR;
        close_file(b);
        return;
    }
    if (got == 0) {
        enter(b, TX_EOT);
        link::keep_running(b);
        return;
    }
    if (got < size) std::memset(b.buffer + got, 0, static_cast<std::size_t>(size - got));
    ++b.block_number;
    b.byte_count += got;
    enter(b, TX_BLOCK_HEAD, TX_START_BYTE);
    link::keep_running(b);
}

void send_eot(XferControlBlock& b);

// --- states 45 and 43: the block ---------------------------------------------------
//  ==> SOH|STX  n  ~n  data  check
//
// A step stores as much of the block as the port's free room takes into one
// run and writes it at once: with room for it, the whole block in one step.
// The positions (substate in the head, block_len in the body) say where the
// next step goes on, exactly as if each byte had been put on its own.

// Stores the head bytes still due; false when the run filled first.
[[nodiscard]] bool store_block_head(XferControlBlock& b, link::TxRun& run) {
    while (b.state == TX_BLOCK_HEAD) {
        std::uint8_t byte = 0;
        switch (b.substate) {
        case TX_START_BYTE:
            byte = b.block_size == SHORT_BLOCK ? SOH : STX;
            break;
        case TX_NUMBER_BYTE:
            byte = static_cast<std::uint8_t>(b.block_number);
            break;
        default:
            byte = static_cast<std::uint8_t>(0xFF - static_cast<std::uint8_t>(b.block_number));
            break;
        }
        if (!run.put(byte)) return false;
        if (b.substate == TX_START_BYTE) {
            clear_block_check(b);
            b.substate = TX_NUMBER_BYTE;
        } else if (b.substate == TX_NUMBER_BYTE) {
            b.substate = TX_COMPLEMENT_BYTE;
        } else {
            enter(b, TX_BODY);
        }
    }
    return true;
}

// Stores data and check bytes still due; true when the check is out.
[[nodiscard]] bool store_block_body(XferControlBlock& b, link::TxRun& run, bool checksum_mode) {
    if (b.block_len < b.block_size) {
        const std::uint32_t left = static_cast<std::uint32_t>(b.block_size - b.block_len);
        const std::uint32_t n = run.room() < left ? run.room() : left;
        if (n == 0) return false;
        const std::uint8_t* data = b.buffer + b.block_len;
        std::memcpy(run.end(), data, n);
        run.stored(n);
        check_run(checksum_mode, b.checksum, b.crc16, data, n);
        b.block_len += static_cast<std::int32_t>(n);
        if (b.block_len < b.block_size) return false;
        // Two zero bytes more finish the CRC, once per block.
        if (!checksum_mode) b.crc16 = crc16_update(crc16_update(b.crc16, 0), 0);
    }
    if (checksum_mode) return run.put(b.checksum);
    // High byte first; block_len counts it.
    if (b.block_len == b.block_size) {
        if (!run.put(static_cast<std::uint8_t>(b.crc16 >> 8))) return false;
        b.substate = TX_AFTER_BLOCK;
        ++b.block_len;
    }
    return run.put(static_cast<std::uint8_t>(b.crc16));
}

void queue_block(XferControlBlock& b) {
    b.status = XFER_LINE_FAILURE;
    const bool checksum_mode = flag(b, XF_CHECKSUM);
    const std::int32_t check_bytes = checksum_mode ? 1 : 2;
    const bool head_known = b.substate >= TX_START_BYTE && b.substate <= TX_COMPLEMENT_BYTE;
    if ((b.state == TX_BLOCK_HEAD && !head_known) ||
        (b.state == TX_BODY &&
         (b.block_len < 0 || b.block_len >= b.block_size + check_bytes || b.block_size > b.buffer_size))) {
        give_up(b);
        return;
    }
    link::TxRun run;
    const int opened = run.open(b);
    if (opened == BYTE_FAILED) {
        close_file(b);
        return;
    }
    if (opened == BYTE_LATER) {
        link::keep_running(b);
        return;
    }
    bool done = store_block_head(b, run);
    const std::uint32_t head_stored = run.used();
    if (done) done = store_block_body(b, run, checksum_mode);
    const bool body_stored = run.used() > head_stored;
    if (run.commit(b) != BYTE_DONE) {
        close_file(b);
        return;
    }
    if (body_stored) restart_transmit_timer(b);
    if (done) {
        b.substate = TX_AFTER_BLOCK;
        restart_reply_timer(b);
        enter(b, TX_AWAIT_REPLY);
    }
    link::keep_running(b);
}

// What follows an answer goes out in the step that heard it: the first
// block (or header block) after the start character, the next block after
// an ACK, the same one again after a NAK, EOT. The receiver waits for it,
// and a step later would add a turn of the caller's loop.
void go_on(XferControlBlock& b) {
    if (b.state == TX_HEADER_BLOCK) build_header_block(b);
    if (b.state == TX_READ) read_next_block(b);
    if (b.status != XFER_RUNNING) return;
    if (b.state == TX_BLOCK_HEAD) {
        queue_block(b);
    } else if (b.state == TX_EOT) {
        send_eot(b);
    }
}

// --- state 47: the receiver's reply ---------------------------------------------------
//  <== ACK | NAK | "C" | "G"

// The receiver asks for the last block or EOT again (NAK), or did not answer.
// Silences since the last acknowledgement are counted in retry_count, NAKs in
// recovery_count: a receiver that still answers keeps the line going for as
// many errors as its own budget allows it to NAK.
void resend(XferControlBlock& b, bool nak) {
    b.flags &= ~XF_TX_CAN_HEARD;
    // Receivers answer the first EOT with NAK to make sure of it: not an error.
    const bool first_eot_nak =
        nak && b.substate == TX_AFTER_EOT && b.retry_count == 0 && b.recovery_count == 0;
    if (!first_eot_nak) ++b.error_count;
    const bool spent = nak ? ++b.recovery_count > error_budget(b.retry_limit)
                           : b.retry_count++ >= b.retry_limit;
    if (spent) {
        // Every file was acknowledged: a receiver that is gone without
        // answering the empty header block has lost nothing.
        if (flag(b, XF_HEADER_REPLY) && b.file_name[0] == '\0') b.status = b.exit_status;
        close_file(b);
        return;
    }
    if (b.substate == TX_AFTER_EOT) {
        enter(b, TX_EOT);
    } else {
        // The buffer still holds the block: same number, same data.
        enter(b, TX_BLOCK_HEAD, TX_START_BYTE);
        restart_reply_timer(b);
    }
    link::keep_running(b);
    go_on(b);
}

// A header block is resent like any other block on NAK or silence; noise
// is passed over until the reply timer runs out.
void header_reply(XferControlBlock& b, int got, std::uint8_t byte) {
    if (got == BYTE_LATER) {
        link::keep_running(b);
        return;
    }
    if (got != BYTE_DONE || byte == NAK) {
        resend(b, got == BYTE_DONE);
        return;
    }
    // The empty header block ends the batch once the receiver has it.
    if (b.file_name[0] == '\0') {
        if (byte == ACK) {
            b.status = b.exit_status;
            return;
        }
        link::keep_running(b);
        return;
    }
    if (byte == CAN) {
        cancel_with(b, XFER_GAVE_UP);
        return;
    }
    if (flag(b, XF_STREAMING)) {
        // A streaming receiver answers "G" alone.
        if (byte == ACK) {
            cancel_with(b, XFER_GAVE_UP);
            return;
        }
        if (byte != START_STREAM) {
            link::keep_running(b);
            return;
        }
    } else if (byte != START_CRC) {
        // ACK before "C", or noise.
        link::keep_running(b);
        return;
    }
    b.flags &= ~XF_HEADER_REPLY;
    enter(b, TX_READ);
    link::keep_running(b);
    go_on(b);
}

void accepted(XferControlBlock& b, std::int32_t protocol) {
    b.retry_count = 0;
    b.recovery_count = 0;
    b.flags &= ~XF_TX_CAN_HEARD;
    if (b.substate == TX_AFTER_EOT) {
        // A file that shrank while it was sent ended before the length its
        // header block (or the search) found: not delivered.
        if (b.byte_count < std::int64_t{b.search.found_size}) {
            b.file_outcome = XF_OUTCOME_SHORT;
            b.exit_status = XFER_FILE_ERROR;
        } else {
            b.file_outcome = XF_OUTCOME_DONE;
        }
        restart_reply_timer(b);
        if (!sender_batch(protocol)) {
            b.status = b.exit_status;
            return;
        }
        enter(b, TX_FILE);
        link::keep_running(b);
        return;
    }
    enter(b, TX_READ);
    link::keep_running(b);
    go_on(b);
}

void await_reply(XferControlBlock& b, std::int32_t protocol) {
    b.status = XFER_LINE_FAILURE;
    std::uint8_t byte = 0;
    const int got = get_arrived_byte(link::xfer_get_byte, b, byte);
    if (flag(b, XF_BATCH) && flag(b, XF_HEADER_REPLY)) {
        header_reply(b, got, byte);
        return;
    }
    const bool streaming = flag(b, XF_STREAMING);
    const bool have = got == BYTE_DONE;
    // A streaming sender cannot go back to a block; EOT it can send again.
    if (streaming && have && byte == NAK && b.substate == TX_AFTER_BLOCK) {
        cancel_with(b, XFER_GAVE_UP);
        return;
    }
    // A streaming receiver acknowledges nothing until EOT.
    if ((streaming && b.substate == TX_AFTER_BLOCK) || (have && byte == ACK)) {
        accepted(b, protocol);
        return;
    }
    if (got == BYTE_FAILED || (have && byte == NAK)) {
        resend(b, have);
        return;
    }
    // Two CAN in a row are the receiver's cancel; one alone is noise.
    if (have && byte == CAN && flag(b, XF_TX_CAN_HEARD)) {
        b.status = XFER_CANCELLED;
        close_file(b);
        return;
    }
    if (have) b.flags = byte == CAN ? b.flags | XF_TX_CAN_HEARD : b.flags & ~XF_TX_CAN_HEARD;
    // Nothing yet, or a byte that is neither ACK nor NAK.
    link::keep_running(b);
}

// --- state 48: EOT ---------------------------------------------------------------------
//  ==> EOT

void send_eot(XferControlBlock& b) {
    const int sent = send_control(b, EOT);
    if (b.file_handle != -1) {
        b.total_errors += b.error_count;
        b.error_count = 0;
        b.flags |= XF_FILE_DONE;
        close_file(b);
    }
    // Not sent: status still says 4 and the next call tries again.
    if (sent != BYTE_DONE) return;
    restart_reply_timer(b);
    enter(b, TX_AWAIT_REPLY, TX_AFTER_EOT);
    link::keep_running(b);
}

}  // namespace

void xmodem_sendfiles(std::int32_t protocol, XferControlBlock& b) {
    // Other numbers give neither a block size nor a start byte: refuse them
    // before anything goes on the line.
    if (!sender_protocol_known(protocol)) {
        give_up(b);
        return;
    }
    switch (b.state) {
    case TX_BEGIN:
        begin_transfer(b);
        [[fallthrough]];
    case TX_FILE:
        begin_file(b);
        [[fallthrough]];
    //  <== NAK | "C" | "G"
    case TX_AWAIT_REQUEST:
        await_request(b, protocol);
        break;
    case TX_HEADER_BLOCK:
        build_header_block(b);
        break;
    //  ==> SOH|STX  n  ~n
    case TX_BLOCK_HEAD:
    //  ==> data  check
    case TX_BODY:
        queue_block(b);
        break;
    case TX_READ:
        read_next_block(b);
        break;
    //  <== ACK | NAK | "C" | "G"
    case TX_AWAIT_REPLY:
        await_reply(b, protocol);
        break;
    //  ==> EOT
    case TX_EOT:
        send_eot(b);
        break;
    default:
        give_up(b);
        break;
    }
}

}  // namespace rurida::xmodem
