// Modeless dialogs from the module's dialog resources, their items, and the
// system metrics, on the real window system.
#include "desktop/dialog.h"

#include "desktop/win32/handles.h"

namespace rurida::desktop {
namespace {

using host::to_handle;
using host::to_hwnd;

// What CreateDialogParamA hands to WM_INITDIALOG: the desktop procedure and
// the caller's own parameter. The procedure is then kept in the dialog's
// DWLP_USER slot; the few messages before WM_INITDIALOG go unanswered, as a
// dialog procedure that does not handle them would leave them.
struct Starting {
    DialogProc procedure;
    LParam init_param;
};

INT_PTR CALLBACK dialog_trampoline(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INITDIALOG) {
        const auto* starting = reinterpret_cast<const Starting*>(lparam);
        SetWindowLongPtrA(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(starting->procedure));
        return starting->procedure(to_handle(dialog), message, wparam, starting->init_param);
    }
    const auto procedure = reinterpret_cast<DialogProc>(GetWindowLongPtrA(dialog, DWLP_USER));
    if (procedure == nullptr) return FALSE;
    return procedure(to_handle(dialog), message, wparam, lparam);
}

}  // namespace

Handle create_dialog(std::uintptr_t instance, const char* template_name, Handle parent, DialogProc procedure,
                     LParam init_param) {
    if (procedure == nullptr || template_name == nullptr) return 0;
    // WM_INITDIALOG arrives before CreateDialogParamA returns.
    Starting starting{procedure, init_param};
    return to_handle(CreateDialogParamA(reinterpret_cast<HINSTANCE>(instance), template_name, to_hwnd(parent),
                                        dialog_trampoline, reinterpret_cast<LPARAM>(&starting)));
}

Handle dialog_item(Handle dialog, std::int32_t id) {
    if (dialog == 0) return 0;
    return to_handle(GetDlgItem(to_hwnd(dialog), id));
}

bool set_dialog_item_text(Handle dialog, std::int32_t id, const char* text) {
    return SetDlgItemTextA(to_hwnd(dialog), id, text) != FALSE;
}

std::string dialog_item_text(Handle dialog, std::int32_t id) {
    const HWND item = GetDlgItem(to_hwnd(dialog), id);
    if (item == nullptr) return {};
    const int length = GetWindowTextLengthA(item);
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    const UINT got = GetDlgItemTextA(to_hwnd(dialog), id, text.data(), length + 1);
    text.resize(got);
    return text;
}

Rect map_dialog_rect(Handle dialog, const Rect& units) {
    RECT r{units.x, units.y, units.x + units.width, units.y + units.height};
    if (!MapDialogRect(to_hwnd(dialog), &r)) return {};
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

std::int32_t system_metric(int index) { return GetSystemMetrics(index); }

bool is_dialog_message(Handle dialog, const Message& message) {
    if (dialog == 0) return false;
    MSG msg = host::to_msg(message);
    return IsDialogMessageA(to_hwnd(dialog), &msg) != FALSE;
}

}  // namespace rurida::desktop
