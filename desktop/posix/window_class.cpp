/*
 * Registers, removes and describes window classes in the store's class map, each call under the
 * store's lock, and makes the ids of stock objects. Classes registered here are marked as not
 * built in, which is what allows them to be removed later.
 */
#include "desktop/window_class.h"

#include "desktop/posix/store.h"

namespace rurida::desktop {

std::uint32_t register_class(const WindowClass& window_class) {
    detail::Store& s = detail::store();
    std::lock_guard<std::mutex> guard(s.lock);
    return detail::register_locked(s, window_class, false);
}

bool unregister_class(const char* class_name) {
    if (class_name == nullptr) return false;
    detail::Store& s = detail::store();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.classes.find(class_name);
    // A class in use stays, so that the window count of its record keeps matching the windows that
    // exist.
    if (it == s.classes.end() || it->second.built_in || it->second.windows != 0) return false;
    s.classes.erase(it);
    return true;
}

std::optional<ClassInfo> class_info(const char* class_name) {
    if (class_name == nullptr) return std::nullopt;
    detail::Store& s = detail::store();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.classes.find(class_name);
    if (it == s.classes.end()) return std::nullopt;
    // The string pointers inside attributes are null here; the names are returned as separate
    // copies.
    return ClassInfo{it->second.attributes, it->second.menu_name, it->second.class_name};
}

// Stock objects are tagged so that an icon, a cursor and a brush never share an id.
std::uintptr_t load_icon(std::uintptr_t, std::uintptr_t icon_id) { return 0x10000 | icon_id; }
// The number 32512 is 0x7F00, so that icon becomes 0x17F00 and the cursor with the same number
// 0x27F00.
std::uintptr_t load_cursor(std::uintptr_t, std::uintptr_t cursor_id) { return 0x20000 | cursor_id; }
// The mask keeps the object number out of the tag bits. WHITE_BRUSH, which is 0, becomes 0x30000
// and so is nonzero.
std::uintptr_t stock_object(int object) { return 0x30000 | static_cast<std::uintptr_t>(object & 0xFFFF); }

}  // namespace rurida::desktop
