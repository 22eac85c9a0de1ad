// The statistics window's frame window procedure and dialog procedure.
//
// The frame keeps two window values: at byte 0 the XferControlBlock it shows,
// at byte 4 the handle of its dialog (0 once the dialog is gone).
#pragma once

#include "desktop/types.h"

namespace rurida::ui {

inline constexpr std::int32_t FRAME_BLOCK = 0;
inline constexpr std::int32_t FRAME_DIALOG = 4;
inline constexpr std::int32_t FRAME_VALUE_BYTES = 8;

desktop::LResult frame_procedure(desktop::Handle frame, std::uint32_t message, desktop::WParam wparam,
                                 desktop::LParam lparam);
desktop::LResult dialog_procedure(desktop::Handle dialog, std::uint32_t message, desktop::WParam wparam,
                                  desktop::LParam lparam);

}  // namespace rurida::ui
