// The window system the statistics window is written against: window
// classes, windows, modeless dialogs, window values, dialog item texts, and a
// message queue per thread.
//
// Two hosts implement it. posix/ is the headless desktop of the Linux
// edition: dialogs come from in-code templates (resources.h), nothing is
// drawn, and presenters (a terminal view, tests) read what the windows show
// and act as the user through user.h. win32/ is user32 itself: dialogs and
// menus are resources of the module, the windows are real, and user.h posts
// the messages that the system's own input would bring. The templates of
// resources.h, window_menu, dialog_template, dialog_base_units and revision
// belong to the headless desktop alone.
//
// Typical use by window code:
//
//   register_class({.procedure = frame_proc, .window_bytes = 8, .instance = me,
//                   .menu_name = "Menu", .class_name = "Frame"});
//   Handle frame = create_window(0, "Frame", "Title", WS_CAPTION | WS_SYSMENU,
//                                CW_USEDEFAULT, 0, 0, 0, 0, 0, nullptr, me, 0);
//   Handle dialog = create_dialog(me, "Fields", frame, dialog_proc, 0);
//   show_window(frame, SW_SHOW);
//
// and by the thread's message loop:
//
//   Message m;
//   while (peek_message(m, PM_REMOVE)) {
//       if (!is_dialog_message(dialog, m)) { translate_message(m); dispatch_message(m); }
//   }
//
// The headless desktop keeps all state process-wide under one lock, never held
// while a window or dialog procedure runs, so procedures may call back into
// any of these functions.
#pragma once

#include "desktop/dialog.h"
#include "desktop/message_queue.h"
#include "desktop/resources.h"
#include "desktop/types.h"
#include "desktop/user.h"
#include "desktop/window.h"
#include "desktop/window_class.h"
