// The buffered byte layer: the only code that moves transfer data to or from
// a port. Bytes are gathered into batches of at most 50 so that the data-link
// library is called once per batch.
//
// Results: 0 done, 1 nothing possible now (end the step; offer the same byte
// again later), -1 failure (link_error says which; 0 there means a timer ran
// out).
#pragma once

#include <cstdint>

#include "rurida32.h"

namespace rurida::link {

inline constexpr std::uint32_t BATCH_SIZE = 50;

enum ByteResult : int { BYTE_DONE = 0, BYTE_LATER = 1, BYTE_FAILED = -1 };

enum PurgeWhich : int { PURGE_RX = 0, PURGE_TX = 1, PURGE_BOTH = 2 };

[[nodiscard]] int xfer_put_byte(XferControlBlock& b, std::uint8_t byte);
[[nodiscard]] int xfer_get_byte(XferControlBlock& b, std::uint8_t& byte);
[[nodiscard]] int xfer_send_now(XferControlBlock& b, std::uint8_t byte);
int xfer_cancel(XferControlBlock& b);
int xfer_purge(XferControlBlock& b, int which);

// Bytes written to the port and not yet on the line, from a status query
// (which refreshes link_status and link_error); -1 when the query fails.
[[nodiscard]] std::int64_t xfer_unsent(XferControlBlock& b);

// Forget both batches without touching the port (start of a file).
void reset_batches(XferControlBlock& b);

}  // namespace rurida::link
