#include "xmodem/block_receiver.h"

namespace rurida::xmodem {

void xmodem_getfiles(std::int32_t /*protocol*/, XferControlBlock& b) { b.status = XFER_GAVE_UP; }

}  // namespace rurida::xmodem
