// The descriptors that dos_open and dos_create handed out. The handle calls
// work only on these, so a handle this layer never opened (0, 1, 2, garbage)
// fails instead of reading, writing or closing the application's own files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace rurida::files {

// What a handle has read from its file ahead of the caller: a sender asks
// for a subpacket at a time, and one read of READ_AHEAD bytes serves many.
// The descriptor's own position is `held()` bytes past the handle's.
struct ReadAhead {
    static constexpr std::size_t READ_AHEAD = 16384;
    std::mutex lock;  // one handle's calls from several threads stay whole
    std::unique_ptr<std::uint8_t[]> bytes;  // made by the first read
    std::size_t head = 0;
    std::size_t tail = 0;
    int regular = -1;  // -1 not known yet; only regular files read ahead
    [[nodiscard]] std::size_t held() const { return tail - head; }
    void drop() { head = tail = 0; }
};

std::shared_mutex& handle_lock();
// Callers hold handle_lock, shared or exclusive.
[[nodiscard]] bool handle_registered(std::int32_t handle);

// Adds a descriptor just opened. False when it cannot be recorded; the
// descriptor is then closed.
[[nodiscard]] bool register_handle(int descriptor);
// Removes and closes a registered descriptor: 0, or -1 when it is not ours
// or the close fails.
[[nodiscard]] int close_handle(std::int32_t handle);

// The read-ahead of a registered handle; callers hold handle_lock.
[[nodiscard]] ReadAhead& read_ahead_of(std::int32_t handle);

// Runs use(descriptor) while no other thread can close it; -1 for a handle
// that is not registered.
template <typename Use>
[[nodiscard]] std::int32_t with_handle(std::int32_t handle, Use&& use) {
    std::shared_lock<std::shared_mutex> guard(handle_lock());
    if (!handle_registered(handle)) return -1;
    return use(static_cast<int>(handle));
}

// As with_handle, for the calls that move the handle's position: use(fd,
// read_ahead) runs with the read-ahead locked.
template <typename Use>
[[nodiscard]] std::int32_t with_position(std::int32_t handle, Use&& use) {
    std::shared_lock<std::shared_mutex> guard(handle_lock());
    if (!handle_registered(handle)) return -1;
    ReadAhead& ahead = read_ahead_of(handle);
    std::lock_guard<std::mutex> position(ahead.lock);
    return use(static_cast<int>(handle), ahead);
}

}  // namespace rurida::files
