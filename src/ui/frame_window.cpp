// The frame carries the caption and the menu. It never stops a transfer
// itself: closing it or picking "C&LOSE" only sets the port's abort bit.
#include "desktop/message_queue.h"
#include "desktop/window.h"
#include "ui/abort_request.h"
#include "ui/resources.h"
#include "ui/window_procedures.h"

namespace rurida::ui {

using namespace desktop;

namespace {

const XferControlBlock* shown_block(Handle frame) {
    return reinterpret_cast<const XferControlBlock*>(get_window_value(frame, FRAME_BLOCK));
}

}  // namespace

LResult frame_procedure(Handle frame, std::uint32_t message, WParam wparam, LParam lparam) {
    switch (message) {
    case WM_CREATE:
        return 0;
    // The close box reaches here through default processing of WM_CLOSE.
    case WM_DESTROY:
        request_abort(shown_block(frame));
        return 0;
    case WM_SETFOCUS:
        if (const auto dialog = static_cast<Handle>(get_window_value(frame, FRAME_DIALOG))) {
            set_focus(dialog);
        }
        return 0;
    case WM_COMMAND:
        if (low_word(wparam) == CMD_CLOSE) {
            request_abort(shown_block(frame));
            return 0;
        }
        break;
    default:
        break;
    }
    return default_window_proc(frame, message, wparam, lparam);
}

}  // namespace rurida::ui
