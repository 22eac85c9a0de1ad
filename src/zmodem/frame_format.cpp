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

}  // namespace

constinit const std::array<std::uint32_t, 256> CRC32_TABLE = make_table();

static_assert(make_table()[0] == 0 && make_table()[1] == 0x77073096u &&
              make_table()[2] == 0xEE0E612Cu);

std::uint32_t crc32_of(const std::uint8_t* data, std::size_t length) {
    std::uint32_t crc = CRC32_INIT;
    for (std::size_t i = 0; i < length; ++i) crc = crc32_update(crc, data[i]);
    return ~crc;
}

}  // namespace rurida::zmodem
