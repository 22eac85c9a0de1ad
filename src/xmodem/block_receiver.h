#pragma once

#include <cstdint>

#include "rurida32.h"

namespace rurida::xmodem {

// One step of a block-protocol receive (protocol numbers 0 to 5 and 7).
void xmodem_getfiles(std::int32_t protocol, XferControlBlock& b);

}  // namespace rurida::xmodem
