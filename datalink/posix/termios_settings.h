// Line settings of a serial device in terms of termios.
#pragma once

#include <termios.h>

#include "datalink/device_settings.h"

namespace zedive {

// Raw mode with the given settings, on top of the device's current ones.
void apply_device_settings(termios& t, const DeviceSettings& settings);

// Whether the device took every setting (a pty, for one, keeps 8N1).
[[nodiscard]] bool device_took_settings(const termios& got, const DeviceSettings& settings);

}  // namespace zedive
