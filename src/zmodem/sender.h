#pragma once

#include "rurida32.h"

namespace rurida::zmodem {

// One step of a ZMODEM send.
void zmodem_sendfiles(XferControlBlock& b);

}  // namespace rurida::zmodem
