/*
 * Connects the library's blocking transfer call to the Progress display and the user's cancel
 * request. apply_defaults sets the library's parameters and also keeps the policy for existing
 * files, which the callback reads later. register_end then ties a port to its Progress and side,
 * and run_end blocks while the library reports to on_progress. That callback finds the end by the
 * block's port, updates its Progress and, once a file has ended, has the outcome settled there.
 */
#include "transfer.h"

#include <atomic>

#include "cancel.h"
#include "received_names.h"
#include "rurida32.h"

namespace rurida::tool {

namespace {

// A port of -1 marks a free slot. The port is atomic because the callback matches on it before it
// touches side and progress.
struct Registered {
    std::atomic<std::int32_t> port{-1};
    int side = 0;
    Progress* progress = nullptr;
};
// Slots are reused for the same port but not released, so this bounds the number of different
// ports one process can register.
constexpr int kEnds = 4;
Registered g_ends[kEnds];
Existing g_existing = Existing::unique;
bool g_dot_names = false;

// The file of this report has just ended. A received file stored under a
// stand-in is renamed at once, while nothing else is open: the next name
// that does not fit may then take the same stand-in.
void file_ended(Registered& r, const XferControlBlock& b) {
    // States below 40 count as receiving; this picks the wording and keeps the renaming of cut
    // names to received files.
    const bool receiving = b.state < 40;
    switch (b.file_outcome) {
    case XF_OUTCOME_DONE:
        if (receiving && (b.flags & XF_NAME_CUT) != 0 && b.file_name[0] != '\0') {
            const Settled s = settle_cut_name(b, g_existing);
            // Settling can itself end in a skip because the full name is taken; the reason shown
            // is then that of skip, not the note.
            r.progress->settle(r.side, s.path, s.skipped, s.skipped ? skip_reason(Existing::skip) : s.note,
                               s.name_unknown);
        }
        break;
    case XF_OUTCOME_SKIPPED:
        r.progress->settle(r.side, "", false, receiving ? skip_reason(g_existing) : "the receiver skipped it");
        break;
    case XF_OUTCOME_REFUSED:
        r.progress->settle(r.side, "", false,
                           receiving ? refusal_reason(b, g_existing, g_dot_names) : "the receiver refused it");
        break;
    case XF_OUTCOME_SHORT:
        r.progress->settle(r.side, "", false,
                           receiving ? "the sender ended it before its announced length"
                                     : "the file became shorter while it was sent");
        break;
    default: break;
    }
}

std::int32_t RURIDA32_CALL on_progress(std::int32_t name_changed, const char*, std::int32_t, std::int32_t, std::int32_t,
                         std::int32_t rate, XferControlBlock* block) {
    for (Registered& r : g_ends) {
        if (r.port.load() == block->port && r.progress != nullptr) {
            if (r.progress->update(r.side, *block, name_changed, rate)) file_ended(r, *block);
            break;
        }
    }
    // The answer does not depend on a matching slot, so a cancel request is passed on even for a
    // port nobody registered.
    return cancel_requested() ? 1 : 0;
}

}  // namespace

void apply_defaults(const Options& o) {
    g_existing = o.existing;
    g_dot_names = o.allow_dot_names;
    std::uint32_t receive_options = XF_UNIQUE_NAME;
    switch (o.existing) {
    case Existing::unique: receive_options = XF_UNIQUE_NAME; break;
    case Existing::resume: receive_options = XF_RESUME; break;
    case Existing::overwrite: receive_options = XF_OVERWRITE; break;
    // Skip has no bit of its own: with a batch protocol and no dot names allowed, the library gets
    // 0.
    case Existing::skip: receive_options = 0; break;
    }
    // Without a name on the line (XMODEM) the name is the user's own.
    if (o.allow_dot_names || !is_batch_protocol(o.protocol)) receive_options |= XF_DOT_NAMES;
    (void)SetXferParameters(0, static_cast<std::int32_t>(receive_options));
    // Zero or less leaves the library's own retry counts in place.
    if (o.retries > 0) {
        (void)SetXferParameters(1, o.retries);
        (void)SetXferParameters(5, o.retries);
    }
    // Zero is a window the user may ask for and is passed on; only a negative value selects the
    // default.
    const long window = o.send_window >= 0 ? o.send_window : kDefaultSendWindow;
    (void)SetXferParameters(8, static_cast<std::int32_t>(window));
    if (o.timeout_seconds > 0) {
        const std::int32_t ticks = o.timeout_seconds * DL_TICKS_PER_SECOND;
        (void)SetXferParameters(2, ticks);
        (void)SetXferParameters(6, ticks);
    }
}

void register_end(const TransferEnd& end, Progress* progress) {
    // Slots fill from the front, so a known port is met before a free slot: ports 3, 4 and 3 again
    // use slots 0, 1 and 0.
    for (Registered& r : g_ends) {
        if (r.port.load() == -1 || r.port.load() == end.port) {
            r.side = end.side;
            r.progress = progress;
            // Stored last: a callback that sees the port in a newly filled slot also sees its side
            // and progress.
            r.port.store(end.port);
            return;
        }
    }
}

std::int32_t run_end(const TransferEnd& end) {
    // The name's pointer stays good because the caller's end outlives this blocking call.
    return zelkxfer_sfiles(end.port, end.direction, end.protocol, end.name.c_str(), on_progress);
}

const char* status_text(std::int32_t status) {
    switch (status) {
    case XFER_COMPLETE: return "complete";
    case XFER_LINE_FAILURE: return "line failure";
    case XFER_FILE_ERROR: return "file error";
    case XFER_GAVE_UP: return "gave up";
    case XFER_CANCELLED: return "cancelled";
    case XFER_NO_MEMORY: return "out of memory";
    default: break;
    }
    return "failed";
}

}  // namespace rurida::tool
