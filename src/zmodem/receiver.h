#pragma once

#include "rurida32.h"

namespace rurida::zmodem {

// One step of a ZMODEM receive.
void zmodem_getfiles(XferControlBlock& b);

}  // namespace rurida::zmodem
