// An XMODEM or YMODEM block as a sender puts it on the line.
#pragma once

#include <cstdint>
#include <string>

#include "xmodem/crc16.h"

namespace rurida::test {

enum class BlockCheck { sum, crc };

// SOH for 128 bytes of data, STX for 1024; then the number, its complement,
// the data and the check.
inline std::string block_bytes(std::uint8_t number, const std::string& data, BlockCheck check) {
    std::string b;
    b += static_cast<char>(data.size() == 1024 ? 0x02 : 0x01);
    b += static_cast<char>(number);
    b += static_cast<char>(0xFF - number);
    b += data;
    const auto* d = reinterpret_cast<const std::uint8_t*>(data.data());
    if (check == BlockCheck::sum) {
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i < data.size(); ++i) sum = static_cast<std::uint8_t>(sum + d[i]);
        b += static_cast<char>(sum);
    } else {
        const std::uint16_t crc = xmodem::crc16_of(d, data.size());
        b += static_cast<char>(crc >> 8);
        b += static_cast<char>(crc & 0xFF);
    }
    return b;
}

}  // namespace rurida::test
