// The --help texts of rurida and its subcommands.
#pragma once

#include "arguments.h"

namespace rurida::tool {

// The help of a subcommand, or the overview for Subcommand::none.
[[nodiscard]] const char* help_text(Subcommand subcommand);

}  // namespace rurida::tool
