// The headless desktop: window classes, windows, modeless dialogs from
// in-code templates, window values, dialog item texts, and a message queue
// per thread. It draws nothing. Presenters (a terminal view, tests) read what
// the windows show and act as the user through user.h.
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
// All state is process-wide and guarded by one lock, which is never held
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
