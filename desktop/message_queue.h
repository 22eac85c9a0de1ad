// Messages: a queue per thread, posting, peeking, translating, dispatching,
// sending, and default window processing.
#pragma once

#include <cstdint>

#include "desktop/types.h"

namespace rurida::desktop {

// Queues a message for the thread that owns `window`; with window 0 for the
// calling thread. False for an unknown window. Any thread may post.
bool post_message(Handle window, std::uint32_t message, WParam wparam, LParam lparam);
// Queues WM_QUIT with the exit code for the calling thread.
void post_quit_message(std::int32_t exit_code);

// Takes the oldest message of the calling thread's queue, for any of its
// windows or the thread itself; PM_REMOVE removes it. False when the queue is empty.
[[nodiscard]] bool peek_message(Message& message, std::uint32_t flags);

// Makes the character message of a key press (WM_CHAR after WM_KEYDOWN of
// Tab, Enter, Escape and the printable keys) and queues it; true when it did.
bool translate_message(const Message& message);
// Calls the procedure of the message's window; 0 for thread messages and
// windows that no longer exist.
LResult dispatch_message(const Message& message);
// Calls the window's procedure at once, on the calling thread, which must own
// the window; 0 otherwise.
LResult send_message(Handle window, std::uint32_t message, WParam wparam, LParam lparam);

// What a window does with a message its procedure leaves alone: the close
// command of the system menu becomes WM_CLOSE, WM_CLOSE destroys the window,
// everything else gives 0.
LResult default_window_proc(Handle window, std::uint32_t message, WParam wparam, LParam lparam);

// Messages waiting in the calling thread's queue.
[[nodiscard]] std::size_t queued_messages();

}  // namespace rurida::desktop
