#include "zmodem/sender.h"

namespace rurida::zmodem {

void zmodem_sendfiles(XferControlBlock& b) { b.status = XFER_GAVE_UP; }

}  // namespace rurida::zmodem
