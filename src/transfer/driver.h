// The loop behind zelkxfer_files and zelkxfer_sfiles.
#pragma once

#include <cstdint>

#include "rurida32.h"

namespace rurida::transfer {

struct DriverOptions {
    ProgressCallback callback = nullptr;
    ProgressCallbackEx callback_ex = nullptr;
    // After a step that changed nothing, with no message waiting, wait up to
    // one tick for the port instead of stepping again at once. The exported
    // calls always wait; only measurements turn it off.
    bool idle_wait = true;
};

// Runs a whole transfer on the calling thread; the result of the exported calls.
[[nodiscard]] std::int32_t run_blocking(std::int32_t port, std::int32_t direction, std::int32_t protocol,
                                        const char* name, const DriverOptions& options);

}  // namespace rurida::transfer
