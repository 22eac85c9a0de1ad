// Basic vocabulary of the headless desktop: handles, messages, rectangles,
// window procedures and the numeric constants that window code uses.
//
// The numbers of messages, styles and commands are the conventional ones of
// the classic desktop API, so code written against that API reads the same
// here and a presenter can show raw values that mean something.
#pragma once

#include <cstdint>

namespace rurida::desktop {

// A window, dialog or control: a 32-bit id, 0 for none. Ids are never reused
// while the process runs.
using Handle = std::uint32_t;

// Message parameters are pointer-sized, as window procedures expect.
using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

using WindowProc = LResult (*)(Handle window, std::uint32_t message, WParam wparam, LParam lparam);
// A dialog procedure answers whether it handled the message (nonzero) or
// leaves it to default dialog processing (0).
using DialogProc = LResult (*)(Handle dialog, std::uint32_t message, WParam wparam, LParam lparam);

struct Message {
    Handle window = 0;  // 0: a message for the thread itself (WM_QUIT, thread messages)
    std::uint32_t message = 0;
    WParam wparam = 0;
    LParam lparam = 0;
};

// Pixels, top-left origin; for a child relative to its parent's origin.
struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

[[nodiscard]] constexpr WParam make_wparam(std::uint16_t low, std::uint16_t high) {
    return static_cast<WParam>(low) | (static_cast<WParam>(high) << 16);
}
[[nodiscard]] constexpr std::uint16_t low_word(WParam value) {
    return static_cast<std::uint16_t>(value & 0xFFFFu);
}
[[nodiscard]] constexpr std::uint16_t high_word(WParam value) {
    return static_cast<std::uint16_t>((value >> 16) & 0xFFFFu);
}

// Messages.
inline constexpr std::uint32_t WM_CREATE = 0x0001;      // lparam: the creation parameter
inline constexpr std::uint32_t WM_DESTROY = 0x0002;     // parent first, then its children
inline constexpr std::uint32_t WM_SETFOCUS = 0x0007;    // wparam: the window that had the focus
inline constexpr std::uint32_t WM_CLOSE = 0x0010;       // default processing destroys the window
inline constexpr std::uint32_t WM_QUIT = 0x0012;        // thread message; wparam: exit code
inline constexpr std::uint32_t WM_KEYDOWN = 0x0100;     // wparam: virtual key
inline constexpr std::uint32_t WM_CHAR = 0x0102;        // wparam: character (made by translate)
inline constexpr std::uint32_t WM_INITDIALOG = 0x0110;  // wparam: first tab-stop control; lparam: init parameter
inline constexpr std::uint32_t WM_COMMAND = 0x0111;     // wparam: id | notification << 16; lparam: control or 0
inline constexpr std::uint32_t WM_SYSCOMMAND = 0x0112;  // wparam: SC_ command
inline constexpr std::uint32_t WM_LBUTTONUP = 0x0202;   // a click released over the window
inline constexpr std::uint32_t WM_USER = 0x0400;        // first number free for applications

// WM_SYSCOMMAND commands.
inline constexpr WParam SC_CLOSE = 0xF060;

// WM_COMMAND notification of a button, and the command ids of dialogs.
inline constexpr std::uint16_t BN_CLICKED = 0;
inline constexpr std::int32_t IDOK = 1;
inline constexpr std::int32_t IDCANCEL = 2;
// Control id of controls that need none (labels).
inline constexpr std::int32_t ID_NONE = -1;

// Virtual keys.
inline constexpr WParam VK_TAB = 0x09;
inline constexpr WParam VK_RETURN = 0x0D;
inline constexpr WParam VK_ESCAPE = 0x1B;

// Window styles.
inline constexpr std::uint32_t WS_OVERLAPPED = 0x00000000;
inline constexpr std::uint32_t WS_TABSTOP = 0x00010000;
inline constexpr std::uint32_t WS_GROUP = 0x00020000;
inline constexpr std::uint32_t WS_MINIMIZEBOX = 0x00020000;  // same bit as WS_GROUP: groups are for controls
inline constexpr std::uint32_t WS_SYSMENU = 0x00080000;      // a system menu and a close box
inline constexpr std::uint32_t WS_BORDER = 0x00800000;
inline constexpr std::uint32_t WS_CAPTION = 0x00C00000;
inline constexpr std::uint32_t WS_VISIBLE = 0x10000000;
inline constexpr std::uint32_t WS_CHILD = 0x40000000;
inline constexpr std::uint32_t WS_POPUP = 0x80000000;

// Control styles.
inline constexpr std::uint32_t SS_LEFT = 0x0000;
inline constexpr std::uint32_t ES_LEFT = 0x0000;
inline constexpr std::uint32_t ES_AUTOHSCROLL = 0x0080;
inline constexpr std::uint32_t ES_READONLY = 0x0800;
inline constexpr std::uint32_t BS_PUSHBUTTON = 0x0000;

// Dialog template styles.
inline constexpr std::uint32_t DS_SETFONT = 0x0040;  // the template names its font

// Position a window creation leaves to the desktop.
inline constexpr std::int32_t CW_USEDEFAULT = static_cast<std::int32_t>(0x80000000u);

// show_window commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOW = 5;

// set_window_pos flags.
inline constexpr std::uint32_t SWP_NOSIZE = 0x0001;
inline constexpr std::uint32_t SWP_NOMOVE = 0x0002;
inline constexpr std::uint32_t SWP_NOZORDER = 0x0004;

// peek_message flags.
inline constexpr std::uint32_t PM_NOREMOVE = 0x0000;
inline constexpr std::uint32_t PM_REMOVE = 0x0001;

// System metrics.
inline constexpr int SM_CYCAPTION = 4;
inline constexpr int SM_CYMENU = 15;

// Stock icons, cursors and brushes, as opaque nonzero ids.
inline constexpr std::uintptr_t IDI_APPLICATION = 32512;
inline constexpr std::uintptr_t IDC_ARROW = 32512;
inline constexpr int WHITE_BRUSH = 0;

}  // namespace rurida::desktop
