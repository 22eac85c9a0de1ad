// One end of a transfer run by the library's blocking call, with its
// progress reported to a Progress and a cancel request answered.
#pragma once

#include <cstdint>
#include <string>

#include "arguments.h"
#include "progress.h"

namespace rurida::tool {

struct TransferEnd {
    std::int32_t port = -1;
    std::int32_t direction = 0;  // XFER_SEND or XFER_RECEIVE
    std::int32_t protocol = 6;
    std::string name;            // pattern to send, or receiving directory / file
    int side = 0;                // which end of the Progress
};

// Sets the defaults that blocks initialised afterwards copy: receive options,
// retries and timeouts of both directions.
void apply_defaults(const Options& options);

// Must be called for each end before any of them runs (the callback finds the
// end by its port).
void register_end(const TransferEnd& end, Progress* progress);

// Runs the blocking call for the end; its status.
[[nodiscard]] std::int32_t run_end(const TransferEnd& end);

// "complete", "line failure", ...
[[nodiscard]] const char* status_text(std::int32_t status);

}  // namespace rurida::tool
