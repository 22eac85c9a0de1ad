// rurida send and rurida receive: one end of a transfer on a line.
#pragma once

#include "arguments.h"

namespace rurida::tool {

// Exit status of the subcommand.
[[nodiscard]] int run_send(const Options& options);
[[nodiscard]] int run_receive(const Options& options);

// Exit status of a usage error.
inline constexpr int kUsageError = 64;

}  // namespace rurida::tool
