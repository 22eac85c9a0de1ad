// The statistics window's class name, the names of its menu and dialog
// resources, and their command and control ids. The host part makes the
// resources: templates in code for the headless desktop, the module's own
// resource section (statistics.rc) on Windows.
#pragma once

#include <cstdint>

namespace rurida::ui {

inline constexpr const char* WINDOW_CLASS = "ZelkXferWClass";
inline constexpr const char* MENU_NAME = "ZelkXferMenu";
inline constexpr const char* DIALOG_NAME = "ZelkXferDialog";

// Command of the menu item "C&LOSE" and of the dialog's "CANCEL" button.
inline constexpr std::uint32_t CMD_CLOSE = 2;
inline constexpr std::int32_t IDC_CANCEL = 2;

// The dialog's fields.
inline constexpr std::int32_t IDC_FILE_NAME = 1617;
inline constexpr std::int32_t IDC_BYTE_COUNT = 1618;
inline constexpr std::int32_t IDC_ERROR_COUNT = 1619;
inline constexpr std::int32_t IDC_TRANSFER_RATE = 1620;
inline constexpr std::int32_t IDC_FILE_SIZE = 1621;

// Makes the menu and the dialog template findable by name for `instance`
// (true when they are there already); false when one of the names is taken
// by something else or missing.
[[nodiscard]] bool add_resources(std::uintptr_t instance);

}  // namespace rurida::ui
