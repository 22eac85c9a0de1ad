// Line settings of a serial device: "speed[,frame][,flow]", for example
// "115200", "115200,8N1" or "9600,7E2,xonxoff". The frame is data bits 5-8,
// parity N, E or O, and stop bits 1 or 2; flow is none, rtscts or xonxoff.
// Null or "" keeps the device's speed and sets 8N1 without flow control.
#pragma once

#include <termios.h>

#include <cstdint>

namespace zedive {

struct DeviceSettings {
    bool keep_speed = true;
    speed_t speed = B0;
    int data_bits = 8;
    char parity = 'N';
    int stop_bits = 1;
    enum class Flow { NONE, RTSCTS, XONXOFF } flow = Flow::NONE;
};

// DL_ESETTINGS for anything else.
[[nodiscard]] std::int32_t parse_device_settings(const char* text, DeviceSettings& settings);

// Raw mode with the given settings, on top of the device's current ones.
void apply_device_settings(termios& t, const DeviceSettings& settings);

// Whether the device took every setting (a pty, for one, keeps 8N1).
[[nodiscard]] bool device_took_settings(const termios& got, const DeviceSettings& settings);

}  // namespace zedive
