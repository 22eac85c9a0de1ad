/*
 * Turns device settings into termios bits and later checks whether a terminal really holds them.
 * Setting and checking build their expected bits with the same helpers, so the two cannot drift
 * apart. The check matters because tcsetattr reports success when even one of the requested
 * changes was made.
 */
#include "datalink/posix/termios_settings.h"

#include <cstdint>

namespace zedive {
namespace {

struct SpeedCode {
    std::uint32_t bits_per_second;
    speed_t code;
};

constexpr SpeedCode SPEED_CODES[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// The parser lets through only speeds of the table.
[[nodiscard]] speed_t speed_code(std::uint32_t bits_per_second) {
    for (const SpeedCode& s : SPEED_CODES) {
        if (s.bits_per_second == bits_per_second) return s.code;
    }
    // B0 as output speed asks a terminal to hang up.
    return B0;
}

}  // namespace

std::uint32_t bits_per_second(speed_t code) {
    for (const SpeedCode& s : SPEED_CODES) {
        if (s.code == code) return s.bits_per_second;
    }
    // Zero also answers B0, so test the result before dividing by it.
    return 0;
}

namespace {

[[nodiscard]] tcflag_t size_bits(int data_bits) {
    switch (data_bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
    }
}

// Cleared before the new bits go in, and the only control bits compared later: a flag added to
// frame_bits belongs here too.
constexpr tcflag_t FRAME_BITS = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS;

// Any parity other than 'N' and 'O' comes out even: 7 data bits, 'E' and 2 stop bits give CS7 |
// PARENB | CSTOPB.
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

void apply_device_settings(termios& t, const DeviceSettings& s) {
    // Must come first, as it forces CS8 without parity.
    cfmakeraw(&t);
    t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    t.c_iflag |= input_flow_bits(s);
    // Parity is generated but not checked: a byte is never replaced, and the
    // protocols' own checks catch a damaged one.
    t.c_cflag &= ~FRAME_BITS;
    // CLOCAL ignores the modem lines, so a missing carrier does not end the connection.
    t.c_cflag |= frame_bits(s) | CREAD | CLOCAL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (!s.keep_speed) {
        cfsetispeed(&t, speed_code(s.speed));
        cfsetospeed(&t, speed_code(s.speed));
    }
}

bool device_took_settings(const termios& got, const DeviceSettings& s) {
    if ((got.c_cflag & FRAME_BITS) != frame_bits(s)) return false;
    if ((got.c_iflag & (IXON | IXOFF)) != input_flow_bits(s)) return false;
    const speed_t speed = speed_code(s.speed);
    // A kept speed is not compared, whatever s.speed holds.
    if (!s.keep_speed && (cfgetospeed(&got) != speed || cfgetispeed(&got) != speed)) {
        return false;
    }
    return true;
}

}  // namespace zedive
