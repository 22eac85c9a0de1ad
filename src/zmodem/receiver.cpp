// The ZMODEM receiver: a polled state machine over the control block. It
// receives any number of files into the directory named by file_name, places
// each one by the receive options (create, replace, resume a shorter one,
// unique name, or skip), asks for its data from the right position and writes
// the subpackets as they arrive.
//
//   ==> ZRINIT                      <== ZRQINIT | ZFILE + info
//   ==> ZRPOS n | ZSKIP             <== ZDATA n, data ... ZCRCE
//   ==> ZACK (ZCRCQ, ZCRCW)         <== ZEOF end
//   ==> ZRINIT (next file)          <== ZFIN
//   ==> ZFIN                        <== "OO": done
#include "zmodem/receiver.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "files/file_info.h"
#include "files/path.h"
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

// The senders of terminal programs send data subpackets of 8 KiB whatever
// ZRINIT says, and the classic sender goes up to 8 KiB when told to; a
// longer one is refused.
constexpr std::int32_t MAX_SUBPACKET = 8192;
// What a block without a size of its own is taken to hold: every buffer
// handed to the engines holds at least 1024 bytes.
constexpr std::int32_t LEAST_BUFFER = 1024;
constexpr std::uint32_t ZRINIT_CAPABILITIES = zf0_argument(RECEIVER_CAPABILITIES);
constexpr std::uint32_t FREE_SPACE_UNKNOWN = 0x7FFFFFFF;
constexpr std::uint32_t OPEN_WRITE = 0x21;  // write access, others may read
constexpr std::int32_t CREATE_PLAIN = 0;
constexpr std::int32_t SEEK_FROM_START = 0;

// A ZFILE repeated for the open file is answered only when the data it asks
// for have not begun this long after our ZRPOS went out. Mostly the repeat
// crossed our answer (a second ZRINIT of ours made the sender send ZFILE
// again) and the data are already on their way: a second ZRPOS would make
// the sender start over once or twice. Longer than a round trip on any line
// this is meant for, far shorter than a receive timeout.
constexpr std::int32_t REPEAT_ANSWER_TICKS = 9;
// Marks, in `substate`, that a repeated ZFILE is owed that late answer.
constexpr std::int32_t ANSWER_OWED = ZFILE;


[[nodiscard]] bool file_open(const XferControlBlock& b) { return b.file_handle != -1; }

// Every way out closes through zelkxfer_gclose, so a partly received file
// keeps its data and gets the announced date; a later resume continues it.
void close_file(XferControlBlock& b) {
    if (file_open(b)) (void)zelkxfer_gclose(&b);
}

Next end_transfer(XferControlBlock& b, std::int32_t status, bool cancel) {
    close_file(b);
    if (cancel) link::xfer_cancel(b);
    b.status = status;
    return Next::ENDED;
}

// Our ZFIN has answered the sender's with no file open: every file has
// been dealt with, and nothing that comes or fails to come now changes that.
[[nodiscard]] bool session_over(const XferControlBlock& b) {
    return b.tx_header[0] == ZFIN && !file_open(b);
}

// The end after our ZFIN: the batch's own status, and no cancel sequence.
Next finish(XferControlBlock& b) { return end_transfer(b, b.exit_status, false); }

void send_header(XferControlBlock& b, std::uint8_t type, std::uint32_t argument) {
    zm_set_header(type, argument, b);
}

void await_header(XferControlBlock& b) {
    b.flags |= XF_RX_RESTART;
    b.flags &= ~XF_RX_SUBPACKET;
}

void await_subpacket(XferControlBlock& b) {
    // Data after a hex header (a ZSINIT from a sender that escapes every
    // control character sends one) travel as a binary subpacket with CRC-16.
    if (b.rx_format == ZHEX) b.rx_format = ZBIN;
    b.rx_limit = b.buffer_size;
    b.flags |= XF_RX_RESTART | XF_RX_SUBPACKET;
}

void ask_position(XferControlBlock& b) {
    send_header(b, ZRPOS, static_cast<std::uint32_t>(b.byte_count));
}

// A ZDATA or ZEOF at another position that arrives after this very request
// went out was on its way before the sender saw it. Asking again would make
// the sender restart twice, cutting short its own first restart, and the two
// sides could go on like that for as long as the line stays clean.
[[nodiscard]] bool position_asked_last(const XferControlBlock& b) {
    return b.tx_header[0] == ZRPOS &&
           header_argument(b.tx_header) == static_cast<std::uint32_t>(b.byte_count);
}

// One more failure in a row; past the retry limit the receiver gives up.
[[nodiscard]] bool failure_limit_passed(XferControlBlock& b) {
    ++b.retry_count;
    ++b.total_errors;
    ++b.error_count;
    return b.retry_count > b.retry_limit;
}

// A timeout, a damaged frame or an overlong subpacket: ask again for what
// the last header leads to.
Next receive_failed(XferControlBlock& b) {
    // Just after our ZRPOS the sender's stale data are still arriving: a
    // frame damaged among them asks for nothing new. Another ZRPOS at once
    // would make the sender start over twice, and its second ZDATA, arriving
    // behind our position, would count against us again.
    if (file_open(b) && position_asked_last(b) && !(b.flags & XF_RX_SUBPACKET) &&
        link::timer_elapsed(b, link::TX_TIMER) < REPEAT_ANSWER_TICKS) {
        // It may have been the resent ZDATA itself: asked again if no data
        // come by the late answer's time.
        ++b.total_errors;
        b.substate = ANSWER_OWED;
        await_header(b);
        return Next::END_STEP;
    }
    if (failure_limit_passed(b)) return end_transfer(b, XFER_GAVE_UP, true);
    // With a file open only data or its ZEOF can come: ask for them from the
    // file position, whatever header was seen last.
    if (file_open(b)) {
        ask_position(b);
        return Next::GO_ON;
    }
    switch (b.last_header_type) {
    case ZRQINIT:
    case ZFILE:
        b.state = ZR_SEND_ZRINIT;
        break;
    case ZDATA:
        ask_position(b);
        break;
    default:
        send_header(b, ZNAK, 0);
        await_header(b);
        break;
    }
    return Next::GO_ON;
}

// ZSKIP turns the file away and the sender goes on with its next one. The
// step ends with the outcome set, so the application sees it together with
// the name the file was announced under.
Next turn_away(XferControlBlock& b, std::uint8_t outcome) {
    b.file_outcome = outcome;
    send_header(b, ZSKIP, 0);
    return Next::END_STEP;
}

// Passed over on purpose by the receive options: the batch is not failed.
Next skip_file(XferControlBlock& b) { return turn_away(b, XF_OUTCOME_SKIPPED); }

// A file the sender offered was not stored: the batch ends as a file error
// once the rest has arrived.
Next refuse_file(XferControlBlock& b) {
    b.exit_status = XFER_FILE_ERROR;
    return turn_away(b, XF_OUTCOME_REFUSED);
}

Next cannot_create(XferControlBlock& b) {
    link::xfer_purge(b, link::PURGE_BOTH);
    return refuse_file(b);
}

// A file of the name exists and no option writes it: passed over on purpose
// when it is a file the user has (complete or longer, for a resume), not when
// a directory or a device takes the name or a shorter file cannot be
// continued.
[[nodiscard]] bool kept_by_the_options(const XferControlBlock& b, std::int64_t existing) {
    std::uint32_t attributes = 0;
    if (dos_getfileattribute(b.file_name, &attributes) != 0) return false;
    if (attributes & (DOS_ATTR_DIRECTORY | DOS_ATTR_SYSTEM)) return false;
    return !(b.flags & XF_RESUME) || b.file_length <= existing;
}

// After an accepted ZFILE subpacket with no file open: create, replace,
// resume or rename the file by the receive options, or skip it.
Next place_file(XferControlBlock& b) {
    b.block_number = 0;
    b.byte_count = 0;
    b.error_count = 0;
    // A refused name counts as a file that cannot be created; a cut name is
    // now its free stand-in, which the existence test below does not find.
    if (files::place_received_name(b) != 0) return cannot_create(b);
    bool resuming = false;
    if (files::find_existing(b) == 0) {
        const std::int64_t existing = b.search.found_size;
        if (b.flags & XF_OVERWRITE) {
            // A delete that fails leaves the file, and creating it fails below.
            (void)dos_delete(b.file_name);
        } else if ((b.flags & XF_RESUME) && b.file_length > existing &&
                   files::resumable(b.file_name)) {
            // Crash recovery: the data already on disk are not asked for again.
            // Only a plain file is continued: writing through a symlink of
            // that name could reach outside the receiving directory.
            b.byte_count = static_cast<std::int32_t>(existing);
            resuming = true;
        } else if (b.flags & XF_UNIQUE_NAME) {
            // A free name goes to file_name; when none is left, the file is
            // refused under the name it was announced with.
            char announced[sizeof b.file_name];
            std::memcpy(announced, b.file_name, sizeof announced);
            if (files::make_unique_name(b) != 0) {
                std::memcpy(b.file_name, announced, sizeof announced);
                return refuse_file(b);
            }
        } else if (kept_by_the_options(b, existing)) {
            return skip_file(b);
        } else {
            return refuse_file(b);
        }
    }
    // An empty file is continued from 0: it exists, so it cannot be created.
    b.file_handle = resuming ? dos_open(b.file_name, OPEN_WRITE)
                             : dos_create(b.file_name, CREATE_PLAIN);
    if (b.file_handle == -1) return cannot_create(b);
    b.start_offset = b.byte_count;
    (void)dos_seek(b.file_handle, SEEK_FROM_START, b.byte_count);
    link::start_timer(b, link::FILE_TIMER, 1);
    ask_position(b);
    return Next::GO_ON;
}

Next on_file_info(XferControlBlock& b, std::int32_t end) {
    if (end != ZCRCW) return end_transfer(b, XFER_GAVE_UP, true);
    // The block is read no further than the subpacket's length; an empty one
    // must not bring back what an earlier subpacket left in the buffer.
    const auto length = static_cast<std::size_t>(b.rx_limit);
    const auto room = static_cast<std::size_t>(b.buffer_size);
    if (length < room) std::memset(b.buffer + length, 0, room - length);
    b.block_size = b.rx_limit;
    if (file_open(b)) {
        // The sender repeats its ZFILE when a second ZRINIT crossed its
        // first one; it purges its input as it does so, which may have taken
        // our answer. Answer again if its data do not come, or both sides
        // wait out a timeout. The file keeps the name it was created under
        // (a unique name or a stand-in), so the block is not read again.
        if (!position_asked_last(b)) {
            ask_position(b);
            return Next::GO_ON;
        }
        b.substate = ANSWER_OWED;
        await_header(b);
        return Next::END_STEP;
    }
    if (files::parse_file_info(b) != 0) return end_transfer(b, XFER_GAVE_UP, true);
    b.file_outcome = XF_OUTCOME_NONE;
    return place_file(b);
}

Next on_data(XferControlBlock& b, std::int32_t end) {
    const std::int32_t length = b.rx_limit;
    if (file_open(b)) {
        // Positions are signed 32-bit on the line; a stream that would pass
        // them cannot be described any more.
        if (length > std::numeric_limits<std::int32_t>::max() - b.byte_count) {
            return end_transfer(b, XFER_GAVE_UP, true);
        }
        const std::int32_t written =
            dos_write(b.file_handle, b.buffer, static_cast<std::uint32_t>(length));
        if (written != length) {
            link::xfer_purge(b, link::PURGE_BOTH);
            return end_transfer(b, XFER_FILE_ERROR, true);
        }
        b.byte_count += length;
        ++b.block_number;
        b.block_size = length;
    }
    b.rx_limit = b.buffer_size;
    switch (end) {
    case ZCRCE:  // end of the frame: a header follows
        await_header(b);
        return Next::END_STEP;
    case ZCRCG:  // more data follow, no answer
        b.flags |= XF_RX_RESTART | XF_RX_SUBPACKET;
        // The next subpackets go on in this step as far as the bytes already
        // held reach: a step per read of the line, not per subpacket.
        return link::input_held(b) ? Next::GO_ON : Next::END_STEP;
    case ZCRCQ:  // answered, and more data follow the answer
        send_header(b, ZACK, static_cast<std::uint32_t>(b.byte_count));
        b.flags |= XF_RX_SUBPACKET;
        return Next::GO_ON;
    default:  // ZCRCW: answered, a header follows
        send_header(b, ZACK, static_cast<std::uint32_t>(b.byte_count));
        return Next::GO_ON;
    }
}

//  <== data ZDLE end CRC, belonging to the last header
Next on_subpacket(XferControlBlock& b, std::int32_t end) {
    switch (b.last_header_type) {
    case ZSINIT:
        if (end != ZCRCW) return end_transfer(b, XFER_GAVE_UP, true);
        send_header(b, ZACK, 0);
        return Next::GO_ON;
    case ZFILE:
        return on_file_info(b, end);
    case ZDATA:
        return on_data(b, end);
    default:
        await_header(b);
        return Next::END_STEP;
    }
}

// The sender's answer to a header of ours with nothing else on the way: a
// ZFILE or ZFIN after our ZRINIT or ZSKIP, a file's first data after our
// ZRPOS. The time since our header's last byte is a round trip of the line,
// as the "OO" after our ZFIN will take one.
void time_answer(XferControlBlock& b, std::uint8_t type, bool at_position) {
    const std::uint8_t ours = b.tx_header[0];
    const bool answer = ((type == ZFILE || type == ZFIN) && (ours == ZRINIT || ours == ZSKIP)) ||
                        (type == ZDATA && at_position && b.block_number == 0 && position_asked_last(b));
    if (answer) zm_note_answer(b);
}

//  <== ZRQINIT | ZSINIT | ZFILE | ZDATA | ZEOF | ZFIN | ZFREECNT | ZCAN
Next on_header(XferControlBlock& b) {
    const std::uint8_t type = b.rx_header[0];
    const std::uint32_t argument = header_argument(b.rx_header);
    const bool at_position = argument == static_cast<std::uint32_t>(b.byte_count);
    if (type == ZNAK) {
        // The sender got our last header damaged: send it again. A ZNAK says
        // nothing of the sender's state, so the header that decides how a
        // failure is answered stays the one seen before; and it is no
        // progress, so a sender that only sends ZNAK ends within the limit.
        if (failure_limit_passed(b)) return session_over(b) ? finish(b) : end_transfer(b, XFER_GAVE_UP, true);
        zm_set_header(b.tx_header[0], header_argument(b.tx_header), b);
        return Next::GO_ON;
    }
    time_answer(b, type, at_position);
    b.substate = 0;
    b.last_header_type = type;
    // A ZDATA or ZEOF that does not meet the file position is no progress:
    // it keeps the count of failures in a row, so a sender that only sends
    // those ends within the retry limit.
    if ((type == ZDATA || type == ZEOF) && !at_position) {
        if (failure_limit_passed(b)) return end_transfer(b, XFER_GAVE_UP, true);
    } else if (type == ZFIN && session_over(b)) {
        // Our ZFIN reached the sender damaged or not at all.
        if (failure_limit_passed(b)) return finish(b);
    } else {
        b.retry_count = 0;
    }
    switch (type) {
    case ZRQINIT:
        b.state = ZR_SEND_ZRINIT;
        return Next::GO_ON;
    case ZSINIT:
        // Its flags and attention string are not used.
        await_subpacket(b);
        return Next::GO_ON;
    case ZFILE:
        b.zfile_conv = b.rx_header[ZF0];
        b.zfile_manage = b.rx_header[ZF1];
        b.zfile_transport = b.rx_header[ZF2];
        await_subpacket(b);
        return Next::GO_ON;
    case ZDATA:
        if (at_position) {
            await_subpacket(b);
        } else if (position_asked_last(b)) {
            await_header(b);
        } else {
            ask_position(b);
        }
        return Next::GO_ON;
    case ZEOF:
        if (at_position) {
            if (file_open(b)) {
                // The last data reach the disk at the close: a file that
                // could not be completed is a file error, not a file received.
                if (zelkxfer_gclose(&b) != 0) return end_transfer(b, XFER_FILE_ERROR, true);
                if (b.file_length > 0 && b.byte_count < b.file_length) {
                    // The sender ended the file before its announced length
                    // (it shrank, or the sender stopped early): what came is
                    // kept for a later resume, and the batch goes on.
                    b.file_outcome = XF_OUTCOME_SHORT;
                    b.exit_status = XFER_FILE_ERROR;
                } else {
                    b.file_outcome = XF_OUTCOME_DONE;
                    b.flags |= XF_FILE_DONE;
                }
            }
            b.state = ZR_FILE;
            return Next::END_STEP;
        }
        // Data are missing: the sender is asked for them at once rather than
        // after a timeout, which would only bring a ZNAK and the same ZEOF.
        if (file_open(b) && !position_asked_last(b)) {
            ask_position(b);
            return Next::GO_ON;
        }
        await_header(b);
        return Next::END_STEP;
    case ZFIN:
        if (!file_open(b)) {
            send_header(b, ZFIN, 0);
        } else {
            await_header(b);
        }
        return Next::GO_ON;
    case ZFREECNT:
        send_header(b, ZACK, FREE_SPACE_UNKNOWN);
        return Next::GO_ON;
    case ZCAN:
        return end_transfer(b, XFER_CANCELLED, false);
    default:
        await_header(b);
        return Next::END_STEP;
    }
}

Next await(XferControlBlock& b) {
    const std::int32_t result = zm_receive_frame(b);
    switch (result) {
    case ZRF_HEADER:
        return on_header(b);
    case ZCRCE:
    case ZCRCG:
    case ZCRCQ:
    case ZCRCW:
        return on_subpacket(b, result);
    case ZRF_WAIT:
        if (b.substate == ANSWER_OWED && !(b.flags & XF_RX_SUBPACKET) &&
            link::timer_elapsed(b, link::TX_TIMER) >= REPEAT_ANSWER_TICKS) {
            b.substate = 0;
            ask_position(b);
            return Next::GO_ON;
        }
        // A sender that missed our ZRPOS streams on, and its bytes keep the
        // receive timer running: count the timeout from the request instead
        // (the transmit timer was last started by its final byte).
        if (file_open(b) && position_asked_last(b) && !(b.flags & XF_RX_SUBPACKET) &&
            link::timer_elapsed(b, link::TX_TIMER) >= b.rx_timeout) {
            return receive_failed(b);
        }
        return Next::END_STEP;
    case ZRF_CANCEL:
        return end_transfer(b, XFER_CANCELLED, false);
    case ZRF_AFTER_FIN:
        return finish(b);
    case ZRF_ERROR:
        // Silence or a hang-up in the middle of a header after our ZFIN.
        if (session_over(b)) return finish(b);
        return receive_failed(b);
    default:  // ZRF_BAD, ZRF_OVERLONG
        // After our ZFIN only a repeat of the sender's ZFIN or a ZNAK can
        // come: both are answered with our ZFIN.
        if (session_over(b)) {
            if (failure_limit_passed(b)) return finish(b);
            send_header(b, ZFIN, 0);
            return Next::GO_ON;
        }
        return receive_failed(b);
    }
}

void begin(XferControlBlock& b) {
    link::xfer_purge(b, link::PURGE_BOTH);
    b.flags &= XF_OPTIONS;
    if (b.buffer_size > MAX_SUBPACKET) b.buffer_size = MAX_SUBPACKET;
    if (b.buffer_size < 1) b.buffer_size = LEAST_BUFFER;
    b.block_size = b.buffer_size;
    b.exit_status = XFER_COMPLETE;
    b.file_outcome = XF_OUTCOME_NONE;
    b.total_errors = 0;
    b.error_count = 0;
    b.error_level = 0;
    b.block_number = 0;
    b.byte_count = 0;
    b.crc16 = 0;  // no round trip measured yet
    // A reused block must answer a first timeout with ZRINIT, as a fresh one does.
    b.last_header_type = 0;
    link::reset_batches(b);
    b.file_handle = -1;
    b.state = ZR_FILE;
}

void between_files(XferControlBlock& b) {
    b.retry_count = 0;
    b.recovery_count = 0;
    b.stream_requests = 0;
    b.crc_requests = 0;
    b.file_length = 0;
    b.substate = 0;
    b.state = ZR_SEND_ZRINIT;
}

//  ==> the header set up in tx_header
Next send_header_frame(XferControlBlock& b) {
    const int sent = zm_send_frame(b);
    if (sent < 0) return end_transfer(b, XFER_LINE_FAILURE, true);
    if (sent > 0) return Next::END_STEP;
    zm_stamp_header(b);
    b.flags |= XF_RX_RESTART;
    b.state = ZR_AWAIT;
    return Next::END_STEP;
}

[[nodiscard]] Next dispatch(XferControlBlock& b) {
    switch (b.state) {
    case ZR_BEGIN:       begin(b); return Next::GO_ON;
    case ZR_FILE:        between_files(b); return Next::GO_ON;
    //  ==> ZRINIT
    case ZR_SEND_ZRINIT: send_header(b, ZRINIT, ZRINIT_CAPABILITIES); return Next::GO_ON;
    case ZR_SEND_HEADER: return send_header_frame(b);
    //  <== a header or a subpacket
    case ZR_AWAIT:       return await(b);
    case 2:
    case 3:
    case 4:
    case 5:              return Next::END_STEP;
    default:             return end_transfer(b, XFER_GAVE_UP, true);
    }
}

}  // namespace

void zmodem_getfiles(XferControlBlock& b) {
    run_step(b, dispatch);
}

}  // namespace rurida::zmodem
