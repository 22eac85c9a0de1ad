// The process-wide defaults that initialisation copies into a block.
#pragma once

#include <cstdint>

namespace rurida::transfer {

enum DefaultIndex : std::uint32_t {
    RX_FLAGS = 0,
    RX_RETRY_LIMIT = 1,
    RX_RX_TIMEOUT = 2,
    RX_TX_TIMEOUT = 3,
    TX_FLAGS = 4,
    TX_RETRY_LIMIT = 5,
    TX_RX_TIMEOUT = 6,
    TX_TX_TIMEOUT = 7,
    TX_WINDOW = 8,  // send_window of a ZMODEM sender
    DEFAULT_COUNT = 9,
};

[[nodiscard]] std::int32_t default_value(DefaultIndex index);
void set_default(DefaultIndex index, std::int32_t value);

}  // namespace rurida::transfer
