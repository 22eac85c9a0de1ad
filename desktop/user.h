// Acting as the user. Each call queues the input message a real desktop would
// queue for that action, for the thread that owns the window, and returns at
// once; the effect happens when that thread takes the message from its queue
// and dispatches it (or lets a dialog handle it). Any thread may call these,
// so a presenter running beside a blocking transfer can forward the user's
// keys and clicks.
//
// What a window shows is read with window.h and dialog.h: top_level_windows,
// window_text (a frame's title, a control's text), window_menu, child_windows,
// control_id, window_class_name, is_visible, window_rect, focus_of_owner, and
// revision to redraw only after a change. A presenter in its own thread:
//
//   std::uint64_t drawn = 0;
//   for (;;) {
//       if (revision() != drawn) {
//           drawn = revision();
//           for (Handle frame : top_level_windows()) {
//               if (!is_visible(frame)) continue;
//               draw_caption(window_text(frame), window_menu(frame));
//               for (Handle dialog : child_windows(frame))
//                   for (Handle control : child_windows(dialog))
//                       draw_control(window_class_name(control), window_rect(control),
//                                    window_text(control));
//           }
//       }
//       if (key == ESC) type_key(focus_of_owner(frame), VK_ESCAPE);
//   }
//
// Reads are consistent per call, not across calls: a window may vanish
// between two of them, and every reading call answers an unknown handle with
// an empty or zero value.
#pragma once

#include <cstdint>

#include "desktop/types.h"

namespace rurida::desktop {

// A click on a control of class "BUTTON": the button then sends WM_COMMAND
// (its id, BN_CLICKED; lparam the button) to its parent. False when the
// window is not a visible button.
bool press_button(Handle button);
// Picks the command item `id` of the window's menu: WM_COMMAND (id, 0) with
// lparam 0 for the window. False when its menu has no such item.
bool pick_menu_item(Handle window, std::uint32_t id);
// The close box or the system menu's Close: WM_SYSCOMMAND SC_CLOSE, which
// default processing turns into WM_CLOSE and then into destruction. False
// when the window has no system menu.
bool press_close_box(Handle window);
// A key press for the window (usually focus_of_owner(frame)): WM_KEYDOWN
// with the virtual key. False for an unknown window.
bool type_key(Handle window, WParam virtual_key);

}  // namespace rurida::desktop
