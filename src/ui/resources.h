// The statistics window's class name, menu and dialog template, kept in code
// as this module's resources.
#pragma once

#include <cstdint>

#include "desktop/resources.h"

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

extern const desktop::MenuTemplate statistics_menu;
extern const desktop::DialogTemplate statistics_dialog;

// Makes the menu and the dialog template findable by name for `instance`;
// false when one of the names is taken by something else.
[[nodiscard]] bool add_resources(std::uintptr_t instance);

}  // namespace rurida::ui
