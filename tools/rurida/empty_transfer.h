// XMODEM has no way to send an empty file but EOT alone, after which the
// library ends with success and no file. The user named the file to
// receive into, so it is made here: empty, by the receive option.
#pragma once

#include <string>

#include "arguments.h"

namespace rurida::tool {

// Called after a complete single-file transfer in which no data arrived.
// Returns a message for the user, or "" when there is nothing to say.
[[nodiscard]] std::string settle_empty_transfer(const std::string& path, Existing existing);

}  // namespace rurida::tool
