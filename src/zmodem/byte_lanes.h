// Eight bytes of a subpacket looked at in one 64-bit word: the lane
// constants of the escape and unescape scans, and where the first byte a
// scan marked (0x80 in its lane) lies in memory.
#ifndef RURIDA_ZMODEM_BYTE_LANES_H
#define RURIDA_ZMODEM_BYTE_LANES_H

#include <bit>
#include <cstddef>
#include <cstdint>

namespace rurida::zmodem::lanes {

inline constexpr std::uint64_t ONES = 0x0101010101010101u;
inline constexpr std::uint64_t LOW7 = ONES * 0x7Fu;
inline constexpr std::uint64_t HIGH = ONES * 0x80u;

constexpr std::size_t first_marked_byte(std::uint64_t marks) {
    static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);
    if constexpr (std::endian::native == std::endian::little) {
        return static_cast<std::size_t>(std::countr_zero(marks)) / 8;
    } else {
        return static_cast<std::size_t>(std::countl_zero(marks)) / 8;
    }
}

}  // namespace rurida::zmodem::lanes

#endif
