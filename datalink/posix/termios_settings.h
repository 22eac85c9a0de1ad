// Line settings of a serial device in terms of termios.
#pragma once

#include <termios.h>

#include <cstdint>

#include "datalink/device_settings.h"

namespace zedive {

// Raw mode with the given settings, on top of the device's current ones.
void apply_device_settings(termios& t, const DeviceSettings& settings);

// Bits per second of a speed code; 0 for B0 or a code outside the table.
[[nodiscard]] std::uint32_t bits_per_second(speed_t code);

// Whether the device took every setting (a pty, for one, keeps 8N1).
[[nodiscard]] bool device_took_settings(const termios& got, const DeviceSettings& settings);

}  // namespace zedive
