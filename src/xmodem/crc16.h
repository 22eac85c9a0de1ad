// CRC-16 of the block protocols and of ZMODEM: polynomial 0x1021, initial
// value 0, not reflected. One table serves the whole library.
#pragma once

#include <array>
#include <cstdint>

namespace rurida::xmodem {

extern const std::array<std::uint16_t, 256> CRC16_TABLE;

// Takes one byte in at the low end. After the data, two more zero bytes give
// the CRC to send; on receipt, data plus the two received CRC bytes give 0.
[[nodiscard]] inline std::uint16_t crc16_update(std::uint16_t crc, std::uint8_t byte) {
    return static_cast<std::uint16_t>(CRC16_TABLE[crc >> 8] ^ (crc << 8) ^ byte);
}

// The register after `length` more bytes.
[[nodiscard]] std::uint16_t crc16_run(std::uint16_t crc, const std::uint8_t* data, std::size_t length);

// The finished CRC-16 of a data field (the standard XMODEM CRC).
[[nodiscard]] std::uint16_t crc16_of(const std::uint8_t* data, std::size_t length);

}  // namespace rurida::xmodem
