/*
 * Turns a user's actions into posted messages. Apart from type_key, each function first checks
 * through the window queries that the action is possible, then returns what post_message reports.
 * The checks and the post are separate steps, so the window can change in between.
 */
#include "desktop/user.h"

#include "desktop/message_queue.h"
#include "desktop/resources.h"
#include "desktop/posix/store.h"
#include "desktop/window.h"

namespace rurida::desktop {

bool press_button(Handle button) {
    // An unknown handle has an empty class name and fails here. A button inside a hidden parent
    // counts as not visible.
    if (window_class_name(button) != detail::BUTTON_CLASS || !is_visible(button)) return false;
    return post_message(button, WM_LBUTTONUP, 0, 0);
}

bool pick_menu_item(Handle window, std::uint32_t id) {
    const MenuTemplate* menu = window_menu(window);
    if (menu == nullptr || find_menu_item(*menu, id) == nullptr) return false;
    return post_message(window, WM_COMMAND, make_wparam(static_cast<std::uint16_t>(id), 0), 0);
}

bool press_close_box(Handle window) {
    if ((window_style(window) & WS_SYSMENU) == 0) return false;
    return post_message(window, WM_SYSCOMMAND, SC_CLOSE, 0);
}

bool type_key(Handle window, WParam virtual_key) {
    return post_message(window, WM_KEYDOWN, virtual_key, 0);
}

}  // namespace rurida::desktop
