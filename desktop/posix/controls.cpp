// The built-in window classes: labels, edit fields, push buttons, and the
// dialog class that hands messages to a dialog procedure.
#include <algorithm>

#include "desktop/dialog.h"
#include "desktop/message_queue.h"
#include "desktop/posix/store.h"
#include "desktop/window.h"

namespace rurida::desktop::detail {

LResult control_proc(Handle window, std::uint32_t message, WParam wparam, LParam lparam) {
    return default_window_proc(window, message, wparam, lparam);
}

LResult button_proc(Handle window, std::uint32_t message, WParam wparam, LParam lparam) {
    if (message == WM_LBUTTONUP) {
        const std::int32_t id = control_id(window);
        send_message(parent_window(window), WM_COMMAND,
                     make_wparam(static_cast<std::uint16_t>(id), BN_CLICKED),
                     static_cast<LParam>(window));
        return 0;
    }
    return default_window_proc(window, message, wparam, lparam);
}

LResult dialog_class_proc(Handle window, std::uint32_t message, WParam wparam, LParam lparam) {
    DialogProc procedure = nullptr;
    {
        Store& s = store();
        std::lock_guard<std::mutex> guard(s.lock);
        const WindowRecord* w = find_window(s, window);
        if (w == nullptr) return 0;
        procedure = w->dialog_procedure;
    }
    if (procedure != nullptr) {
        const LResult handled = procedure(window, message, wparam, lparam);
        if (handled != 0) return handled;
    }
    // Default dialog processing: the focus given to a dialog goes on to its
    // first tab-stop control. Nothing else, not even WM_CLOSE, is acted on.
    if (message == WM_SETFOCUS) {
        for (Handle child : child_windows(window)) {
            if ((window_style(child) & (WS_TABSTOP | WS_VISIBLE)) == (WS_TABSTOP | WS_VISIBLE)) {
                set_focus(child);
                break;
            }
        }
    }
    return 0;
}

}  // namespace rurida::desktop::detail
