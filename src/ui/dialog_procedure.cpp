// The dialog carries the fields and the "CANCEL" button. It finds its port
// through the block in the frame's window value 0.
#include "desktop/dialog.h"
#include "desktop/window.h"
#include "link/port.h"
#include "ui/resources.h"
#include "ui/window_procedures.h"

namespace rurida::ui {

using namespace desktop;

LResult dialog_procedure(Handle dialog, std::uint32_t message, WParam wparam, LParam) {
    const Handle frame = parent_window(dialog);
    const auto* block = reinterpret_cast<const XferControlBlock*>(get_window_value(frame, FRAME_BLOCK));
    PortState* port = block == nullptr ? nullptr : link::port_state(block->port);

    switch (message) {
    case WM_INITDIALOG: {
        // The frame was made with no size: it takes the dialog's, plus its
        // caption and menu bar.
        const Rect r = window_rect(dialog);
        set_window_pos(frame, 0, 0, r.width,
                       r.height + system_metric(SM_CYCAPTION) + system_metric(SM_CYMENU),
                       SWP_NOMOVE | SWP_NOZORDER);
        return 1;
    }
    case WM_COMMAND:
        // "CANCEL", or Escape turned into the same command.
        if (low_word(wparam) == IDC_CANCEL && port != nullptr) port->flags |= DL_PORT_ABORT;
        return 0;
    case WM_CLOSE:
        if (port == nullptr) return 0;
        port->flags |= DL_PORT_ABORT;
        return 1;
    case WM_DESTROY:
        if (port != nullptr) {
            port->flags |= DL_PORT_ABORT;
            // A newer window for the same port keeps its handle.
            if (port->dialog == dialog) port->dialog = 0;
        }
        set_window_value(frame, FRAME_DIALOG, 0);
        return 1;
    default:
        return 0;
    }
}

}  // namespace rurida::ui
