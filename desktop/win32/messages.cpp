// The thread's message queue on the real window system, and the acts of the
// user as the input messages the system would queue for them.
#include "desktop/message_queue.h"
#include "desktop/user.h"
#include "desktop/window.h"

#include <vector>

#include "desktop/win32/handles.h"

namespace rurida::desktop {

using host::to_handle;
using host::to_hwnd;

bool post_message(Handle window, std::uint32_t message, WParam wparam, LParam lparam) {
    if (window == 0) return PostThreadMessageA(GetCurrentThreadId(), message, wparam, lparam) != FALSE;
    return PostMessageA(to_hwnd(window), message, wparam, lparam) != FALSE;
}

void post_quit_message(std::int32_t exit_code) { PostQuitMessage(exit_code); }

bool peek_message(Message& message, std::uint32_t flags) {
    MSG msg{};
    if (!PeekMessageA(&msg, nullptr, 0, 0, flags)) return false;
    message = Message{to_handle(msg.hwnd), msg.message, msg.wParam, msg.lParam};
    return true;
}

bool translate_message(const Message& message) {
    const MSG msg = host::to_msg(message);
    return TranslateMessage(&msg) != FALSE;
}

LResult dispatch_message(const Message& message) {
    const MSG msg = host::to_msg(message);
    return DispatchMessageA(&msg);
}

LResult send_message(Handle window, std::uint32_t message, WParam wparam, LParam lparam) {
    return SendMessageA(to_hwnd(window), message, wparam, lparam);
}

LResult default_window_proc(Handle window, std::uint32_t message, WParam wparam, LParam lparam) {
    return DefWindowProcA(to_hwnd(window), message, wparam, lparam);
}

// The system keeps no count: the posted messages are taken and posted again
// in the order they came, a quit request last, where the system keeps it.
std::size_t queued_messages() {
    std::vector<MSG> posted;
    bool quit = false;
    int quit_code = 0;
    MSG msg{};
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE | PM_NOYIELD | PM_QS_POSTMESSAGE)) {
        if (msg.message == WM_QUIT) {
            quit = true;
            quit_code = static_cast<int>(msg.wParam);
            break;
        }
        posted.push_back(msg);
    }
    for (const MSG& m : posted) {
        if (m.hwnd == nullptr) {
            PostThreadMessageA(GetCurrentThreadId(), m.message, m.wParam, m.lParam);
        } else {
            PostMessageA(m.hwnd, m.message, m.wParam, m.lParam);
        }
    }
    if (quit) PostQuitMessage(quit_code);
    return posted.size() + (quit ? 1 : 0);
}

bool press_button(Handle button) {
    if (lstrcmpiA(window_class_name(button).c_str(), "BUTTON") != 0 || !is_visible(button)) return false;
    return PostMessageA(to_hwnd(button), BM_CLICK, 0, 0) != FALSE;
}

bool pick_menu_item(Handle window, std::uint32_t id) {
    const HMENU menu = window == 0 ? nullptr : GetMenu(to_hwnd(window));
    if (menu == nullptr || GetMenuState(menu, id, MF_BYCOMMAND) == static_cast<UINT>(-1)) return false;
    return PostMessageA(to_hwnd(window), WM_COMMAND, MAKEWPARAM(id, 0), 0) != FALSE;
}

bool press_close_box(Handle window) {
    if ((window_style(window) & WS_SYSMENU) == 0) return false;
    return PostMessageA(to_hwnd(window), WM_SYSCOMMAND, SC_CLOSE, 0) != FALSE;
}

// Repeat count 1, as a key pressed once.
bool type_key(Handle window, WParam virtual_key) {
    if (!is_window(window)) return false;
    return PostMessageA(to_hwnd(window), WM_KEYDOWN, virtual_key, 1) != FALSE;
}

}  // namespace rurida::desktop
