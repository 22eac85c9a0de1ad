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

// The register takes each byte in at its low end, so after n bytes it is
// (register * x^8n + the bytes) mod P. Slicing by sixteen: SLICES[k][v] is
// v * x^(8(k+2)) mod P (SLICES[0] is the byte table), and sixteen bytes take
// sixteen lookups that do not wait on each other: the register's two bytes
// and the first fourteen data bytes, while the last two fall below x^16 as
// they are.
using Slices = std::array<std::array<std::uint16_t, 256>, 16>;
constexpr Slices make_slices() {
    Slices slices{};
    slices[0] = make_table();
    for (std::size_t k = 1; k < slices.size(); ++k) {
        for (std::size_t v = 0; v < 256; ++v) {
            const unsigned before = slices[k - 1][v];
            slices[k][v] = static_cast<std::uint16_t>(slices[0][before >> 8] ^ ((before << 8) & 0xFF00u));
        }
    }
    return slices;
}

constinit const Slices SLICES = make_slices();

}  // namespace

constinit const std::array<std::uint16_t, 256> CRC16_TABLE = make_table();

static_assert(make_table()[1] == 0x1021 && make_table()[2] == 0x2042);

std::uint16_t crc16_run(std::uint16_t crc, const std::uint8_t* data, std::size_t length) {
    unsigned r = crc;
    for (; length >= 16; data += 16, length -= 16) {
        r = SLICES[15][r >> 8] ^ SLICES[14][r & 0xFFu] ^ SLICES[13][data[0]] ^ SLICES[12][data[1]] ^
            SLICES[11][data[2]] ^ SLICES[10][data[3]] ^ SLICES[9][data[4]] ^ SLICES[8][data[5]] ^
            SLICES[7][data[6]] ^ SLICES[6][data[7]] ^ SLICES[5][data[8]] ^ SLICES[4][data[9]] ^
            SLICES[3][data[10]] ^ SLICES[2][data[11]] ^ SLICES[1][data[12]] ^ SLICES[0][data[13]] ^
            (unsigned{data[14]} << 8) ^ data[15];
    }
    // The same four bytes at a time: the register's two and the first two data bytes.
    for (; length >= 4; data += 4, length -= 4) {
        r = SLICES[3][r >> 8] ^ SLICES[2][r & 0xFFu] ^ SLICES[1][data[0]] ^ SLICES[0][data[1]] ^
            (unsigned{data[2]} << 8) ^ data[3];
    }
    auto out = static_cast<std::uint16_t>(r);
    for (; length != 0; ++data, --length) out = crc16_update(out, *data);
    return out;
}

std::uint16_t crc16_of(const std::uint8_t* data, std::size_t length) {
    std::uint16_t crc = crc16_run(0, data, length);
    crc = crc16_update(crc, 0);
    return crc16_update(crc, 0);
}

}  // namespace rurida::xmodem
