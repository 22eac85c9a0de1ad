// Line settings of a serial device: "speed[,frame][,flow]", for example
// "115200", "115200,8N1" or "9600,7E2,xonxoff". The frame is data bits 5-8,
// parity N, E or O, and stop bits 1 or 2; flow is none, rtscts or xonxoff.
// Null or "" keeps the device's speed and sets 8N1 without flow control.
// The text is the same on every host; each host's device port applies it.
#pragma once

#include <cstdint>

namespace zedive {

struct DeviceSettings {
    bool keep_speed = true;
    std::uint32_t speed = 0;  // bits per second, one of the standard speeds
    int data_bits = 8;
    char parity = 'N';
    int stop_bits = 1;
    enum class Flow { NONE, RTSCTS, XONXOFF } flow = Flow::NONE;
};

// DL_ESETTINGS for anything else.
[[nodiscard]] std::int32_t parse_device_settings(const char* text, DeviceSettings& settings);

}  // namespace zedive
