// The desktop's handles and messages as the real window system's: on 32-bit
// Windows an HWND is a 32-bit value, so a Handle holds it unchanged.
//
// Include this after the desktop headers: <windows.h> defines the message and
// style names as macros, which would rewrite the desktop's own constants.
#pragma once

#include "desktop/types.h"

#include <windows.h>

namespace rurida::desktop::host {

static_assert(sizeof(HWND) == sizeof(Handle), "a window handle fits the desktop's 32-bit Handle");

[[nodiscard]] inline HWND to_hwnd(Handle window) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
}
[[nodiscard]] inline Handle to_handle(HWND window) {
    return static_cast<Handle>(reinterpret_cast<std::uintptr_t>(window));
}

// A queued message rebuilt for the calls that take an MSG; time and cursor
// position are those of the message the thread took last.
[[nodiscard]] inline MSG to_msg(const Message& m) {
    MSG msg{};
    msg.hwnd = to_hwnd(m.window);
    msg.message = m.message;
    msg.wParam = m.wparam;
    msg.lParam = m.lparam;
    msg.time = static_cast<DWORD>(GetMessageTime());
    const DWORD pos = GetMessagePos();
    msg.pt.x = static_cast<short>(LOWORD(pos));
    msg.pt.y = static_cast<short>(HIWORD(pos));
    return msg;
}

}  // namespace rurida::desktop::host
