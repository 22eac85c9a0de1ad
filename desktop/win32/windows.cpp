// Window classes and windows on the real window system (user32).
//
// The desktop's window procedures take a Handle and use the plain calling
// convention, so every class registered here gets one real window procedure
// that finds the desktop procedure of the window's class by its atom. The
// class itself carries no extra bytes for that: its window values stay
// exactly what the caller asked for.
#include "desktop/window.h"
#include "desktop/window_class.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "desktop/win32/handles.h"

namespace rurida::desktop {
namespace {

using host::to_handle;
using host::to_hwnd;

struct Registered {
    ATOM atom;
    HINSTANCE instance;
    WindowProc procedure;
};

// Classes registered through register_class, by name and by atom; windows of
// several threads may use them, so the tables are guarded.
std::mutex classes_lock;
std::map<std::string, Registered> classes_by_name;
std::map<ATOM, WindowProc> procedures_by_atom;

// Instance 0 stands for the program itself, as a module handle it is the exe.
[[nodiscard]] HINSTANCE module_of(std::uintptr_t instance) {
    return instance != 0 ? reinterpret_cast<HINSTANCE>(instance) : GetModuleHandleA(nullptr);
}

[[nodiscard]] WindowProc procedure_of(HWND window) {
    const auto atom = static_cast<ATOM>(GetClassWord(window, GCW_ATOM));
    const std::lock_guard<std::mutex> guard(classes_lock);
    const auto it = procedures_by_atom.find(atom);
    return it == procedures_by_atom.end() ? nullptr : it->second;
}

LRESULT CALLBACK class_trampoline(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    const WindowProc procedure = procedure_of(window);
    if (procedure == nullptr) return DefWindowProcA(window, message, wparam, lparam);
    // WM_CREATE carries the creation parameter, not the creation record.
    if (message == WM_CREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lparam);
        lparam = reinterpret_cast<LPARAM>(create->lpCreateParams);
    }
    return procedure(to_handle(window), message, wparam, lparam);
}

BOOL CALLBACK collect_own_top_level(HWND window, LPARAM list) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId()) reinterpret_cast<std::vector<Handle>*>(list)->push_back(to_handle(window));
    return TRUE;
}

}  // namespace

std::uint32_t register_class(const WindowClass& c) {
    if (c.class_name == nullptr || c.class_name[0] == '\0' || c.procedure == nullptr || c.class_bytes < 0 ||
        c.window_bytes < 0) {
        return 0;
    }
    WNDCLASSA w{};
    w.style = c.style;
    w.lpfnWndProc = class_trampoline;
    w.cbClsExtra = c.class_bytes;
    w.cbWndExtra = c.window_bytes;
    w.hInstance = module_of(c.instance);
    w.hIcon = reinterpret_cast<HICON>(c.icon);
    w.hCursor = reinterpret_cast<HCURSOR>(c.cursor);
    w.hbrBackground = reinterpret_cast<HBRUSH>(c.background);
    w.lpszMenuName = c.menu_name;
    w.lpszClassName = c.class_name;
    // The procedure is known before RegisterClassA returns the atom: windows
    // of the class cannot exist before then, so nothing can miss it.
    const std::lock_guard<std::mutex> guard(classes_lock);
    const ATOM atom = RegisterClassA(&w);
    if (atom == 0) return 0;
    classes_by_name[c.class_name] = Registered{atom, w.hInstance, c.procedure};
    procedures_by_atom[atom] = c.procedure;
    return atom;
}

bool unregister_class(const char* class_name) {
    if (class_name == nullptr) return false;
    const std::lock_guard<std::mutex> guard(classes_lock);
    const auto it = classes_by_name.find(class_name);
    if (it == classes_by_name.end()) return false;
    if (!UnregisterClassA(class_name, it->second.instance)) return false;
    procedures_by_atom.erase(it->second.atom);
    classes_by_name.erase(it);
    return true;
}

std::optional<ClassInfo> class_info(const char* class_name) {
    if (class_name == nullptr) return std::nullopt;
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WindowProc procedure = nullptr;
    {
        const std::lock_guard<std::mutex> guard(classes_lock);
        const auto it = classes_by_name.find(class_name);
        if (it != classes_by_name.end()) {
            instance = it->second.instance;
            procedure = it->second.procedure;
        }
    }
    WNDCLASSEXA w{};
    w.cbSize = sizeof w;
    if (!GetClassInfoExA(instance, class_name, &w)) return std::nullopt;
    ClassInfo info;
    info.attributes.style = w.style;
    info.attributes.procedure = w.lpfnWndProc == class_trampoline ? procedure : nullptr;
    info.attributes.class_bytes = w.cbClsExtra;
    info.attributes.window_bytes = w.cbWndExtra;
    info.attributes.instance = reinterpret_cast<std::uintptr_t>(w.hInstance);
    info.attributes.icon = reinterpret_cast<std::uintptr_t>(w.hIcon);
    info.attributes.cursor = reinterpret_cast<std::uintptr_t>(w.hCursor);
    info.attributes.background = reinterpret_cast<std::uintptr_t>(w.hbrBackground);
    // A menu named by number has no text to copy.
    if (w.lpszMenuName != nullptr && !IS_INTRESOURCE(w.lpszMenuName)) info.menu_name = w.lpszMenuName;
    info.class_name = class_name;
    return info;
}

std::uintptr_t load_icon(std::uintptr_t instance, std::uintptr_t icon_id) {
    return reinterpret_cast<std::uintptr_t>(
        LoadIconA(reinterpret_cast<HINSTANCE>(instance), MAKEINTRESOURCEA(icon_id)));
}

std::uintptr_t load_cursor(std::uintptr_t instance, std::uintptr_t cursor_id) {
    return reinterpret_cast<std::uintptr_t>(
        LoadCursorA(reinterpret_cast<HINSTANCE>(instance), MAKEINTRESOURCEA(cursor_id)));
}

std::uintptr_t stock_object(int object) {
    return reinterpret_cast<std::uintptr_t>(GetStockObject(object));
}

// A top-level window takes its class's menu from the class's module; menus
// written as templates belong to the headless desktop and have no place here.
Handle create_window(std::uint32_t ex_style, const char* class_name, const char* title, std::uint32_t style,
                     std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, Handle parent,
                     const MenuTemplate* menu, std::uintptr_t instance, LParam param) {
    if (menu != nullptr) return 0;
    return to_handle(CreateWindowExA(ex_style, class_name, title, style, x, y, width, height, to_hwnd(parent),
                                     nullptr, module_of(instance), reinterpret_cast<void*>(param)));
}

bool destroy_window(Handle window) { return DestroyWindow(to_hwnd(window)) != FALSE; }

bool is_window(Handle window) { return window != 0 && IsWindow(to_hwnd(window)) != FALSE; }

std::uintptr_t set_window_value(Handle window, std::int32_t offset, std::uintptr_t value) {
    return static_cast<std::uintptr_t>(SetWindowLongPtrA(to_hwnd(window), offset, static_cast<LONG_PTR>(value)));
}

std::uintptr_t get_window_value(Handle window, std::int32_t offset) {
    if (window == 0) return 0;
    return static_cast<std::uintptr_t>(GetWindowLongPtrA(to_hwnd(window), offset));
}

bool set_window_text(Handle window, const char* text) { return SetWindowTextA(to_hwnd(window), text) != FALSE; }

std::string window_text(Handle window) {
    const int length = GetWindowTextLengthA(to_hwnd(window));
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    const int got = GetWindowTextA(to_hwnd(window), text.data(), length + 1);
    text.resize(static_cast<std::size_t>(std::max(got, 0)));
    return text;
}

Handle parent_window(Handle window) {
    if (window == 0) return 0;
    const HWND parent = GetAncestor(to_hwnd(window), GA_PARENT);
    return parent == GetDesktopWindow() ? 0 : to_handle(parent);
}

// In Z order, which for a dialog's controls is their order in the template.
std::vector<Handle> child_windows(Handle window) {
    std::vector<Handle> children;
    if (window == 0) return children;
    for (HWND c = GetWindow(to_hwnd(window), GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        children.push_back(to_handle(c));
    }
    return children;
}

// The process's own, bottom to top.
std::vector<Handle> top_level_windows() {
    std::vector<Handle> windows;
    EnumWindows(collect_own_top_level, reinterpret_cast<LPARAM>(&windows));
    std::reverse(windows.begin(), windows.end());
    return windows;
}

std::string window_class_name(Handle window) {
    char name[256];
    const int length = window == 0 ? 0 : GetClassNameA(to_hwnd(window), name, sizeof name);
    return std::string(name, static_cast<std::size_t>(std::max(length, 0)));
}

std::uint32_t window_style(Handle window) {
    return window == 0 ? 0 : static_cast<std::uint32_t>(GetWindowLongA(to_hwnd(window), GWL_STYLE));
}

std::int32_t control_id(Handle window) {
    if ((window_style(window) & WS_CHILD) == 0) return 0;
    return GetDlgCtrlID(to_hwnd(window));
}

std::uintptr_t window_instance(Handle window) {
    if (window == 0) return 0;
    return static_cast<std::uintptr_t>(GetWindowLongPtrA(to_hwnd(window), GWLP_HINSTANCE));
}

bool show_window(Handle window, int command) { return ShowWindow(to_hwnd(window), command) != FALSE; }

bool is_visible(Handle window) { return window != 0 && IsWindowVisible(to_hwnd(window)) != FALSE; }

Rect window_rect(Handle window) {
    RECT r{};
    if (window == 0 || !GetWindowRect(to_hwnd(window), &r)) return {};
    if (const Handle parent = parent_window(window)) {
        MapWindowPoints(nullptr, to_hwnd(parent), reinterpret_cast<POINT*>(&r), 2);
    }
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

bool set_window_pos(Handle window, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                    std::uint32_t flags) {
    return SetWindowPos(to_hwnd(window), nullptr, x, y, width, height, flags) != FALSE;
}

Handle set_focus(Handle window) { return to_handle(SetFocus(to_hwnd(window))); }

Handle focus() { return to_handle(GetFocus()); }

Handle focus_of_owner(Handle window) {
    if (window == 0) return 0;
    const DWORD thread = GetWindowThreadProcessId(to_hwnd(window), nullptr);
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (thread == 0 || !GetGUIThreadInfo(thread, &info)) return 0;
    return to_handle(info.hwndFocus);
}

}  // namespace rurida::desktop
