// The pointers the memory helpers handed out, so that release can refuse
// anything else instead of freeing memory it does not own. Thread-safe.
#pragma once

namespace rurida::transfer {

// Records a pointer just allocated: false when it cannot be recorded (the
// caller then frees it and reports no memory).
[[nodiscard]] bool remember_handed_out(void* pointer);
// Forgets a pointer about to be freed: false when it was never handed out.
[[nodiscard]] bool forget_handed_out(void* pointer);

}  // namespace rurida::transfer
