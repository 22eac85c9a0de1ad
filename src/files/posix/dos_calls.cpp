// The handle calls of the DOS-style file interface, and the clock calls.
// Handles are host descriptors that this layer opened; any other handle fails.

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>

#include "files/dos_calls.h"
#include "files/dos_datetime.h"
#include "files/handle_registry.h"
#include "rurida32.h"

namespace rurida::files {
namespace {

// One call moves at most what its signed 32-bit result can report.
constexpr std::uint32_t TRANSFER_LIMIT = 0x7FFFF000u;

[[nodiscard]] std::int32_t open_registered(const char* path, int flags, mode_t mode) {
    int fd = -1;
    do {
        fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    return register_handle(fd) ? fd : -1;
}

[[nodiscard]] bool local_now(std::tm& local, long& nanoseconds) {
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
    const time_t seconds = now.tv_sec;
    if (localtime_r(&seconds, &local) == nullptr) return false;
    nanoseconds = now.tv_nsec;
    return true;
}

void store(int32_t* place, int value) {
    if (place != nullptr) *place = value;
}

// The DOS open-mode byte: access in bits 0-2 (read, write, both), sharing in
// bits 4-6 (compatibility, deny both, deny write, deny read, deny none); bit 3
// and bits 7 up are ignored.
[[nodiscard]] bool decode_open_mode(std::uint32_t mode, int& flags) {
    const std::uint32_t access = mode & 0x07;
    const std::uint32_t sharing = (mode >> 4) & 0x07;
    if (sharing > 4) return false;
    switch (access) {
    case 0: flags = O_RDONLY; return true;
    case 1: flags = O_WRONLY; return true;
    case 2: flags = O_RDWR; return true;
    default: return false;
    }
}

[[nodiscard]] std::int32_t open_file(const char* path, std::uint32_t mode) {
    if (path == nullptr) return -1;
    int flags = 0;
    // An access or sharing value outside the table fails before the file
    // system is touched. Sharing has no counterpart here and is otherwise ignored.
    if (!decode_open_mode(mode, flags)) return -1;
    const std::int32_t handle = open_registered(path, flags, 0);
    if (handle < 0) return -1;
    // A directory is not a file that can be opened for reading or writing.
    struct stat st {};
    if (fstat(handle, &st) != 0 || S_ISDIR(st.st_mode)) {
        (void)close_handle(handle);
        return -1;
    }
    return handle;
}

}  // namespace

std::int32_t get_file_time(std::int32_t handle, std::uint32_t& date, std::uint32_t& time) {
    return with_position(handle, [&](int fd, HandleBuffer& buffer) -> std::int32_t {
        if (!buffer.flush(fd)) return -1;
        struct stat st {};
        if (fstat(fd, &st) != 0) return -1;
        return instant_to_dos_values(st.st_mtim.tv_sec, date, time) ? 0 : -1;
    });
}

std::int32_t set_file_time(std::int32_t handle, std::uint32_t date, std::uint32_t time) {
    std::int64_t seconds = 0;
    if (!dos_values_to_instant(date, time, seconds)) return -1;
    return with_position(handle, [&](int fd, HandleBuffer& buffer) -> std::int32_t {
        // Bytes written after the date is set would set it to now, and so
        // would giving back the reserved space.
        if (!buffer.flush(fd)) return -1;
        buffer.release(fd);
        // The access time is left as it is; only the last write is set.
        const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
        return futimens(fd, times) == 0 ? 0 : -1;
    });
}

}  // namespace rurida::files

using namespace rurida;

extern "C" RURIDA32_API int32_t dos_close(int32_t handle) noexcept { return files::close_handle(handle); }

extern "C" RURIDA32_API int32_t dos_commit(int32_t handle) noexcept {
    return files::with_position(handle, [](int fd, files::HandleBuffer& buffer) -> std::int32_t {
        return buffer.flush(fd) && fsync(fd) == 0 ? 0 : -1;
    });
}

extern "C" RURIDA32_API int32_t dos_create(const char* path, int32_t kind) noexcept {
    if (path == nullptr) return -1;
    mode_t mode = 0;
    switch (kind) {
    case 0: mode = 0666; break;
    // Read-only for everyone, though the descriptor returned may still write.
    case 1: mode = 0444; break;
    // Hidden and system follow from a file's name and kind on this host and
    // cannot be given to a new regular file: it is created normal.
    case 2:
    case 3: mode = 0666; break;
    default: return -1;
    }
    // O_EXCL: fails when the name exists, a symlink included.
    return files::open_registered(path, O_RDWR | O_CREAT | O_EXCL, mode);
}

extern "C" RURIDA32_API int32_t dos_open(const char* path, uint32_t mode) noexcept {
    return files::open_file(path, mode);
}

extern "C" RURIDA32_API int32_t dos_read(int32_t handle, void* buffer, uint32_t count) noexcept {
    if (buffer == nullptr && count != 0) return -1;
    if (count > files::TRANSFER_LIMIT) count = files::TRANSFER_LIMIT;
    return files::with_position(handle, [&](int fd, files::HandleBuffer& buffered) -> std::int32_t {
        if (!buffered.flush(fd)) return -1;
        buffered.reserved_left = 0;  // the reads move the position
        auto* to = static_cast<std::uint8_t*>(buffer);
        std::size_t done = std::min<std::size_t>(buffered.held(), count);
        if (done != 0) std::memcpy(to, buffered.bytes.get() + buffered.head, done);
        buffered.head += done;
        if (done == count) return static_cast<std::int32_t>(done);
        const std::size_t rest = count - done;
        const bool through =
            rest >= files::HandleBuffer::READ_AHEAD || !buffered.buffers(fd) || !buffered.make_buffer();
        ssize_t got = 0;
        do {
            got = through ? ::read(fd, to + done, rest)
                          : ::read(fd, buffered.bytes.get(), files::HandleBuffer::READ_AHEAD);
        } while (got < 0 && errno == EINTR);
        // What was handed out before a failure counts; the next call fails.
        if (got < 0) return done != 0 ? static_cast<std::int32_t>(done) : -1;
        if (through) return static_cast<std::int32_t>(done + static_cast<std::size_t>(got));
        buffered.head = 0;
        buffered.tail = static_cast<std::size_t>(got);
        const std::size_t more = std::min(buffered.held(), rest);
        std::memcpy(to + done, buffered.bytes.get(), more);
        buffered.head = more;
        return static_cast<std::int32_t>(done + more);
    });
}

extern "C" RURIDA32_API int32_t dos_write(int32_t handle, const void* buffer, uint32_t count) noexcept {
    if (buffer == nullptr && count != 0) return -1;
    if (count > files::TRANSFER_LIMIT) count = files::TRANSFER_LIMIT;
    return files::with_position(handle, [&](int fd, files::HandleBuffer& buffered) -> std::int32_t {
        // A receiver writes a subpacket at a time: the bytes wait in the
        // buffer and go to the file in one write per BUFFER_SIZE. A failure
        // of an earlier write fails this one and every later one.
        if (buffered.write_failed) return -1;
        // The bytes go where the caller stands, not where reading ahead left the descriptor.
        if (buffered.held() != 0) {
            if (lseek(fd, -static_cast<off_t>(buffered.held()), SEEK_CUR) < 0) return -1;
            buffered.drop();
        }
        if (count == 0) return 0;
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        if (buffered.pending + count > files::HandleBuffer::BUFFER_SIZE && !buffered.flush(fd)) return -1;
        if (count < files::HandleBuffer::BUFFER_SIZE && buffered.buffers_writes(fd) && buffered.make_buffer()) {
            std::memcpy(buffered.bytes.get() + buffered.pending, bytes, count);
            buffered.pending += count;
            return static_cast<std::int32_t>(count);
        }
        // A file takes the whole count unless the disk fails; the count
        // written before a failure is what is reported.
        std::uint32_t done = 0;
        while (done < count) {
            const ssize_t put = ::write(fd, bytes + done, count - done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return done == 0 ? -1 : static_cast<std::int32_t>(done);
            done += static_cast<std::uint32_t>(put);
        }
        return static_cast<std::int32_t>(done);
    });
}

extern "C" RURIDA32_API int32_t dos_seek(int32_t handle, int32_t origin, int32_t offset) noexcept {
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    return files::with_position(handle, [&](int fd, files::HandleBuffer& buffered) -> std::int32_t {
        if (!buffered.flush(fd)) return -1;
        buffered.reserved_left = 0;
        const off_t kernel = lseek(fd, 0, SEEK_CUR);
        if (kernel < 0) return -1;
        // The handle stands where the caller's reads ended, behind what was read buffered.
        const off_t before = kernel - static_cast<off_t>(buffered.held());
        const off_t after = whence == SEEK_CUR ? lseek(fd, before + offset, SEEK_SET) : lseek(fd, offset, whence);
        if (after < 0) return -1;
        // A position that the 32-bit result cannot express is refused and the
        // file left where it was.
        if (after > std::numeric_limits<std::int32_t>::max()) {
            (void)lseek(fd, kernel, SEEK_SET);
            return -1;
        }
        buffered.drop();
        return static_cast<std::int32_t>(after);
    });
}

extern "C" RURIDA32_API void dos_getdate(int32_t* year, int32_t* month, int32_t* day,
                                         int32_t* weekday) noexcept {
    std::tm local{};
    long nanoseconds = 0;
    if (!files::local_now(local, nanoseconds)) return;
    files::store(year, local.tm_year + 1900);
    files::store(month, local.tm_mon + 1);
    files::store(day, local.tm_mday);
    files::store(weekday, local.tm_wday);
}

extern "C" RURIDA32_API void dos_gettime(int32_t* hour, int32_t* minute, int32_t* second,
                                         int32_t* hundredths) noexcept {
    std::tm local{};
    long nanoseconds = 0;
    if (!files::local_now(local, nanoseconds)) return;
    files::store(hour, local.tm_hour);
    files::store(minute, local.tm_min);
    // A leap second reads as the 59th, as a DOS clock has none.
    files::store(second, local.tm_sec > 59 ? 59 : local.tm_sec);
    files::store(hundredths, static_cast<int>(nanoseconds / 10000000));
}
