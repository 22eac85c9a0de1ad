// rurida term: a terminal on a serial line, a TCP stream or a command on a
// pty, with transfers behind key commands and ZMODEM autostart.
#pragma once

#include "arguments.h"

namespace rurida::tool {

[[nodiscard]] int run_term(const Options& options);

}  // namespace rurida::tool
