#pragma once

#include <cstdint>

#include "rurida32.h"

namespace rurida::xmodem {

// One step of a block-protocol send (protocol numbers 0 to 5 and 7).
void xmodem_sendfiles(std::int32_t protocol, XferControlBlock& b);

}  // namespace rurida::xmodem
