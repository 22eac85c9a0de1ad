#include "files/handle_registry.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <unordered_map>

namespace rurida::files {
namespace {

std::unordered_map<std::int32_t, std::unique_ptr<HandleBuffer>>& handles() {
    static std::unordered_map<std::int32_t, std::unique_ptr<HandleBuffer>> open;
    return open;
}

// Space is set aside a megabyte at a time: writes into blocks already
// allocated cost the kernel a third less, and a transfer cut short leaves at
// most this much to give back.
constexpr off_t RESERVE_STEP = off_t{1} << 20;

void reserve_ahead(HandleBuffer& b, int fd) {
#if defined(FALLOC_FL_KEEP_SIZE)
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, at, RESERVE_STEP) == 0) {
        b.reserved = true;
        b.reserved_left = static_cast<std::size_t>(RESERVE_STEP);
        return;
    }
#endif
    // The write says whether the disk is full; the space is only a help.
    b.reserves = false;
}

}  // namespace

HandleBuffer& buffer_of(std::int32_t handle) { return *handles().at(handle); }

bool HandleBuffer::buffers(int fd) {
    if (regular < 0) {
        struct stat st {};
        regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
        const int flags = fcntl(fd, F_GETFL);
        writable = flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
    }
    return regular == 1;
}

bool HandleBuffer::make_buffer() {
    // A handle that only reads never holds more than its read-ahead.
    if (!bytes) bytes.reset(new (std::nothrow) std::uint8_t[writable ? BUFFER_SIZE : READ_AHEAD]);
    return bytes != nullptr;
}

bool HandleBuffer::flush(int fd) {
    if (pending > reserved_left && reserves && !write_failed) reserve_ahead(*this, fd);
    std::size_t done = 0;
    while (done < pending) {
        const ssize_t put = ::write(fd, bytes.get() + done, pending - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            write_failed = true;
            break;
        }
        done += static_cast<std::size_t>(put);
    }
    reserved_left -= std::min(reserved_left, done);
    pending = 0;
    return !write_failed;
}

void HandleBuffer::release(int fd) {
    if (!reserved) return;
    reserved = false;
    reserved_left = 0;
    struct stat st {};
    // Cutting the file to its own length frees the blocks past it.
    if (fstat(fd, &st) == 0) (void)ftruncate(fd, st.st_size);
}

std::shared_mutex& handle_lock() {
    static std::shared_mutex lock;
    return lock;
}

bool handle_registered(std::int32_t handle) { return handle >= 0 && handles().count(handle) != 0; }

bool register_handle(int descriptor) {
    try {
        std::unique_lock<std::shared_mutex> guard(handle_lock());
        // A descriptor number closed behind this layer's back and opened
        // again starts with nothing read ahead.
        handles().insert_or_assign(descriptor, std::make_unique<HandleBuffer>());
        return true;
    } catch (...) {
        ::close(descriptor);
        return false;
    }
}

int close_handle(std::int32_t handle) {
    std::unique_lock<std::shared_mutex> guard(handle_lock());
    if (!handle_registered(handle)) return -1;
    HandleBuffer& buffer = buffer_of(handle);
    const bool written = buffer.flush(handle);
    buffer.release(handle);
    handles().erase(handle);
    // The descriptor is released even when close reports an error.
    const bool closed = ::close(handle) == 0;
    return written && closed ? 0 : -1;
}

}  // namespace rurida::files
