/*
 * Turns a settings string into a DeviceSettings by cutting it at commas: the first item must be a
 * speed from the table, and each later one is tried as a frame, then as a flow name. Results
 * gather in a local copy that replaces the caller's settings only on success, so a refused string
 * leaves them as they were.
 */
#include "datalink/device_settings.h"

#include <cctype>
#include <string>

#include "zedive32.h"

namespace zedive {
namespace {

// The speeds the serial drivers of both hosts know by name.
constexpr std::uint32_t SPEEDS[] = {
    50,     75,     110,    134,    150,    200,     300,     600,     1200,    1800,
    2400,   4800,   9600,   19200,  38400,  57600,   115200,  230400,  460800,  500000,
    576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000,
};

[[nodiscard]] bool parse_speed(const std::string& item, std::uint32_t& speed) {
    // Eight digits at most keep the value below 100000000, so the sum cannot overflow even a
    // 32-bit unsigned long.
    if (item.empty() || item.size() > 8) return false;
    unsigned long value = 0;
    for (const char c : item) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    for (const std::uint32_t s : SPEEDS) {
        if (s == value) {
            speed = s;
            return true;
        }
    }
    return false;
}

[[nodiscard]] bool parse_frame(const std::string& item, DeviceSettings& s) {
    if (item.size() != 3) return false;
    const char data = item[0];
    // Lower-case parity is accepted and stored as upper case: "7e2" gives 7, E and 2.
    const char parity = static_cast<char>(std::toupper(static_cast<unsigned char>(item[1])));
    const char stop = item[2];
    if (data < '5' || data > '8') return false;
    if (parity != 'N' && parity != 'E' && parity != 'O') return false;
    if (stop != '1' && stop != '2') return false;
    s.data_bits = data - '0';
    s.parity = parity;
    s.stop_bits = stop - '0';
    return true;
}

}  // namespace

std::int32_t parse_device_settings(const char* text, DeviceSettings& settings) {
    DeviceSettings parsed;
    if (text == nullptr || *text == '\0') {
        settings = parsed;
        return DL_OK;
    }
    const std::string line(text);
    // Each flag lets its kind of item through once, so a second frame ends in the error branch;
    // frame and flow may come in either order.
    bool have_frame = false;
    bool have_flow = false;
    std::size_t begin = 0;
    // The <= makes a trailing comma yield one last, empty item: in "9600," begin becomes 5, the
    // size, and that item is refused.
    for (int index = 0; begin <= line.size(); ++index) {
        std::size_t end = line.find(',', begin);
        if (end == std::string::npos) end = line.size();
        const std::string item = line.substr(begin, end - begin);
        begin = end + 1;
        if (index == 0) {
            if (!parse_speed(item, parsed.speed)) return DL_ESETTINGS;
            parsed.keep_speed = false;
        } else if (!have_frame && parse_frame(item, parsed)) {
            have_frame = true;
        } else if (!have_flow && (item == "none" || item == "rtscts" || item == "xonxoff")) {
            have_flow = true;
            parsed.flow = item == "rtscts"    ? DeviceSettings::Flow::RTSCTS
                          : item == "xonxoff" ? DeviceSettings::Flow::XONXOFF
                                              : DeviceSettings::Flow::NONE;
        } else {
            return DL_ESETTINGS;
        }
    }
    settings = parsed;
    return DL_OK;
}

}  // namespace zedive
