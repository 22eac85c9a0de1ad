// FileTransferDialog and the create, update and destroy calls of the
// per-port statistics window: a frame of class "ZelkXferWClass" with the
// menu, and inside it the modeless dialog with the fields.
#include <atomic>
#include <cinttypes>
#include <cstdio>

#include "desktop/dialog.h"
#include "desktop/window.h"
#include "desktop/window_class.h"
#include "link/port.h"
#include "rurida32.h"
#include "transfer/module.h"
#include "ui/resources.h"
#include "ui/window_procedures.h"

namespace rurida::ui {
namespace {

using namespace desktop;

constexpr std::uint32_t FRAME_STYLE = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
static_assert(FRAME_STYLE == 0x00CA0000u);

// Set once the class is registered, never cleared; a failed registration
// leaves it clear so that the next window tries again. Atomic, because
// windows for different ports may be created on different threads.
std::atomic<bool> class_registered{false};

[[nodiscard]] bool register_frame_class(std::uintptr_t instance) {
    if (class_registered.load()) return true;
    if (!add_resources(instance)) return false;
    const WindowClass frame_class = {
        .style = 0,
        .procedure = frame_procedure,
        .class_bytes = 0,
        .window_bytes = FRAME_VALUE_BYTES,
        .instance = instance,
        .icon = load_icon(0, IDI_APPLICATION),
        .cursor = load_cursor(0, IDC_ARROW),
        .background = stock_object(WHITE_BRUSH),
        .menu_name = MENU_NAME,
        .class_name = WINDOW_CLASS,
    };
    if (register_class(frame_class) == 0) {
        // Another thread may have registered it a moment ago.
        const auto existing = class_info(WINDOW_CLASS);
        if (!existing || existing->attributes.procedure != frame_procedure) return false;
    }
    class_registered.store(true);
    return true;
}

void set_number(Handle dialog, std::int32_t id, std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%" PRIu32, value);
    set_dialog_item_text(dialog, id, text);
}

[[nodiscard]] std::int32_t create(XferControlBlock& block) {
    PortState* port = link::port_state(block.port);
    if (port == nullptr) return -1;
    port->dialog = 0;
    const std::uintptr_t instance = transfer::module_instance();
    if (!register_frame_class(instance)) return -1;

    char title[40];
    std::snprintf(title, sizeof title, "Transfer Statistics <Port %" PRId32 ">", block.port);
    const Handle frame = create_window(0, WINDOW_CLASS, title, FRAME_STYLE, CW_USEDEFAULT, 0, 0, 0, 0,
                                       nullptr, instance, 0);
    set_window_value(frame, FRAME_BLOCK, reinterpret_cast<std::uintptr_t>(&block));
    const Handle dialog = create_dialog(instance, DIALOG_NAME, frame, dialog_procedure, 0);
    set_window_value(frame, FRAME_DIALOG, dialog);
    show_window(frame, SW_SHOW);
    show_window(dialog, SW_SHOW);
    port->dialog = dialog;
    return 0;
}

[[nodiscard]] std::int32_t update(const XferControlBlock& block) {
    const PortState* port = link::port_state(block.port);
    if (port == nullptr) return -1;
    const Handle dialog = port->dialog;
    if (dialog == 0) return 0;

    // Unsigned 32-bit figures, as the fields have always shown them.
    const bool sending = block.state >= 40;
    set_number(dialog, IDC_FILE_SIZE,
               sending ? block.search.found_size : static_cast<std::uint32_t>(block.file_length));
    set_dialog_item_text(dialog, IDC_FILE_NAME, block.file_name);
    set_number(dialog, IDC_BYTE_COUNT, static_cast<std::uint32_t>(block.byte_count));
    char errors[16];
    std::snprintf(errors, sizeof errors, "%" PRId32, block.error_count);
    set_dialog_item_text(dialog, IDC_ERROR_COUNT, errors);
    if (block.elapsed_ticks != 0) {
        // Whole bytes per tick first, then ticks per second: always a multiple of 18.
        const std::int64_t moved = static_cast<std::int64_t>(block.byte_count) - block.start_offset;
        const std::int64_t rate = moved / block.elapsed_ticks * DL_TICKS_PER_SECOND;
        set_number(dialog, IDC_TRANSFER_RATE, static_cast<std::uint32_t>(rate));
    } else {
        set_dialog_item_text(dialog, IDC_TRANSFER_RATE, "");
    }
    return 0;
}

[[nodiscard]] std::int32_t destroy(const XferControlBlock& block) {
    const PortState* port = link::port_state(block.port);
    if (port == nullptr) return -1;
    // The dialog's own WM_DESTROY clears the stored handle.
    if (port->dialog != 0) destroy_window(parent_window(port->dialog));
    return 0;
}

}  // namespace
}  // namespace rurida::ui

using namespace rurida;

extern "C" RURIDA32_API int32_t FileTransferDialog(int32_t port, int32_t enable) noexcept {
    PortState* state = link::port_state(port);
    if (state == nullptr) return -1;
    if (enable != 0) {
        state->flags |= DL_PORT_WINDOW;
    } else {
        state->flags &= ~DL_PORT_WINDOW;
    }
    return 0;
}

extern "C" RURIDA32_API int32_t ZelkXferCreateDialog(XferControlBlock* block) noexcept {
    if (block == nullptr) return -1;
    try {
        return ui::create(*block);
    } catch (...) {
        return -1;
    }
}

extern "C" RURIDA32_API int32_t ZelkXferUpdateDialog(XferControlBlock* block) noexcept {
    if (block == nullptr) return -1;
    try {
        return ui::update(*block);
    } catch (...) {
        return -1;
    }
}

extern "C" RURIDA32_API int32_t ZelkXferDestroyDialog(XferControlBlock* block) noexcept {
    if (block == nullptr) return -1;
    try {
        return ui::destroy(*block);
    } catch (...) {
        return -1;
    }
}
