// Modeless dialogs built from templates, their items, dialog units, the
// system metrics that window sizing needs, and dialog-message handling.
#pragma once

#include <cstdint>
#include <string>

#include "desktop/resources.h"
#include "desktop/types.h"

namespace rurida::desktop {

// Creates the dialog of the named template resource of `instance`, with its
// controls, as a window of the dialog class whose procedure hands every
// message to `procedure` first (default dialog processing runs when it
// returns 0). Positions and sizes are converted from dialog units with the
// template's font. Sends WM_INITDIALOG (lparam: `init_param`); a nonzero
// answer puts the focus on the first tab-stop control. Shown at once only
// when the template has WS_VISIBLE. Result: the dialog's handle, or 0 when
// the template is unknown, the procedure is null, or a WS_CHILD template has
// no parent of the calling thread.
[[nodiscard]] Handle create_dialog(std::uintptr_t instance, const char* template_name, Handle parent,
                                   DialogProc procedure, LParam init_param);

// The dialog's control with that id, or 0.
[[nodiscard]] Handle dialog_item(Handle dialog, std::int32_t id);
bool set_dialog_item_text(Handle dialog, std::int32_t id, const char* text);
[[nodiscard]] std::string dialog_item_text(Handle dialog, std::int32_t id);
// The template the dialog was made from, or null for other windows.
[[nodiscard]] const DialogTemplate* dialog_template(Handle dialog);

// Pixels per 4 horizontal and per 8 vertical dialog units of a font. Every
// font here measures like the only one in use, "MS Sans Serif" of 8 points:
// 6 by 13 pixels.
struct BaseUnits {
    std::int32_t x;
    std::int32_t y;
};
[[nodiscard]] BaseUnits dialog_base_units(const char* font_name, std::uint16_t point_size);
// Converts a rectangle from the dialog's units to pixels, rounding to nearest.
[[nodiscard]] Rect map_dialog_rect(Handle dialog, const Rect& units);

// SM_CYCAPTION and SM_CYMENU: 19 pixels each; 0 for other indices.
[[nodiscard]] std::int32_t system_metric(int index);

// Keyboard handling of a modeless dialog. For a message to the dialog or one
// of its descendants: Escape (WM_KEYDOWN VK_ESCAPE) becomes WM_COMMAND
// IDCANCEL sent to the dialog, Tab moves the focus to the next tab-stop
// control, anything else is dispatched; the answer is true. Messages to
// other windows are left alone: false.
bool is_dialog_message(Handle dialog, const Message& message);

}  // namespace rurida::desktop
