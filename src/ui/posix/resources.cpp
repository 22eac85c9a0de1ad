/*
 * Describes the statistics window's menu and dialog as constant tables linked by pointer, then
 * registers both under the names the window code uses to find them. This has to succeed before a
 * frame is created, because the window class refers to the menu by name.
 */
#include "ui/resources.h"

#include "desktop/resources.h"
#include "desktop/types.h"

namespace rurida::ui {

using namespace desktop;

namespace {

const MenuItem file_items[] = {{"C&LOSE", CMD_CLOSE, nullptr, 0}};
// The final 1 is the length of file_items and must grow with it.
const MenuItem menu_bar[] = {{"&File", 0, file_items, 1}};

constexpr std::uint32_t LABEL = SS_LEFT | WS_GROUP | WS_VISIBLE;
// ES_AUTOHSCROLL lets text longer than the field, such as a long file name, scroll sideways.
constexpr std::uint32_t FIELD = ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | WS_VISIBLE;

// Positions and sizes in dialog units.
const DialogItem dialog_items[] = {
    {"STATIC", "Filename", ID_NONE, LABEL, 2, 15, 48, 8},
    {"EDIT", "", IDC_FILE_NAME, FIELD, 52, 15, 97, 12},
    {"STATIC", "Byte Count", ID_NONE, LABEL, 2, 36, 48, 8},
    {"EDIT", "", IDC_BYTE_COUNT, FIELD, 52, 36, 46, 12},
    {"STATIC", "Error Count", ID_NONE, LABEL, 2, 57, 48, 8},
    {"EDIT", "", IDC_ERROR_COUNT, FIELD, 52, 57, 30, 12},
    {"STATIC", "Transfer Rate", ID_NONE, LABEL, 2, 79, 48, 8},
    {"EDIT", "", IDC_TRANSFER_RATE, FIELD, 52, 79, 48, 12},
    {"STATIC", "File Size", ID_NONE, LABEL, 2, 100, 48, 8},
    {"EDIT", "", IDC_FILE_SIZE, FIELD, 52, 100, 48, 12},
    {"BUTTON", "CANCEL", IDC_CANCEL, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 60, 131, 40, 14},
};

const MenuTemplate statistics_menu = {menu_bar, sizeof menu_bar / sizeof menu_bar[0]};

// A child of the frame, not a pop-up: no caption, no menu of its own.
const DialogTemplate statistics_dialog = {
    WS_CHILD | DS_SETFONT, 0, 0, 0, 160, 151, "", 8, "MS Sans Serif",
    dialog_items,          sizeof dialog_items / sizeof dialog_items[0]};

}  // namespace

// The menu goes first, and a failure there skips the dialog. If only the dialog fails, the menu
// stays registered, and a repeated call accepts it as already present.
bool add_resources(std::uintptr_t instance) {
    return add_menu_resource(instance, MENU_NAME, &statistics_menu) &&
           add_dialog_resource(instance, DIALOG_NAME, &statistics_dialog);
}

}  // namespace rurida::ui
