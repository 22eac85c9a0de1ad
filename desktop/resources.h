// Menus and dialog templates written in code, and the per-module resource
// table through which classes and dialogs find them by name.
//
// A module (identified by its instance value) adds its templates once; they
// must outlive every window made from them (static data in practice). Adding
// a name that is already there replaces nothing and reports success when it
// is the same template.
#pragma once

#include <cstddef>
#include <cstdint>

#include "desktop/types.h"

namespace rurida::desktop {

// A menu item: a command (popup null) or a popup holding further items.
// "&" marks the mnemonic letter, as in "&File".
struct MenuItem {
    const char* text;
    std::uint32_t id;  // WM_COMMAND id of a command item; 0 for a popup
    const MenuItem* popup;
    std::size_t popup_count;
};

struct MenuTemplate {
    const MenuItem* items;  // the menu bar
    std::size_t count;
};

// One control of a dialog template. Positions and sizes are dialog units.
struct DialogItem {
    const char* class_name;  // "STATIC", "EDIT" or "BUTTON"
    const char* text;
    std::int32_t id;  // ID_NONE for labels
    std::uint32_t style;
    std::int16_t x, y, width, height;
};

struct DialogTemplate {
    std::uint32_t style;
    std::uint32_t ex_style;
    std::int16_t x, y, width, height;  // dialog units
    const char* caption;               // "" for none
    std::uint16_t point_size;          // font, when style has DS_SETFONT
    const char* font_name;
    const DialogItem* items;
    std::size_t count;
};

// False when the name or template is null, or the name is already taken by
// another template of the same module.
[[nodiscard]] bool add_menu_resource(std::uintptr_t instance, const char* name, const MenuTemplate* menu);
[[nodiscard]] bool add_dialog_resource(std::uintptr_t instance, const char* name,
                                       const DialogTemplate* dialog);
// Null when the module has no resource of that name.
[[nodiscard]] const MenuTemplate* find_menu(std::uintptr_t instance, const char* name);
[[nodiscard]] const DialogTemplate* find_dialog(std::uintptr_t instance, const char* name);

// The menu item with that command id, searched through the popups; null if none.
[[nodiscard]] const MenuItem* find_menu_item(const MenuTemplate& menu, std::uint32_t id);

}  // namespace rurida::desktop
