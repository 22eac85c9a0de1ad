#pragma once

#include <cstdint>

#include "rurida32.h"

namespace rurida::zmodem {

// One step of a ZMODEM send.
void zmodem_sendfiles(XferControlBlock& b);

// Streaming a file's data (or with its ZEOF sent): the ticks for which what
// was sent beyond the receiver's last ZACK, less the `queued` line bytes the
// port still holds, keeps the line busy at least (0 when not known).
[[nodiscard]] std::int32_t line_ticks_ahead(const XferControlBlock& b, std::int64_t queued);

}  // namespace rurida::zmodem
