/*
 * Creates the process-wide store and provides the operations that the rest of the desktop builds
 * on: lookups, class registration, window records and per-thread records. Functions that are given
 * a Store count on their caller holding its lock. procedure_of and the thread exit hook take the
 * lock themselves, and since the mutex is not recursive they must not run while the same thread
 * holds it. A new window takes its procedure and value slots from its class, then is linked to its
 * parent or the z-order.
 */
#include "desktop/posix/store.h"

namespace rurida::desktop::detail {

Store& store() {
    // A local static is initialised once even when several threads arrive together; the others
    // wait. The lambda passes *s on and must not call store(), which would enter the same
    // initialisation again.
    static Store* const instance = [] {
        // Never destroyed: windows may still exist while static destructors run.
        auto* s = new Store;
        // No other thread can reach the new store yet; the lock keeps the rule that
        // register_locked runs with it held.
        std::lock_guard<std::mutex> guard(s->lock);
        const WindowClass controls[] = {
            {.procedure = control_proc, .class_name = STATIC_CLASS},
            {.procedure = control_proc, .class_name = EDIT_CLASS},
            {.procedure = button_proc, .class_name = BUTTON_CLASS},
            {.procedure = dialog_class_proc, .class_name = DIALOG_CLASS},
        };
        for (const WindowClass& c : controls) {
            static_cast<void>(register_locked(*s, c, true));
        }
        return s;
    }();
    return *instance;
}

WindowRecord* find_window(Store& s, Handle window) {
    if (window == 0) return nullptr;
    auto it = s.windows.find(window);
    return it == s.windows.end() ? nullptr : &it->second;
}

namespace {

// A thread's queue and focus go with the thread, so that a later thread that
// happens to get the same id starts with an empty queue.
struct ThreadExit {
    ~ThreadExit() {
        Store& s = store();
        std::lock_guard<std::mutex> guard(s.lock);
        s.threads.erase(std::this_thread::get_id());
    }
};

}  // namespace

ThreadRecord& this_thread_record(Store& s) {
    // Built the first time a thread gets here, so the cleanup runs at the end of just those
    // threads that asked for a record.
    thread_local ThreadExit on_exit;
    // Makes an empty record on first use. References into a std::map stay valid while other
    // threads' records come and go.
    return s.threads[std::this_thread::get_id()];
}

// Climbs the parent links until it meets the ancestor or runs out at 0. For a control 3 in dialog
// 2 in frame 1 it visits 3, 2, 1. Handle 0 is below nothing, not even 0.
bool is_descendant(const Store& s, Handle window, Handle ancestor) {
    while (window != 0) {
        if (window == ancestor) return true;
        auto it = s.windows.find(window);
        if (it == s.windows.end()) return false;
        window = it->second.parent;
    }
    return false;
}

// Copies the pointer out so that the caller can call the procedure after the lock is released.
WindowProc procedure_of(Handle window) {
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    const WindowRecord* w = find_window(s, window);
    return w == nullptr ? nullptr : w->procedure;
}

// All checks come before the first change, so a refused class leaves the store as it was and uses
// up no atom.
std::uint32_t register_locked(Store& s, const WindowClass& window_class, bool built_in) {
    if (window_class.class_name == nullptr || window_class.class_name[0] == '\0') return 0;
    if (window_class.procedure == nullptr) return 0;
    if (window_class.class_bytes < 0 || window_class.window_bytes < 0) return 0;
    if (s.classes.count(window_class.class_name) != 0) return 0;
    ClassRecord record;
    record.attributes = window_class;
    // The caller's strings need not outlive the call: their text is copied into the record and the
    // borrowed pointers are cleared.
    record.attributes.menu_name = nullptr;
    record.attributes.class_name = nullptr;
    record.menu_name = window_class.menu_name == nullptr ? "" : window_class.menu_name;
    record.class_name = window_class.class_name;
    record.built_in = built_in;
    s.classes.emplace(record.class_name, std::move(record));
    // Counting starts above 0xC000, so the four built-in classes take 0xC001 to 0xC004 and the
    // next class gets 0xC005.
    return ++s.last_atom;
}

Handle create_record(Store& s, std::uint32_t ex_style, const char* class_name, const char* title,
                     std::uint32_t style, Rect rect, Handle parent, const MenuTemplate* menu,
                     std::uintptr_t instance, std::int32_t id) {
    if (class_name == nullptr) return 0;
    auto cls = s.classes.find(class_name);
    if (cls == s.classes.end()) return 0;
    const bool child = (style & WS_CHILD) != 0;
    WindowRecord* parent_record = find_window(s, parent);
    // A child must be made on its parent's thread, so a window tree belongs to one thread. A
    // parent being destroyed is refused because destroy_window has already listed its subtree and
    // would miss the newcomer.
    if (child && (parent_record == nullptr || parent_record->thread != std::this_thread::get_id() ||
                  parent_record->destroying)) {
        return 0;
    }
    // A top-level window may name a parent, which must exist, but the link is not kept: its record
    // gets parent 0.
    if (!child && parent != 0 && parent_record == nullptr) return 0;

    WindowRecord w;
    w.handle = ++s.last_handle;
    w.class_name = class_name;
    w.procedure = cls->second.attributes.procedure;
    w.text = title == nullptr ? "" : title;
    w.style = style;
    w.ex_style = ex_style;
    if (!child && rect.x == CW_USEDEFAULT) {
        // Cascade top-level windows that leave their place to the desktop.
        rect.x = 24 * (s.cascade % 8);
        ++s.cascade;
    }
    w.rect = rect;
    w.parent = child ? parent : 0;
    // Falls back to the class's menu. The map is searched directly because find_menu would lock
    // the mutex a second time. An unknown name leaves the window without a menu.
    if (menu == nullptr && !child && !cls->second.menu_name.empty()) {
        auto m = s.menus.find({cls->second.attributes.instance, cls->second.menu_name});
        if (m != s.menus.end()) menu = m->second;
    }
    w.menu = child ? nullptr : menu;
    w.instance = instance;
    // Rounds up to whole slots: 8 window bytes give 2 slots, and so do 5.
    w.values.assign(static_cast<std::size_t>((cls->second.attributes.window_bytes + 3) / 4), 0);
    w.id = child ? id : 0;
    w.thread = std::this_thread::get_id();
    static_cast<void>(this_thread_record(s));  // the owner's queue, dropped when the thread ends
    const Handle handle = w.handle;
    s.windows.emplace(handle, std::move(w));
    ++cls->second.windows;
    if (child) {
        // parent_record is still valid after the emplace above, since an unordered_map does not
        // move its elements when it grows.
        parent_record->children.push_back(handle);
    } else {
        s.z_order.push_back(handle);
    }
    ++s.revision;
    return handle;
}

}  // namespace rurida::desktop::detail
