/*
 * Implements windows as records in the shared store: creation, destruction, focus, visibility and
 * properties. Records are read and changed under the store's lock, which is released before a
 * message is sent, because a window procedure may call back into these functions and the mutex is
 * not recursive. A procedure may also destroy windows, so handles are looked up again after
 * sending. Changes that a presenter could show, focus included, raise the revision counter.
 */
#include "desktop/window.h"

#include <algorithm>

#include "desktop/message_queue.h"
#include "desktop/posix/store.h"

namespace rurida::desktop {

using detail::Store;
using detail::WindowRecord;

namespace {

// Ties a window to the thread that created it: other threads can neither destroy it nor give it
// the focus.
bool owned_here(const WindowRecord& w) { return w.thread == std::this_thread::get_id(); }

// Pre-order: the window, then each child's subtree.
void collect_subtree(Store& s, Handle window, std::vector<Handle>& out) {
    WindowRecord* w = detail::find_window(s, window);
    if (w == nullptr) return;
    out.push_back(window);
    for (Handle child : w->children) collect_subtree(s, child, out);
}

// Runs the reader under the lock and returns its result by value, so nothing refers to the record
// afterwards. The reader must not call anything that takes the lock. T is deduced from the absent
// value, which is why callers spell out its type.
template <typename T, typename F>
T read(Handle window, T absent, F&& reader) {
    Store& s = detail::store();
    std::lock_guard<std::mutex> guard(s.lock);
    const WindowRecord* w = detail::find_window(s, window);
    return w == nullptr ? absent : reader(*w);
}

}  // namespace

// The record exists before WM_CREATE is sent, so the procedure can already use the handle, for
// example to create children.
Handle create_window(std::uint32_t ex_style, const char* class_name, const char* title,
                     std::uint32_t style, std::int32_t x, std::int32_t y, std::int32_t width,
                     std::int32_t height, Handle parent, const MenuTemplate* menu,
                     std::uintptr_t instance, LParam param) {
    Handle handle = 0;
    {
        Store& s = detail::store();
        std::lock_guard<std::mutex> guard(s.lock);
        handle = detail::create_record(s, ex_style, class_name, title, style, Rect{x, y, width, height},
                                       parent, menu, instance, 0);
    }
    if (handle == 0) return 0;
    // A procedure that answers -1 vetoes the window. The cleanup is an ordinary destruction, so
    // WM_DESTROY is still sent.
    if (send_message(handle, WM_CREATE, 0, param) == -1) {
        destroy_window(handle);
        return 0;
    }
    if (style & WS_VISIBLE) {
        // Created visible: shown the same way as by show_window.
        {
            Store& s = detail::store();
            std::lock_guard<std::mutex> guard(s.lock);
            // With the bit left set, show_window would take the window for one already shown and
            // would not give it the focus. The lookup can fail because the WM_CREATE handler may
            // have destroyed the window.
            if (WindowRecord* w = detail::find_window(s, handle)) w->style &= ~WS_VISIBLE;
        }
        show_window(handle, SW_SHOW);
    }
    // Handlers of WM_CREATE or WM_SETFOCUS may have destroyed the window, and then the caller must
    // not get its handle.
    return is_window(handle) ? handle : 0;
}

// Works in two locked phases with the messages between them: mark the subtree, send WM_DESTROY,
// then remove the records. Handlers can therefore still read the text, children and values of
// every window in the subtree.
bool destroy_window(Handle window) {
    std::vector<Handle> subtree;
    {
        Store& s = detail::store();
        std::lock_guard<std::mutex> guard(s.lock);
        WindowRecord* w = detail::find_window(s, window);
        // The destroying mark makes a nested call from a WM_DESTROY handler return false, so only
        // the outermost call removes the records and the later lookups find them.
        if (w == nullptr || !owned_here(*w) || w->destroying) return false;
        collect_subtree(s, window, subtree);
        for (Handle h : subtree) detail::find_window(s, h)->destroying = true;
    }
    // No child can be added meanwhile: create_record refuses a parent that is
    // being destroyed.
    for (Handle h : subtree) send_message(h, WM_DESTROY, 0, 0);

    Store& s = detail::store();
    std::lock_guard<std::mutex> guard(s.lock);
    WindowRecord* w = detail::find_window(s, window);
    // Only the root of the subtree has to be unlinked, as the parents of the others go too. For a
    // top-level window the parent is 0 and the lookup gives null.
    if (WindowRecord* parent = detail::find_window(s, w->parent)) {
        auto& siblings = parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), window), siblings.end());
    }
    s.z_order.erase(std::remove(s.z_order.begin(), s.z_order.end(), window), s.z_order.end());
    for (Handle h : subtree) {
        WindowRecord* gone = detail::find_window(s, h);
        auto cls = s.classes.find(gone->class_name);
        // Once this count is back to 0, unregister_class accepts the class again.
        if (cls != s.classes.end()) --cls->second.windows;
        // No focus may point to a removed window. It cannot return meanwhile, since set_focus
        // refuses windows marked as destroying.
        for (auto& [thread, record] : s.threads) {
            if (record.focus == h) record.focus = 0;
        }
        // Comes last in the loop because gone points into this entry.
        s.windows.erase(h);
    }
    ++s.revision;
    return true;
}

bool is_window(Handle window) {
    return read(window, false, [](const WindowRecord&) { return true; });
}

// The offset counts window bytes in steps of 4, yet each slot holds a whole pointer-sized value.
// With 8 window bytes, offsets 0 and 4 reach slots 0 and 1, and 8 is refused. The result is the
// old value, so 0 can mean either failure or a slot that held 0.
std::uintptr_t set_window_value(Handle window, std::int32_t offset, std::uintptr_t value) {
    Store& s = detail::store();
    std::lock_guard<std::mutex> guard(s.lock);
    WindowRecord* w = detail::find_window(s, window);
    if (w == nullptr || offset < 0 || offset % 4 != 0) return 0;
    const auto slot = static_cast<std::size_t>(offset / 4);
    if (slot >= w->values.size()) return 0;
    return std::exchange(w->values[slot], value);
}

std::uintptr_t get_window_value(Handle window, std::int32_t offset) {
    // The return type is written out because the plain 0 and the slot value would deduce different
    // types.
    return read(window, std::uintptr_t{0}, [offset](const WindowRecord& w) -> std::uintptr_t {
        if (offset < 0 || offset % 4 != 0) return 0;
        const auto slot = static_cast<std::size_t>(offset / 4);
        return slot < w.values.size() ? w.values[slot] : 0;
    });
}

bool set_window_text(Handle window, const char* text) {
    Store& s = detail::store();
    std::lock_guard<std::mutex> guard(s.lock);
    WindowRecord* w = detail::find_window(s, window);
    if (w == nullptr) return false;
    w->text = text == nullptr ? "" : text;
    // Raised even when the new text equals the old one.
    ++s.revision;
    return true;
}

std::string window_text(Handle window) {
    return read(window, std::string(), [](const WindowRecord& w) { return w.text; });
}

Handle parent_window(Handle window) {
    return read(window, Handle{0}, [](const WindowRecord& w) { return w.parent; });
}

// A copy in order of creation; the caller can walk it without the lock, but its handles may go
// stale.
std::vector<Handle> child_windows(Handle window) {
    return read(window, std::vector<Handle>(), [](const WindowRecord& w) { return w.children; });
}

std::vector<Handle> top_level_windows() {
    Store& s = detail::store();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.z_order;
}

std::string window_class_name(Handle window) {
    return read(window, std::string(), [](const WindowRecord& w) { return w.class_name; });
}

std::uint32_t window_style(Handle window) {
    return read(window, std::uint32_t{0}, [](const WindowRecord& w) { return w.style; });
}

std::int32_t control_id(Handle window) {
    return read(window, std::int32_t{0}, [](const WindowRecord& w) { return w.id; });
}

const MenuTemplate* window_menu(Handle window) {
    return read(window, static_cast<const MenuTemplate*>(nullptr),
                [](const WindowRecord& w) { return w.menu; });
}

std::uintptr_t window_instance(Handle window) {
    return read(window, std::uintptr_t{0}, [](const WindowRecord& w) { return w.instance; });
}

// Returns whether the window was visible before, not whether the call worked: false also stands
// for an unknown window. Every command other than SW_HIDE shows it.
bool show_window(Handle window, int command) {
    bool was_visible = false;
    bool activate = false;
    {
        Store& s = detail::store();
        std::lock_guard<std::mutex> guard(s.lock);
        WindowRecord* w = detail::find_window(s, window);
        if (w == nullptr) return false;
        was_visible = (w->style & WS_VISIBLE) != 0;
        if (command == SW_HIDE) {
            w->style &= ~WS_VISIBLE;
        } else {
            w->style |= WS_VISIBLE;
            // Only a change from hidden to shown activates, so showing a visible window again does
            // not pull the focus back.
            activate = !was_visible && (w->style & WS_CHILD) == 0 && owned_here(*w);
        }
        if (was_visible != ((w->style & WS_VISIBLE) != 0)) ++s.revision;
    }
    // A top-level window that appears becomes the active one and takes the focus.
    if (activate) set_focus(window);
    return was_visible;
}

// A window counts as visible only if it and all its ancestors have the style bit. The whole climb
// happens under one lock, and it ends when parent 0 finds no record.
bool is_visible(Handle window) {
    Store& s = detail::store();
    std::lock_guard<std::mutex> guard(s.lock);
    const WindowRecord* w = detail::find_window(s, window);
    if (w == nullptr) return false;
    for (; w != nullptr; w = detail::find_window(s, w->parent)) {
        if ((w->style & WS_VISIBLE) == 0) return false;
    }
    return true;
}

Rect window_rect(Handle window) {
    return read(window, Rect{}, [](const WindowRecord& w) { return w.rect; });
}

// The flags name what to leave alone. SWP_NOMOVE with SWP_NOSIZE gives 3, which keeps the
// rectangle and only raises the window.
bool set_window_pos(Handle window, std::int32_t x, std::int32_t y, std::int32_t width,
                    std::int32_t height, std::uint32_t flags) {
    Store& s = detail::store();
    std::lock_guard<std::mutex> guard(s.lock);
    WindowRecord* w = detail::find_window(s, window);
    if (w == nullptr) return false;
    if ((flags & SWP_NOMOVE) == 0) {
        w->rect.x = x;
        w->rect.y = y;
    }
    if ((flags & SWP_NOSIZE) == 0) {
        w->rect.width = width;
        w->rect.height = height;
    }
    if ((flags & SWP_NOZORDER) == 0 && w->parent == 0) {
        // Taking the handle out first keeps it in the list once; the end of the list is the top.
        s.z_order.erase(std::remove(s.z_order.begin(), s.z_order.end(), window), s.z_order.end());
        s.z_order.push_back(window);
    }
    ++s.revision;
    return true;
}

// Handle 0 clears the calling thread's focus and sends nothing. A result of 0 means either no
// earlier focus or a refused window.
Handle set_focus(Handle window) {
    Handle previous = 0;
    {
        Store& s = detail::store();
        std::lock_guard<std::mutex> guard(s.lock);
        if (window != 0) {
            const WindowRecord* w = detail::find_window(s, window);
            if (w == nullptr || !owned_here(*w) || w->destroying) return 0;
        }
        detail::ThreadRecord& t = detail::this_thread_record(s);
        previous = t.focus;
        t.focus = window;
        ++s.revision;
    }
    // Sent after the record is updated, so a handler that calls focus() gets this window.
    if (window != 0) send_message(window, WM_SETFOCUS, previous, 0);
    return previous;
}

Handle focus() {
    Store& s = detail::store();
    std::lock_guard<std::mutex> guard(s.lock);
    return detail::this_thread_record(s).focus;
}

// Looks up the owner's record, not the caller's, so a presenter thread can ask. It uses find to
// avoid making a record for a thread that has ended.
Handle focus_of_owner(Handle window) {
    Store& s = detail::store();
    std::lock_guard<std::mutex> guard(s.lock);
    const WindowRecord* w = detail::find_window(s, window);
    if (w == nullptr) return 0;
    auto t = s.threads.find(w->thread);
    return t == s.threads.end() ? 0 : t->second.focus;
}

std::uint64_t revision() {
    Store& s = detail::store();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.revision;
}

}  // namespace rurida::desktop
