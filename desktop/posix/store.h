// The desktop's process-wide records, for the desktop's own files only.
// Every access holds the store's lock; no procedure is ever called with it held.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "desktop/resources.h"
#include "desktop/types.h"
#include "desktop/window_class.h"

namespace rurida::desktop::detail {

struct ClassRecord {
    WindowClass attributes;  // string pointers null; the strings below
    std::string menu_name;
    std::string class_name;
    bool built_in = false;
    int windows = 0;  // windows of the class that exist
};

struct WindowRecord {
    Handle handle = 0;
    std::string class_name;
    WindowProc procedure = nullptr;
    std::string text;
    std::uint32_t style = 0;
    std::uint32_t ex_style = 0;
    Rect rect;
    Handle parent = 0;
    std::vector<Handle> children;
    const MenuTemplate* menu = nullptr;
    std::uintptr_t instance = 0;
    std::vector<std::uintptr_t> values;  // one slot per 4 window bytes
    std::int32_t id = 0;
    std::thread::id thread;
    bool destroying = false;
    // Dialogs only.
    DialogProc dialog_procedure = nullptr;
    const DialogTemplate* dialog_template = nullptr;
};

struct ThreadRecord {
    std::deque<Message> queue;
    Handle focus = 0;
};

struct Store {
    std::mutex lock;
    std::map<std::string, ClassRecord> classes;
    std::unordered_map<Handle, WindowRecord> windows;
    std::vector<Handle> z_order;  // top-level windows, bottom first
    std::map<std::thread::id, ThreadRecord> threads;
    std::map<std::pair<std::uintptr_t, std::string>, const MenuTemplate*> menus;
    std::map<std::pair<std::uintptr_t, std::string>, const DialogTemplate*> dialogs;
    Handle last_handle = 0;
    std::uint32_t last_atom = 0xC000;
    std::uint64_t revision = 0;
    int cascade = 0;
};

// The store, with the built-in control classes registered.
[[nodiscard]] Store& store();

// Lookups for callers that hold the lock; null when absent.
[[nodiscard]] WindowRecord* find_window(Store& s, Handle window);
[[nodiscard]] ThreadRecord& this_thread_record(Store& s);

// True when `window` is `ancestor` or lies below it. Caller holds the lock.
[[nodiscard]] bool is_descendant(const Store& s, Handle window, Handle ancestor);

// The window procedure of a window, read under the lock; null when gone.
[[nodiscard]] WindowProc procedure_of(Handle window);

// Registers a class with the lock held; 0 on the failures register_class lists.
[[nodiscard]] std::uint32_t register_locked(Store& s, const WindowClass& window_class, bool built_in);

// Creates a window record without sending anything; 0 on failure. With the lock held.
[[nodiscard]] Handle create_record(Store& s, std::uint32_t ex_style, const char* class_name,
                                   const char* title, std::uint32_t style, Rect rect, Handle parent,
                                   const MenuTemplate* menu, std::uintptr_t instance, std::int32_t id);

// The built-in control classes.
inline constexpr const char* STATIC_CLASS = "STATIC";
inline constexpr const char* EDIT_CLASS = "EDIT";
inline constexpr const char* BUTTON_CLASS = "BUTTON";
inline constexpr const char* DIALOG_CLASS = "DIALOG";

LResult control_proc(Handle window, std::uint32_t message, WParam wparam, LParam lparam);
LResult button_proc(Handle window, std::uint32_t message, WParam wparam, LParam lparam);
LResult dialog_class_proc(Handle window, std::uint32_t message, WParam wparam, LParam lparam);

}  // namespace rurida::desktop::detail
