/*
 * Builds a dialog as one record plus a child record per template item in the shared store, then
 * finds those children by id or by tab order. Creation turns template units into pixels, fills the
 * store under its lock, and sends messages only after letting the lock go, because sending takes
 * the same non-recursive lock. Keyboard handling follows the same pattern: check the target under
 * the lock, then act without it.
 */
#include "desktop/dialog.h"

#include <cstring>

#include "desktop/message_queue.h"
#include "desktop/posix/store.h"
#include "desktop/window.h"

namespace rurida::desktop {

using detail::Store;
using detail::WindowRecord;

namespace {

// a * b / c rounded to nearest, halves away from zero.
std::int32_t scale(std::int32_t a, std::int32_t b, std::int32_t c) {
    // The product is formed in 64 bits so it cannot overflow. With 6 pixels per 4 units, 7 units
    // give 42, plus half of 4 is 44, and 44 / 4 = 11; -7 units give -11.
    const std::int64_t product = static_cast<std::int64_t>(a) * b;
    const std::int64_t half = c / 2;
    return static_cast<std::int32_t>(product >= 0 ? (product + half) / c : (product - half) / c);
}

// Position and size are rounded separately, so edges may be a pixel off: x = 1 and width = 1 each
// become 2 pixels, ending at 4, while 2 units converted at once give 3.
Rect to_pixels(const BaseUnits& units, const Rect& r) {
    return Rect{scale(r.x, units.x, 4), scale(r.y, units.y, 8), scale(r.width, units.x, 4),
                scale(r.height, units.y, 8)};
}

BaseUnits template_units(const DialogTemplate& t) {
    if (t.style & DS_SETFONT) return dialog_base_units(t.font_name, t.point_size);
    return dialog_base_units(nullptr, 0);
}

// Visible tab-stop controls of the dialog, in creation order.
std::vector<Handle> tab_stops(Handle dialog) {
    std::vector<Handle> stops;
    for (Handle child : child_windows(dialog)) {
        // Compared with the whole pair, since a plain nonzero test would also accept a hidden tab
        // stop or a visible label.
        if ((window_style(child) & (WS_TABSTOP | WS_VISIBLE)) == (WS_TABSTOP | WS_VISIBLE)) {
            stops.push_back(child);
        }
    }
    return stops;
}

}  // namespace

Handle create_dialog(std::uintptr_t instance, const char* template_name, Handle parent,
                     DialogProc procedure, LParam init_param) {
    const DialogTemplate* t = find_dialog(instance, template_name);
    if (t == nullptr || procedure == nullptr) return 0;
    const BaseUnits units = template_units(*t);
    Handle dialog = 0;
    {
        // One hold of the lock covers the dialog and its controls, so no other thread that takes
        // the lock finds it half built.
        Store& s = detail::store();
        std::lock_guard<std::mutex> guard(s.lock);
        const Rect rect = to_pixels(units, Rect{t->x, t->y, t->width, t->height});
        // WS_VISIBLE is held back so that the dialog stays hidden until its procedure has handled
        // WM_INITDIALOG.
        dialog = detail::create_record(s, t->ex_style, detail::DIALOG_CLASS, t->caption,
                                       t->style & ~WS_VISIBLE, rect, parent, nullptr, instance, 0);
        if (dialog == 0) return 0;
        WindowRecord* w = detail::find_window(s, dialog);
        // Must be set before the first message, because dialog_class_proc reads it from the record
        // to find whom to call.
        w->dialog_procedure = procedure;
        // Only the pointer is kept, so the template has to outlive the dialog.
        w->dialog_template = t;
        for (std::size_t i = 0; i < t->count; ++i) {
            const DialogItem& item = t->items[i];
            const Rect item_rect = to_pixels(units, Rect{item.x, item.y, item.width, item.height});
            static_cast<void>(detail::create_record(s, 0, item.class_name, item.text,
                                                    item.style | WS_CHILD, item_rect, dialog,
                                                    nullptr, instance, item.id));
        }
    }
    const std::vector<Handle> stops = tab_stops(dialog);
    const Handle first = stops.empty() ? 0 : stops.front();
    // A procedure that sets the focus itself returns 0, and its choice is then left alone.
    if (send_message(dialog, WM_INITDIALOG, first, init_param) != 0 && first != 0) set_focus(first);
    if (t->style & WS_VISIBLE) show_window(dialog, SW_SHOW);
    // The procedure may have destroyed the dialog while handling these messages; the caller then
    // gets 0 instead of a dead handle.
    return is_window(dialog) ? dialog : 0;
}

// Looks at direct children only; when ids repeat, the first match in the child list wins.
Handle dialog_item(Handle dialog, std::int32_t id) {
    Store& s = detail::store();
    std::lock_guard<std::mutex> guard(s.lock);
    const WindowRecord* w = detail::find_window(s, dialog);
    if (w == nullptr) return 0;
    for (Handle child : w->children) {
        const WindowRecord* c = detail::find_window(s, child);
        if (c != nullptr && c->id == id) return child;
    }
    return 0;
}

bool set_dialog_item_text(Handle dialog, std::int32_t id, const char* text) {
    const Handle item = dialog_item(dialog, id);
    return item != 0 && set_window_text(item, text);
}

std::string dialog_item_text(Handle dialog, std::int32_t id) {
    const Handle item = dialog_item(dialog, id);
    return item == 0 ? std::string() : window_text(item);
}

const DialogTemplate* dialog_template(Handle dialog) {
    Store& s = detail::store();
    std::lock_guard<std::mutex> guard(s.lock);
    const WindowRecord* w = detail::find_window(s, dialog);
    return w == nullptr ? nullptr : w->dialog_template;
}

BaseUnits dialog_base_units(const char*, std::uint16_t) { return BaseUnits{6, 13}; }

// A window without a template is measured with the default units. At 6 by 13, a 40 by 14 unit size
// becomes 60 by 23 pixels (22.75 rounded).
Rect map_dialog_rect(Handle dialog, const Rect& units) {
    const DialogTemplate* t = dialog_template(dialog);
    return to_pixels(t == nullptr ? dialog_base_units(nullptr, 0) : template_units(*t), units);
}

std::int32_t system_metric(int index) {
    switch (index) {
    case SM_CYCAPTION:
        return 19;
    case SM_CYMENU:
        return 19;
    default:
        return 0;
    }
}

bool is_dialog_message(Handle dialog, const Message& message) {
    {
        Store& s = detail::store();
        std::lock_guard<std::mutex> guard(s.lock);
        if (detail::find_window(s, dialog) == nullptr || message.window == 0 ||
            !detail::is_descendant(s, message.window, dialog)) {
            return false;
        }
    }
    // Caught before dispatch, so the focused control never sees the key. The command is sent even
    // when no control has the id IDCANCEL; lparam is then 0.
    if (message.message == WM_KEYDOWN && message.wparam == VK_ESCAPE) {
        send_message(dialog, WM_COMMAND, make_wparam(static_cast<std::uint16_t>(IDCANCEL), BN_CLICKED),
                     static_cast<LParam>(dialog_item(dialog, IDCANCEL)));
        return true;
    }
    if (message.message == WM_KEYDOWN && message.wparam == VK_TAB) {
        const std::vector<Handle> stops = tab_stops(dialog);
        if (!stops.empty()) {
            const Handle current = focus();
            // Stays 0 when the focus is on none of the stops, so Tab enters at the first. From the
            // last of three, (2 + 1) % 3 wraps to 0.
            std::size_t next = 0;
            for (std::size_t i = 0; i < stops.size(); ++i) {
                if (stops[i] == current) next = (i + 1) % stops.size();
            }
            set_focus(stops[next]);
        }
        return true;
    }
    dispatch_message(message);
    return true;
}

}  // namespace rurida::desktop
