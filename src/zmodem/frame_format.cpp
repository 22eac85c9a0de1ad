#include "zmodem/frame_format.h"

#include <cstddef>

namespace rurida::zmodem {
namespace {

constexpr std::array<std::uint32_t, 256> make_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & 1u) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        }
        table[i] = value;
    }
    return table;
}

// Slicing by eight: SLICES[k][i] is the register after byte i and k zero
// bytes, so eight bytes take eight lookups that do not wait on each other.
constexpr std::array<std::array<std::uint32_t, 256>, 8> make_slices() {
    std::array<std::array<std::uint32_t, 256>, 8> slices{};
    slices[0] = make_table();
    for (std::size_t k = 1; k < 8; ++k) {
        for (std::size_t i = 0; i < 256; ++i) {
            const std::uint32_t before = slices[k - 1][i];
            slices[k][i] = (before >> 8) ^ slices[0][before & 0xFFu];
        }
    }
    return slices;
}

constinit const std::array<std::array<std::uint32_t, 256>, 8> SLICES = make_slices();

[[nodiscard]] std::uint32_t load_le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

constinit const std::array<std::uint32_t, 256> CRC32_TABLE = make_table();

static_assert(make_table()[0] == 0 && make_table()[1] == 0x77073096u &&
              make_table()[2] == 0xEE0E612Cu);

std::uint32_t crc32_run(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
    for (; length >= 8; data += 8, length -= 8) {
        const std::uint32_t low = crc ^ load_le32(data);
        const std::uint32_t high = load_le32(data + 4);
        crc = SLICES[7][low & 0xFFu] ^ SLICES[6][(low >> 8) & 0xFFu] ^ SLICES[5][(low >> 16) & 0xFFu] ^
              SLICES[4][low >> 24] ^ SLICES[3][high & 0xFFu] ^ SLICES[2][(high >> 8) & 0xFFu] ^
              SLICES[1][(high >> 16) & 0xFFu] ^ SLICES[0][high >> 24];
    }
    for (; length != 0; ++data, --length) crc = crc32_update(crc, *data);
    return crc;
}

std::uint32_t crc32_of(const std::uint8_t* data, std::size_t length) {
    return ~crc32_run(CRC32_INIT, data, length);
}

}  // namespace rurida::zmodem
