#include "zmodem/receiver.h"

namespace rurida::zmodem {

void zmodem_getfiles(XferControlBlock& b) { b.status = XFER_GAVE_UP; }

}  // namespace rurida::zmodem
