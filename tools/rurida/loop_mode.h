// rurida loop: a sender and a receiver of the library in one process, joined
// by the data-link library's null-modem cable with an optional line model;
// every received file is verified against its source.
#pragma once

#include "arguments.h"

namespace rurida::tool {

// Exit status: the transfer's status, or 6 when a received file differs
// from its source.
[[nodiscard]] int run_loop(const Options& options);

inline constexpr int kVerificationFailed = 6;

}  // namespace rurida::tool
