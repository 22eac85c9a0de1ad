/*
 * Keeps the menu and dialog templates of each module in two maps of the shared store, keyed by
 * instance and name, and finds them again. The public functions take the store's lock and pass the
 * matching map to one pair of templates, so both kinds of resource follow the same rules. The maps
 * hold pointers only. The search for a menu item walks template data alone and takes no lock.
 */
#include "desktop/resources.h"

#include "desktop/posix/store.h"

namespace rurida::desktop {
namespace {

template <typename T>
bool add(std::map<std::pair<std::uintptr_t, std::string>, const T*>& table, std::uintptr_t instance,
         const char* name, const T* resource) {
    // This has to come before the key is built, because a std::string must not be made from a null
    // pointer.
    if (name == nullptr || resource == nullptr) return false;
    auto [it, added] = table.emplace(std::make_pair(instance, std::string(name)), resource);
    // Sameness is judged by address, so an equal copy at another address is refused and the first
    // entry stays.
    return added || it->second == resource;
}

template <typename T>
const T* find(const std::map<std::pair<std::uintptr_t, std::string>, const T*>& table,
              std::uintptr_t instance, const char* name) {
    if (name == nullptr) return nullptr;
    auto it = table.find({instance, name});
    return it == table.end() ? nullptr : it->second;
}

// Depth first in menu order, so the first match wins if an id occurs twice. A popup's own id is
// never compared; only its items are.
const MenuItem* find_item(const MenuItem* items, std::size_t count, std::uint32_t id) {
    for (std::size_t i = 0; i < count; ++i) {
        if (items[i].popup != nullptr) {
            if (const MenuItem* found = find_item(items[i].popup, items[i].popup_count, id)) return found;
        } else if (items[i].id == id) {
            return &items[i];
        }
    }
    return nullptr;
}

}  // namespace

bool add_menu_resource(std::uintptr_t instance, const char* name, const MenuTemplate* menu) {
    detail::Store& s = detail::store();
    std::lock_guard<std::mutex> guard(s.lock);
    return add(s.menus, instance, name, menu);
}

bool add_dialog_resource(std::uintptr_t instance, const char* name, const DialogTemplate* dialog) {
    detail::Store& s = detail::store();
    std::lock_guard<std::mutex> guard(s.lock);
    return add(s.dialogs, instance, name, dialog);
}

const MenuTemplate* find_menu(std::uintptr_t instance, const char* name) {
    detail::Store& s = detail::store();
    std::lock_guard<std::mutex> guard(s.lock);
    return find(s.menus, instance, name);
}

const DialogTemplate* find_dialog(std::uintptr_t instance, const char* name) {
    detail::Store& s = detail::store();
    std::lock_guard<std::mutex> guard(s.lock);
    return find(s.dialogs, instance, name);
}

const MenuItem* find_menu_item(const MenuTemplate& menu, std::uint32_t id) {
    return find_item(menu.items, menu.count, id);
}

}  // namespace rurida::desktop
