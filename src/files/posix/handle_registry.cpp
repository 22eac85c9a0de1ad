#include "files/handle_registry.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <new>
#include <unordered_map>

namespace rurida::files {
namespace {

std::unordered_map<std::int32_t, std::unique_ptr<HandleBuffer>>& handles() {
    static std::unordered_map<std::int32_t, std::unique_ptr<HandleBuffer>> open;
    return open;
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
    if (!bytes) bytes.reset(new (std::nothrow) std::uint8_t[BUFFER_SIZE]);
    return bytes != nullptr;
}

bool HandleBuffer::flush(int fd) {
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
    pending = 0;
    return !write_failed;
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
    handles().erase(handle);
    // The descriptor is released even when close reports an error.
    const bool closed = ::close(handle) == 0;
    return written && closed ? 0 : -1;
}

}  // namespace rurida::files
