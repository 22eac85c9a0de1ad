#include "xmodem/block_sender.h"

namespace rurida::xmodem {

void xmodem_sendfiles(std::int32_t /*protocol*/, XferControlBlock& b) { b.status = XFER_GAVE_UP; }

}  // namespace rurida::xmodem
