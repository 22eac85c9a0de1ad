#include "xmodem/crc16.h"

#include <cstddef>

namespace rurida::xmodem {
namespace {

constexpr std::array<std::uint16_t, 256> make_table() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned value = i << 8;
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & 0x8000u) ? (value << 1) ^ 0x1021u : value << 1;
        }
        table[i] = static_cast<std::uint16_t>(value);
    }
    return table;
}

}  // namespace

constinit const std::array<std::uint16_t, 256> CRC16_TABLE = make_table();

static_assert(make_table()[1] == 0x1021 && make_table()[2] == 0x2042);

std::uint16_t crc16_run(std::uint16_t crc, const std::uint8_t* data, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) crc = crc16_update(crc, data[i]);
    return crc;
}

std::uint16_t crc16_of(const std::uint8_t* data, std::size_t length) {
    std::uint16_t crc = crc16_run(0, data, length);
    crc = crc16_update(crc, 0);
    return crc16_update(crc, 0);
}

}  // namespace rurida::xmodem
