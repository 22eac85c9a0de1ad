#include "transfer.h"

#include <atomic>

#include "cancel.h"
#include "rurida32.h"

namespace rurida::tool {

namespace {

struct Registered {
    std::atomic<std::int32_t> port{-1};
    int side = 0;
    Progress* progress = nullptr;
};
constexpr int kEnds = 4;
Registered g_ends[kEnds];

std::int32_t on_progress(std::int32_t name_changed, const char*, std::int32_t, std::int32_t, std::int32_t,
                         std::int32_t rate, XferControlBlock* block) {
    for (Registered& r : g_ends) {
        if (r.port.load() == block->port && r.progress != nullptr) {
            r.progress->update(r.side, *block, name_changed, rate);
            break;
        }
    }
    return cancel_requested() ? 1 : 0;
}

}  // namespace

void apply_defaults(const Options& o) {
    std::uint32_t receive_options = XF_UNIQUE_NAME;
    switch (o.existing) {
    case Existing::unique: receive_options = XF_UNIQUE_NAME; break;
    case Existing::resume: receive_options = XF_RESUME; break;
    case Existing::overwrite: receive_options = XF_OVERWRITE; break;
    case Existing::skip: receive_options = 0; break;
    }
    (void)SetXferParameters(0, static_cast<std::int32_t>(receive_options));
    if (o.retries > 0) {
        (void)SetXferParameters(1, o.retries);
        (void)SetXferParameters(5, o.retries);
    }
    const long window = o.send_window >= 0 ? o.send_window : kDefaultSendWindow;
    (void)SetXferParameters(8, static_cast<std::int32_t>(window));
    if (o.timeout_seconds > 0) {
        const std::int32_t ticks = o.timeout_seconds * DL_TICKS_PER_SECOND;
        (void)SetXferParameters(2, ticks);
        (void)SetXferParameters(6, ticks);
    }
}

void register_end(const TransferEnd& end, Progress* progress) {
    for (Registered& r : g_ends) {
        if (r.port.load() == -1 || r.port.load() == end.port) {
            r.side = end.side;
            r.progress = progress;
            r.port.store(end.port);
            return;
        }
    }
}

std::int32_t run_end(const TransferEnd& end) {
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
