// zelkxfer_files and zelkxfer_sfiles: a whole transfer in one call, with
// progress reports, the statistics window, the thread's messages kept
// flowing, and every kind of cancel turned into the cancel sequence.
#include "transfer/driver.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "desktop/dialog.h"
#include "desktop/message_queue.h"
#include "desktop/window.h"
#include "files/path.h"
#include "link/byte_layer.h"
#include "link/port.h"
#include "transfer/memory.h"
#include "ui/window_procedures.h"
#include "zmodem/frame_format.h"
#include "zmodem/frame_receiver.h"
#include "zmodem/sender.h"

namespace rurida::transfer {
namespace {

constexpr std::size_t BLOCK_BYTES = sizeof(XferControlBlock);

// A ZMODEM receiver in the middle of a data frame takes a stream it need
// not answer byte by byte: its idle waits gather input for some tens of ms
// (or a worthwhile amount) before waking, instead of waking for every piece
// a paced line delivers. Only the answers within the frame (the ZACK of a
// ZCRCQ or ZCRCW, a ZRPOS after damage, the ZRINIT for ZEOF) can be late by
// that much; everywhere else a header ends the wait when it arrives. Once
// the file has seen an error the line is noisy, and a damaged subpacket's
// ZRPOS held that long lets the sender stream that much more to be sent
// again; the ZACKs its window is timed by would show the hold as lag too.
// Then it gathers for a few ms only.
// The last subpacket of a file and the ZEOF after it are answered at once:
// the gathering stops where the announced length ends.
constexpr std::int32_t GATHER_BYTES = 1024;
constexpr std::int32_t GATHER_US = 40000;
constexpr std::int32_t NOISY_GATHER_US = 5000;
constexpr desktop::WParam CANCEL_COMMAND = 2;
// A wait with bytes of ours still on their way ends when they have left (or
// input comes): its limit then matters only to the engine's timers, which
// count seconds, and a longer one spares a wake-up per subpacket on a slow
// line.
constexpr std::int32_t OUTPUT_WAIT_TICKS = 2;
// A ZMODEM sender streaming a file that has seen no error need not wake for
// each ZACK that comes back: on a slow line (the port's queue holds more
// than a tick of it; a fast one takes the queue again sooner than the port
// could tell) it sleeps through them and reads them in one go. With its
// queue waiting for room it sleeps until the port takes it: a pty tells
// once its reader has nearly caught up, some 2 KB before the 18 KB it holds
// ahead of our queue run dry (1.4 s at 115,200 baud). With its send window
// closed and nothing queued, or with its ZEOF sent, it sleeps while the data
// on the line (sent beyond the last ZACK) keep the line busy, less
// SPENT_MARGIN_TICKS: with the window closed at least CLOSED_TICKS, after
// ZEOF any whole tick (see sleep_through_ticks). No sleep lasts more than
// MOST_SLEEP_TICKS, which bounds how late a ZRPOS or the peer's cancel is
// read (a signal ends it at once). Waiting for the answer to one of its
// headers, each header wakes it twice, for its first piece and once for the
// rest, not once per piece the line delivers, and nothing else does for
// ANSWER_TICKS. After an error the ZRPOS it may bring is looked for at once
// again, a tick at a time.
constexpr std::int32_t CLOSED_TICKS = 4;
constexpr std::int32_t SPENT_MARGIN_TICKS = 3;
constexpr std::int32_t MOST_SLEEP_TICKS = 4 * DL_TICKS_PER_SECOND / 3;
constexpr std::int32_t ANSWER_TICKS = DL_TICKS_PER_SECOND;
constexpr std::int32_t SLEEP_THROUGH_BYTES = 1 << 20;  // more than a port holds: input ends no wait
// The rest of a begun header is slept for at most this long: a 20-byte
// header takes 1.7 ms at 115,200 baud, and a longer sleep would pass the
// sender's answer by that much whenever the line's pace is misjudged; on a
// slower line the header wakes the sender twice or three times.
constexpr std::int32_t HEADER_GATHER_US = 2000;
constexpr std::int32_t TICK_US = 1000000 / DL_TICKS_PER_SECOND;

[[nodiscard]] bool output_in_flight(std::int32_t port) {
    LinkStatus status{};
    return dl_status(port, &status) == DL_OK && status.words[DL_STATUS_TX_UNSENT] != 0;
}

[[nodiscard]] bool port_flag(std::int32_t port, std::uint32_t bit) {
    const PortState* state = link::port_state(port);
    return state != nullptr && (state->flags & bit) != 0;
}

void clear_abort(std::int32_t port) {
    if (PortState* state = link::port_state(port)) state->flags &= ~DL_PORT_ABORT;
}

// The fields a progress report shows or that tell of visible progress.
[[nodiscard]] bool counters_differ(const XferControlBlock& a, const XferControlBlock& b) {
    return a.block_number != b.block_number || a.byte_count != b.byte_count ||
           a.block_size != b.block_size || a.error_count != b.error_count ||
           a.retry_count != b.retry_count || a.crc_requests != b.crc_requests ||
           a.recovery_count != b.recovery_count || a.stream_requests != b.stream_requests;
}

// A step did nothing when the block is as before apart from what the clock
// and the line change by themselves: the timer slots, the elapsed ticks and
// the port status record.
[[nodiscard]] bool step_was_idle(const XferControlBlock& now, const XferControlBlock& before) {
    constexpr std::size_t clock_begin = offsetof(XferControlBlock, timers);
    constexpr std::size_t clock_end = offsetof(XferControlBlock, rx_block_number);
    constexpr std::size_t status_begin = offsetof(XferControlBlock, link_status);
    const auto* a = reinterpret_cast<const unsigned char*>(&now);
    const auto* b = reinterpret_cast<const unsigned char*>(&before);
    return std::memcmp(a, b, clock_begin) == 0 &&
           std::memcmp(a + clock_end, b + clock_end, status_begin - clock_end) == 0;
}

// Bytes per second: whole bytes per tick first, then 18 ticks a second.
[[nodiscard]] std::int32_t rate_of(const XferControlBlock& b) {
    const std::int64_t ticks = b.elapsed_ticks != 0 ? b.elapsed_ticks : 1;
    const std::int64_t moved = static_cast<std::int64_t>(b.byte_count) - b.start_offset;
    return static_cast<std::int32_t>(moved / ticks * DL_TICKS_PER_SECOND);
}

[[nodiscard]] bool receiving_zmodem_data(const XferControlBlock& b, std::int32_t direction,
                                         std::int32_t protocol) {
    return direction == XFER_RECEIVE && protocol == XFER_PROTO_ZMODEM && (b.flags & XF_RX_SUBPACKET) != 0 &&
           b.rx_header[0] == zmodem::ZDATA;
}

[[nodiscard]] std::int32_t data_gather_bytes(const XferControlBlock& b) {
    const std::int32_t to_end = zmodem::file_end_bytes_to_come(b);
    return to_end >= 0 && to_end < GATHER_BYTES ? to_end : GATHER_BYTES;
}

// Bytes in the port's transmit queue.
[[nodiscard]] std::int32_t output_queued(std::int32_t port) {
    LinkStatus status{};
    return dl_status(port, &status) == DL_OK ? static_cast<std::int32_t>(status.words[DL_STATUS_TX_WAITING]) : 0;
}

// A clean paced stream's sleep through the ZACKs, in ticks; 0: none now.
// After ZEOF nothing of ours is left to move, and each ZACK that comes
// while the sender waits for the answer wakes it: a sleep of a tick that
// takes one in spares a wake.
[[nodiscard]] std::int32_t sleep_through_ticks(const XferControlBlock& b, std::int32_t port, bool data) {
    const std::int32_t queued = output_queued(port);
    if (data && queued != 0) return MOST_SLEEP_TICKS;
    const std::int32_t ahead = zmodem::line_ticks_ahead(b, queued) - SPENT_MARGIN_TICKS;
    if (!data) return std::clamp(ahead, 0, MOST_SLEEP_TICKS);
    return std::clamp(ahead, CLOSED_TICKS, MOST_SLEEP_TICKS);
}

void sleep_through(std::int32_t port, std::int32_t ticks) {
    (void)dl_wait_gather(port, ticks, SLEEP_THROUGH_BYTES, ticks * 1000000 / DL_TICKS_PER_SECOND);
}

[[nodiscard]] bool sending_clean_zmodem(const XferControlBlock& b, std::int32_t direction, std::int32_t protocol,
                                        std::uint8_t frame) {
    if (direction != XFER_SEND || protocol != XFER_PROTO_ZMODEM || b.error_count != 0) return false;
    if (b.file_handle == -1 || b.tx_header[0] != frame) return false;
    const std::int32_t rate = rate_of(b);
    return rate > 0 && rate < DL_TX_QUEUE_SIZE * DL_TICKS_PER_SECOND;
}

[[nodiscard]] bool clean_zmodem_send(const XferControlBlock& b, std::int32_t direction, std::int32_t protocol) {
    return direction == XFER_SEND && protocol == XFER_PROTO_ZMODEM && b.error_count == 0;
}

// Waiting for the answer to a header (ZRQINIT, ZFILE, ZEOF, ZFIN), or in
// the data for a ZACK with nothing of ours left to move (the send window is
// closed), no error in the file so far.
[[nodiscard]] bool awaiting_zmodem_answer(const XferControlBlock& b, std::int32_t direction,
                                          std::int32_t protocol, std::int32_t port) {
    if (!clean_zmodem_send(b, direction, protocol)) return false;
    return b.tx_header[0] != zmodem::ZDATA || (output_queued(port) == 0 && !output_in_flight(port));
}

// What is left of a ZMODEM receiver's wait for the "OO" after its ZFIN; -1
// outside it.
[[nodiscard]] std::int32_t after_fin_wait_left_us(const XferControlBlock& b, std::int32_t direction,
                                                  std::int32_t protocol) {
    if (direction == XFER_SEND || protocol != XFER_PROTO_ZMODEM) return -1;
    return zmodem::zm_after_fin_wait_left_us(b);
}

// Gathered writes leave at the loop's next wait, a step and a look at the
// line later, and each block held so arms the port's drain timer. A block
// sender that waits for the answer to every block gains nothing from them
// and waits that much longer for the answer: its block goes out in the step
// that formed it. Streaming (ZMODEM, blocks to a receiver that asked with
// "G") is what they are for.
[[nodiscard]] bool writes_gather(const XferControlBlock& b, std::int32_t direction, std::int32_t protocol) {
    return direction != XFER_SEND || protocol == XFER_PROTO_ZMODEM || (b.flags & XF_STREAMING) != 0;
}

enum class Waiting { NONE, CANCEL, HANDLED };

// Takes at most one message of the calling thread. A quit message and the
// cancel command (wParam exactly 2, for any window) are consumed; with the
// statistics window shown its dialog gets the first look at the rest.
[[nodiscard]] Waiting handle_one_message(std::int32_t port) {
    desktop::Message m;
    if (!desktop::peek_message(m, desktop::PM_REMOVE)) return Waiting::NONE;
    if (m.message == desktop::WM_QUIT) return Waiting::CANCEL;
    if (m.message == desktop::WM_COMMAND && m.wparam == CANCEL_COMMAND) return Waiting::CANCEL;
    const PortState* state = link::port_state(port);
    const desktop::Handle dialog =
        state != nullptr && (state->flags & DL_PORT_WINDOW) != 0 ? state->dialog : 0;
    // Messages the dialog does not take go on to their own windows, so the
    // frame's close box and the application's windows keep working.
    if (dialog == 0 || !desktop::is_dialog_message(dialog, m)) {
        desktop::translate_message(m);
        desktop::dispatch_message(m);
    }
    return Waiting::HANDLED;
}

struct Blocks {
    XferControlBlock* work = nullptr;
    XferControlBlock* previous = nullptr;
    ~Blocks() {
        if (previous != nullptr) release(previous);
        if (work != nullptr) release(work);
    }
};

// Steps until the transfer ends or is cancelled; the final result.
[[nodiscard]] std::int32_t step_loop(std::int32_t port, std::int32_t direction, std::int32_t protocol,
                                     const char* name, const DriverOptions& options, Blocks& blocks) {
    XferControlBlock& work = *blocks.work;
    XferControlBlock& previous = *blocks.previous;
    const char* display_name = "";
    bool file_finished = false;
    bool cancel = false;
    std::int32_t result = XFER_RUNNING;
    bool gathering = true;  // as GatheredWrites left the port
    do {
        if (writes_gather(work, direction, protocol) != gathering) {
            gathering = !gathering;
            (void)dl_gather_writes(port, gathering ? 1 : 0);
        }
        result = TransferFiles(XFER_OP_STEP, port, static_cast<std::uint32_t>(direction), protocol, name,
                               &work);
        if (work.flags & XF_FILE_DONE) {
            file_finished = true;
            work.flags &= ~XF_FILE_DONE;
        }
        // An engine resets its counters after a file; until the next name
        // appears they would be reported against the finished one.
        const std::int32_t name_changed = text_compare(previous.file_name, work.file_name);
        if (name_changed != 0) {
            display_name = work.file_name + files::directory_length(work.file_name);
            file_finished = false;
        }
        // What became of a file is reported even after its end, and a new
        // file under the same name starts when the outcome is cleared.
        const bool outcome_changed = work.file_outcome != previous.file_outcome;
        if (outcome_changed && work.file_outcome == XF_OUTCOME_NONE) file_finished = false;
        const bool changed = name_changed != 0 || outcome_changed || counters_differ(work, previous);
        if (changed && (!file_finished || outcome_changed)) {
            const std::int32_t rate = rate_of(work);
            if (options.callback != nullptr &&
                options.callback(name_changed, display_name, work.byte_count, work.block_number,
                                 work.error_count, rate) != 0) {
                cancel = true;
            }
            if (options.callback_ex != nullptr &&
                options.callback_ex(name_changed, display_name, work.byte_count, work.block_number,
                                    work.error_count, rate, &work) != 0) {
                cancel = true;
            }
            if (port_flag(port, DL_PORT_WINDOW)) ZelkXferUpdateDialog(&work);
        }
        const bool idle = !changed && step_was_idle(work, previous);
        std::memcpy(&previous, &work, BLOCK_BYTES);

        const Waiting waiting = handle_one_message(port);
        if (waiting == Waiting::CANCEL) cancel = true;
        if (port_flag(port, DL_PORT_ABORT)) cancel = true;
        if (cancel) {
            // Even when this step ended the transfer: the peer must hear it.
            link::xfer_cancel(work);
            result = XFER_CANCELLED;
        } else if (result == XFER_RUNNING && idle && waiting == Waiting::NONE && options.idle_wait) {
            // Nothing to do until the line moves: sleep on the port for at
            // most a tick (two while our bytes are on their way) instead of
            // spinning a processor core.
            if (receiving_zmodem_data(work, direction, protocol)) {
                (void)dl_wait_gather(port, 1, data_gather_bytes(work),
                                     work.error_count == 0 ? GATHER_US : NOISY_GATHER_US);
            } else if (clean_zmodem_send(work, direction, protocol) && zmodem::hex_header_begun(work)) {
                // A header begun (behind the receiver's text, or split by
                // the line) has its rest on the way: one sleep takes it, and
                // no sleep through input leaves it half read.
                (void)dl_wait_rest(port, ANSWER_TICKS, zmodem::hex_header_bytes_to_come(work), HEADER_GATHER_US);
            } else if (sending_clean_zmodem(work, direction, protocol, zmodem::ZDATA) &&
                       work.frame_end != zmodem::ZCRCW) {
                sleep_through(port, sleep_through_ticks(work, port, true));
            } else if (const std::int32_t ticks = sending_clean_zmodem(work, direction, protocol, zmodem::ZEOF)
                                                      ? sleep_through_ticks(work, port, false)
                                                      : 0;
                       ticks != 0) {
                // The ZACKs of the data still on the line come before the answer to ZEOF.
                sleep_through(port, ticks);
            } else if (const std::int32_t left = after_fin_wait_left_us(work, direction, protocol); left >= 0) {
                // The wait for the "OO" after our ZFIN is shorter than a tick
                // on a fast line: it ends when it is over, not at the tick.
                (void)dl_wait_us(port, std::min(left, TICK_US));
            } else if (awaiting_zmodem_answer(work, direction, protocol, port)) {
                // The first piece of input wakes it (a begun header's rest
                // is slept for above). Noise ahead of a header (the tail of
                // one the ZFILE's purge cut) is no reason to wait longer.
                (void)dl_wait(port, ANSWER_TICKS);
            } else {
                (void)dl_wait(port, output_in_flight(port) ? OUTPUT_WAIT_TICKS : 1);
            }
        }
    } while (result == XFER_RUNNING);
    return result;
}

}  // namespace

std::int32_t run_blocking(std::int32_t port, std::int32_t direction, std::int32_t protocol,
                          const char* name, const DriverOptions& options) {
    if (link::find_port(port) == nullptr) return XFER_CANCELLED;
    Blocks blocks;
    blocks.work = static_cast<XferControlBlock*>(allocate(BLOCK_BYTES));
    if (blocks.work == nullptr) return XFER_NO_MEMORY;
    blocks.previous = static_cast<XferControlBlock*>(allocate(BLOCK_BYTES));
    if (blocks.previous == nullptr) return XFER_NO_MEMORY;
    blocks.work->file_name[0] = '\0';
    blocks.previous->file_name[0] = '\0';

    const std::int32_t initialised = TransferFiles(XFER_OP_INIT, port, static_cast<std::uint32_t>(direction),
                                                   protocol, name, blocks.work);
    if (initialised != 0) return initialised;

    clear_abort(port);
    desktop::Handle frame = 0;
    if (port_flag(port, DL_PORT_WINDOW) && ZelkXferCreateDialog(blocks.work) == 0) {
        frame = desktop::parent_window(link::port_state(port)->dialog);
    }

    std::int32_t result = XFER_CANCELLED;
    try {
        const link::GatheredWrites gathered(port);
        result = step_loop(port, direction, protocol, name, options, blocks);
    } catch (...) {
        // Only the desktop's bookkeeping can throw, and only for want of memory.
        link::xfer_cancel(*blocks.work);
        result = XFER_NO_MEMORY;
    }

    TransferFiles(XFER_OP_CLOSE, port, static_cast<std::uint32_t>(direction), protocol, name, blocks.work);
    // Destroying the window sets the abort bit; it is cleared right after.
    if (port_flag(port, DL_PORT_WINDOW)) ZelkXferDestroyDialog(blocks.work);
    // A window still showing the working block (its bit was switched off, or
    // its port closed, meanwhile) would point at released memory.
    if (frame != 0 && desktop::get_window_value(frame, ui::FRAME_BLOCK) ==
                          reinterpret_cast<std::uintptr_t>(blocks.work)) {
        desktop::destroy_window(frame);
    }
    clear_abort(port);
    return result;
}

}  // namespace rurida::transfer

using namespace rurida;

extern "C" RURIDA32_API int32_t zelkxfer_files(int32_t port, int32_t direction, int32_t protocol,
                                               const char* name, ProgressCallback callback) noexcept {
    transfer::DriverOptions options;
    options.callback = callback;
    return transfer::run_blocking(port, direction, protocol, name, options);
}

extern "C" RURIDA32_API int32_t zelkxfer_sfiles(int32_t port, int32_t direction, int32_t protocol,
                                                const char* name, ProgressCallbackEx callback) noexcept {
    transfer::DriverOptions options;
    options.callback_ex = callback;
    return transfer::run_blocking(port, direction, protocol, name, options);
}
