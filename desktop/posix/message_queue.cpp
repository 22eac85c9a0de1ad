/*
 * Carries messages along two paths: posting appends to the queue of the window's thread, which
 * that thread drains by peeking and dispatching, while sending calls the window's procedure
 * directly. Dispatching ends in the same send path, so both run the procedure on the owning
 * thread. The store's lock covers just the lookups and queue changes, which lets procedures call
 * back into these functions.
 */
#include "desktop/message_queue.h"

#include "desktop/posix/store.h"
#include "desktop/window.h"

namespace rurida::desktop {

using detail::Store;

bool post_message(Handle window, std::uint32_t message, WParam wparam, LParam lparam) {
    Store& s = detail::store();
    std::lock_guard<std::mutex> guard(s.lock);
    std::thread::id owner = std::this_thread::get_id();
    if (window != 0) {
        const detail::WindowRecord* w = detail::find_window(s, window);
        if (w == nullptr) return false;
        owner = w->thread;
    }
    s.threads[owner].queue.push_back(Message{window, message, wparam, lparam});
    return true;
}

void post_quit_message(std::int32_t exit_code) {
    // Going through 32 unsigned bits prevents sign extension: -1 arrives as 0xFFFFFFFF.
    post_message(0, WM_QUIT, static_cast<WParam>(static_cast<std::uint32_t>(exit_code)), 0);
}

bool peek_message(Message& message, std::uint32_t flags) {
    Store& s = detail::store();
    std::lock_guard<std::mutex> guard(s.lock);
    auto& queue = detail::this_thread_record(s).queue;
    // The caller's message is left untouched in this case.
    if (queue.empty()) return false;
    message = queue.front();
    if (flags & PM_REMOVE) queue.pop_front();
    return true;
}

bool translate_message(const Message& message) {
    if (message.message != WM_KEYDOWN) return false;
    const WParam key = message.wparam;
    const bool makes_character = key == VK_TAB || key == VK_RETURN || key == VK_ESCAPE ||
                                 (key >= 0x20 && key <= 0x5A);
    if (!makes_character) return false;
    // Joins the back of the queue, behind whatever was already waiting, with the key code
    // unchanged as the character.
    return post_message(message.window, WM_CHAR, key, message.lparam);
}

LResult dispatch_message(const Message& message) {
    if (message.window == 0) return 0;
    return send_message(message.window, message.message, message.wparam, message.lparam);
}

LResult send_message(Handle window, std::uint32_t message, WParam wparam, LParam lparam) {
    WindowProc procedure = nullptr;
    {
        Store& s = detail::store();
        std::lock_guard<std::mutex> guard(s.lock);
        const detail::WindowRecord* w = detail::find_window(s, window);
        if (w == nullptr || w->thread != std::this_thread::get_id()) return 0;
        // Copied out under the lock, since the record may be gone once the lock is released or the
        // procedure destroys its window.
        procedure = w->procedure;
    }
    return procedure(window, message, wparam, lparam);
}

LResult default_window_proc(Handle window, std::uint32_t message, WParam wparam, LParam) {
    switch (message) {
    case WM_SYSCOMMAND:
        // The low four bits of the command are ignored. WM_CLOSE goes through the window's own
        // procedure, which can keep the window open by not passing it on to here.
        if ((wparam & 0xFFF0u) == SC_CLOSE) send_message(window, WM_CLOSE, 0, 0);
        return 0;
    case WM_CLOSE:
        destroy_window(window);
        return 0;
    default:
        return 0;
    }
}

std::size_t queued_messages() {
    Store& s = detail::store();
    std::lock_guard<std::mutex> guard(s.lock);
    return detail::this_thread_record(s).queue.size();
}

}  // namespace rurida::desktop
