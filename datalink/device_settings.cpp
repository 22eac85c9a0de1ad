#include "datalink/device_settings.h"

#include <cctype>
#include <string>

#include "zedive32.h"

namespace zedive {
namespace {

struct SpeedName {
    unsigned long bits_per_second;
    speed_t code;
};

constexpr SpeedName SPEEDS[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

[[nodiscard]] bool parse_speed(const std::string& item, speed_t& code) {
    if (item.empty() || item.size() > 8) return false;
    unsigned long value = 0;
    for (const char c : item) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    for (const SpeedName& s : SPEEDS) {
        if (s.bits_per_second == value) {
            code = s.code;
            return true;
        }
    }
    return false;
}

[[nodiscard]] bool parse_frame(const std::string& item, DeviceSettings& s) {
    if (item.size() != 3) return false;
    const char data = item[0];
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

[[nodiscard]] tcflag_t size_bits(int data_bits) {
    switch (data_bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
    }
}

constexpr tcflag_t FRAME_BITS = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS;

[[nodiscard]] tcflag_t frame_bits(const DeviceSettings& s) {
    tcflag_t c = size_bits(s.data_bits);
    if (s.parity != 'N') c |= PARENB;
    if (s.parity == 'O') c |= PARODD;
    if (s.stop_bits == 2) c |= CSTOPB;
    if (s.flow == DeviceSettings::Flow::RTSCTS) c |= CRTSCTS;
    return c;
}

[[nodiscard]] tcflag_t input_flow_bits(const DeviceSettings& s) {
    return s.flow == DeviceSettings::Flow::XONXOFF ? (IXON | IXOFF) : 0;
}

}  // namespace

std::int32_t parse_device_settings(const char* text, DeviceSettings& settings) {
    DeviceSettings parsed;
    if (text == nullptr || *text == '\0') {
        settings = parsed;
        return DL_OK;
    }
    const std::string line(text);
    bool have_frame = false;
    bool have_flow = false;
    std::size_t begin = 0;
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

void apply_device_settings(termios& t, const DeviceSettings& s) {
    cfmakeraw(&t);
    t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    t.c_iflag |= input_flow_bits(s);
    // Parity is generated but not checked: a byte is never replaced, and the
    // protocols' own checks catch a damaged one.
    t.c_cflag &= ~FRAME_BITS;
    t.c_cflag |= frame_bits(s) | CREAD | CLOCAL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (!s.keep_speed) {
        cfsetispeed(&t, s.speed);
        cfsetospeed(&t, s.speed);
    }
}

bool device_took_settings(const termios& got, const DeviceSettings& s) {
    if ((got.c_cflag & FRAME_BITS) != frame_bits(s)) return false;
    if ((got.c_iflag & (IXON | IXOFF)) != input_flow_bits(s)) return false;
    if (!s.keep_speed && (cfgetospeed(&got) != s.speed || cfgetispeed(&got) != s.speed)) {
        return false;
    }
    return true;
}

}  // namespace zedive
