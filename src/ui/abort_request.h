// The abort bit of the port a statistics window shows: every way of closing
// or cancelling the window sets it, and the blocking transfer polling the bit
// sends the cancel sequence.
#pragma once

#include "rurida32.h"

namespace rurida::ui {

// Sets DL_PORT_ABORT for the block's port; false when there is no block or
// the data-link library does not know its port.
bool request_abort(const XferControlBlock* block);

}  // namespace rurida::ui
