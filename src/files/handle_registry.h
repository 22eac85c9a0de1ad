// The descriptors that dos_open and dos_create handed out. The handle calls
// work only on these, so a handle this layer never opened (0, 1, 2, garbage)
// fails instead of reading, writing or closing the application's own files.
#pragma once

#include <cstdint>
#include <shared_mutex>

namespace rurida::files {

std::shared_mutex& handle_lock();
// Callers hold handle_lock, shared or exclusive.
[[nodiscard]] bool handle_registered(std::int32_t handle);

// Adds a descriptor just opened. False when it cannot be recorded; the
// descriptor is then closed.
[[nodiscard]] bool register_handle(int descriptor);
// Removes and closes a registered descriptor: 0, or -1 when it is not ours
// or the close fails.
[[nodiscard]] int close_handle(std::int32_t handle);

// Runs use(descriptor) while no other thread can close it; -1 for a handle
// that is not registered.
template <typename Use>
[[nodiscard]] std::int32_t with_handle(std::int32_t handle, Use&& use) {
    std::shared_lock<std::shared_mutex> guard(handle_lock());
    if (!handle_registered(handle)) return -1;
    return use(static_cast<int>(handle));
}

}  // namespace rurida::files
