#pragma once

#include <cstdint>

#include "rurida32.h"

namespace rurida::zmodem {

// Prepares b to send a header of `type` with the 32-bit argument (ZP0 least
// significant) and sets state to the engine's header-sending state.
void zm_set_header(std::uint8_t type, std::uint32_t argument, XferControlBlock& b);

// Hands the frame set up in b to the port, as much of it per call as the
// port's free room takes, in one write:
// 0 whole frame out, 1 call again later (resumes at the refused byte), -1 failed.
[[nodiscard]] int zm_send_frame(XferControlBlock& b);

}  // namespace rurida::zmodem
