// One transfer inside a terminal session, on the session's port: progress
// on the user's terminal, the keyboard watching for a cancel, a report of
// what became of each file; then the session goes on.
#pragma once

#include <cstdint>
#include <string>

#include "arguments.h"
#include "term_keyboard.h"

namespace rurida::tool {

struct TransferRequest {
    Options options;  // receive options, retries, timeouts; protocol
    std::int32_t port = -1;
    std::int32_t direction = 0;
};

// Runs in `directory` (the process moves there for the transfer, so the
// block's 63 characters hold only names) with `name`: the pattern to send,
// or the file an XMODEM receiver creates. Its status.
[[nodiscard]] int run_session_transfer(const TransferRequest& request, const std::string& directory,
                                       const std::string& name, Keyboard& keys);

}  // namespace rurida::tool
