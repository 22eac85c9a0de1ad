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

// A handle's buffer. Engines read and write a subpacket or a block at a
// time, and one system call serves many of them.
// Reading ahead: `held()` bytes read from the file and not yet handed out;
// the descriptor's position is that far past the handle's. Writing behind:
// `pending` bytes taken from the caller and not yet written; they are
// written when the buffer is full and before any other call on the handle
// uses the file, and a failure to write them is kept and reported by every
// later write and by the close.
struct HandleBuffer {
    // Written bytes wait for this many: a write of 64 KiB costs the kernel a
    // third less per byte than four of 16 KiB (fewer calls, larger page-cache
    // folios), and one of 256 KiB a fifth less again.
    static constexpr std::size_t BUFFER_SIZE = 262144;
    // Reading ahead takes less: a sender's file that changes while it is
    // sent shows the change after at most this much.
    static constexpr std::size_t READ_AHEAD = 16384;
    std::mutex lock;  // one handle's calls from several threads stay whole
    std::unique_ptr<std::uint8_t[]> bytes;  // made by the first read or write
    std::size_t head = 0;
    std::size_t tail = 0;
    std::size_t pending = 0;
    bool write_failed = false;
    int regular = -1;  // -1 not known yet; only regular files are buffered
    bool writable = false;
    // Space the file system set aside ahead of the writes (where the host can),
    // without growing the file: a write into it finds its blocks allocated.
    // What is left of it past the handle's position; 0 once the position
    // moves by other means. What remains past the end is released before
    // the file is dated and at the close.
    std::size_t reserved_left = 0;
    bool reserved = false;
    bool reserves = true;  // false once the file system refused
    [[nodiscard]] std::size_t held() const { return tail - head; }
    void drop() { head = tail = 0; }
    // Regular files only: a pipe or a device must see every call as it comes.
    [[nodiscard]] bool buffers(int fd);
    // Writes are buffered only where the file takes them: a handle opened
    // for reading fails its write at once, not at the close.
    [[nodiscard]] bool buffers_writes(int fd) { return buffers(fd) && writable; }
    // Writes what is pending; false (and the failure kept) when it cannot.
    [[nodiscard]] bool flush(int fd);
    // Gives back the space reserved past the file's end.
    void release(int fd);
    // A buffer for this handle, or false when none can be had; after buffers().
    [[nodiscard]] bool make_buffer();
};

std::shared_mutex& handle_lock();
// Callers hold handle_lock, shared or exclusive.
[[nodiscard]] bool handle_registered(std::int32_t handle);

// Adds a descriptor just opened. False when it cannot be recorded; the
// descriptor is then closed.
[[nodiscard]] bool register_handle(int descriptor);
// Removes and closes a registered descriptor, writing what it holds first:
// 0, or -1 when it is not ours, when buffered bytes could not be written or
// the close fails.
[[nodiscard]] int close_handle(std::int32_t handle);

// The buffer of a registered handle; callers hold handle_lock.
[[nodiscard]] HandleBuffer& buffer_of(std::int32_t handle);

// Runs use(descriptor) while no other thread can close it; -1 for a handle
// that is not registered.
template <typename Use>
[[nodiscard]] std::int32_t with_handle(std::int32_t handle, Use&& use) {
    std::shared_lock<std::shared_mutex> guard(handle_lock());
    if (!handle_registered(handle)) return -1;
    return use(static_cast<int>(handle));
}

// As with_handle, for the calls that use the file's contents or position:
// use(fd, buffer) runs with the handle's buffer locked.
template <typename Use>
[[nodiscard]] std::int32_t with_position(std::int32_t handle, Use&& use) {
    std::shared_lock<std::shared_mutex> guard(handle_lock());
    if (!handle_registered(handle)) return -1;
    HandleBuffer& ahead = buffer_of(handle);
    std::lock_guard<std::mutex> position(ahead.lock);
    return use(static_cast<int>(handle), ahead);
}

}  // namespace rurida::files
