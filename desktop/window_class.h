// Window classes: the procedure and the attributes that windows of a class share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "desktop/types.h"

namespace rurida::desktop {

struct WindowClass {
    std::uint32_t style = 0;
    WindowProc procedure = nullptr;
    std::int32_t class_bytes = 0;
    // Bytes of window values per window, counted as on a 32-bit desktop:
    // every 4 bytes give one value slot, addressed by its byte offset
    // (0, 4, ...). Each slot holds a whole pointer-sized value, 64 bits in a
    // 64-bit build, so the values at offsets 0 and 4 never overlap.
    std::int32_t window_bytes = 0;
    std::uintptr_t instance = 0;
    std::uintptr_t icon = 0;
    std::uintptr_t cursor = 0;
    std::uintptr_t background = 0;
    const char* menu_name = nullptr;  // a menu resource of `instance`, or null
    const char* class_name = nullptr;
};

// Registers the class: a nonzero atom, or 0 when the name is null or empty,
// the procedure is null, a byte count is negative, or a class of that name
// is already registered. A failed registration changes nothing, so it can be
// tried again.
[[nodiscard]] std::uint32_t register_class(const WindowClass& window_class);
// Removes a class no window uses any more: true, or false when it is unknown
// or in use. The built-in control classes cannot be removed.
bool unregister_class(const char* class_name);

// What a registered class holds (the strings copied into `menu` and `name`).
struct ClassInfo {
    WindowClass attributes;  // its two string pointers are null here
    std::string menu_name;
    std::string class_name;
};
[[nodiscard]] std::optional<ClassInfo> class_info(const char* class_name);

// The stock objects a class may name. Opaque nonzero ids; nothing is drawn.
[[nodiscard]] std::uintptr_t load_icon(std::uintptr_t instance, std::uintptr_t icon_id);
[[nodiscard]] std::uintptr_t load_cursor(std::uintptr_t instance, std::uintptr_t cursor_id);
[[nodiscard]] std::uintptr_t stock_object(int object);

}  // namespace rurida::desktop
