// Windows: creation and destruction, window values, texts, visibility,
// position, focus.
//
// A window belongs to the thread that created it. Calls that run window
// procedures (create, destroy, show, set_focus) act only on windows of the
// calling thread and fail for others; the reading calls and the setters of
// plain attributes may be used from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "desktop/resources.h"
#include "desktop/types.h"

namespace rurida::desktop {

// Creates a window of a registered class and sends it WM_CREATE (lparam:
// `param`); a WM_CREATE result of -1 destroys it again and gives 0. A null
// `menu` gives a top-level window its class's menu. CW_USEDEFAULT as x lets
// the desktop place a top-level window; children need an existing parent of
// the same thread. Result: the new handle, or 0.
[[nodiscard]] Handle create_window(std::uint32_t ex_style, const char* class_name, const char* title,
                                   std::uint32_t style, std::int32_t x, std::int32_t y,
                                   std::int32_t width, std::int32_t height, Handle parent,
                                   const MenuTemplate* menu, std::uintptr_t instance, LParam param);

// Sends WM_DESTROY to the window and then to each of its descendants, parent
// before children, and removes them all. While those messages run every one
// of them still exists (its values can be read). False for an unknown
// handle, a window of another thread, or one already being destroyed.
bool destroy_window(Handle window);

[[nodiscard]] bool is_window(Handle window);

// Window values by byte offset (see WindowClass::window_bytes). Both return
// the previous value; an offset that is not a multiple of 4 within the
// class's bytes, or an unknown window, gives 0 and changes nothing.
std::uintptr_t set_window_value(Handle window, std::int32_t offset, std::uintptr_t value);
[[nodiscard]] std::uintptr_t get_window_value(Handle window, std::int32_t offset);

bool set_window_text(Handle window, const char* text);
[[nodiscard]] std::string window_text(Handle window);

[[nodiscard]] Handle parent_window(Handle window);
[[nodiscard]] std::vector<Handle> child_windows(Handle window);  // in creation order
[[nodiscard]] std::vector<Handle> top_level_windows();            // bottom to top of the Z order
[[nodiscard]] std::string window_class_name(Handle window);
[[nodiscard]] std::uint32_t window_style(Handle window);
[[nodiscard]] std::int32_t control_id(Handle window);         // 0 for windows that are not controls
[[nodiscard]] const MenuTemplate* window_menu(Handle window);  // null when it has none
[[nodiscard]] std::uintptr_t window_instance(Handle window);

// SW_SHOW or SW_HIDE; showing a top-level window of the calling thread also
// gives it the focus. Returns whether it was visible before.
bool show_window(Handle window, int command);
// The window has WS_VISIBLE and so has every ancestor.
[[nodiscard]] bool is_visible(Handle window);

// Position and size in pixels; a child's position is relative to its parent.
[[nodiscard]] Rect window_rect(Handle window);
// SWP_NOMOVE keeps the position, SWP_NOSIZE the size; without SWP_NOZORDER a
// top-level window goes to the top of the Z order.
bool set_window_pos(Handle window, std::int32_t x, std::int32_t y, std::int32_t width,
                    std::int32_t height, std::uint32_t flags);

// Gives the focus to a window of the calling thread (0: to none) and sends it
// WM_SETFOCUS with the previous focus. Returns the previous focus, or 0 when
// the window is unknown or belongs to another thread.
Handle set_focus(Handle window);
[[nodiscard]] Handle focus();  // the calling thread's
// The focus of the thread that owns `window`: how a presenter finds where
// typed keys go.
[[nodiscard]] Handle focus_of_owner(Handle window);

// A count that grows on every change a presenter could show (windows made or
// destroyed, texts, visibility, positions, focus), for redrawing only when
// something changed.
[[nodiscard]] std::uint64_t revision();

}  // namespace rurida::desktop
