// The handle calls of the DOS-style file interface, and the clock calls, on
// the Windows file services. Handles are HANDLEs that this layer opened; any
// other handle fails.
#include <windows.h>

#include <cstdint>
#include <limits>

#include "files/dos_calls.h"
#include "files/handle_registry.h"
#include "files/win32/host_handle.h"
#include "rurida32.h"

namespace rurida::files {
namespace {

// One call moves at most what its signed 32-bit result can report.
constexpr std::uint32_t TRANSFER_LIMIT = 0x7FFFF000u;

[[nodiscard]] std::int32_t open_registered(const char* path, DWORD access, DWORD sharing, DWORD disposition,
                                           DWORD attributes) {
    const std::int32_t handle =
        dos_handle(CreateFileA(path, access, sharing, nullptr, disposition, attributes, nullptr));
    if (handle == -1) return -1;
    return register_handle(handle) ? handle : -1;
}

// The DOS open-mode byte: access in bits 0-2 (read, write, both), sharing in
// bits 4-6 (compatibility, deny both, deny write, deny read, deny none); bit 3
// and bits 7 up are ignored. Compatibility mode shares nothing, as deny both.
[[nodiscard]] bool decode_open_mode(std::uint32_t mode, DWORD& access, DWORD& sharing) {
    switch (mode & 0x07) {
    case 0: access = GENERIC_READ; break;
    case 1: access = GENERIC_WRITE; break;
    case 2: access = GENERIC_READ | GENERIC_WRITE; break;
    default: return false;
    }
    switch ((mode >> 4) & 0x07) {
    case 0:
    case 1: sharing = 0; break;
    case 2: sharing = FILE_SHARE_READ; break;
    case 3: sharing = FILE_SHARE_WRITE; break;
    case 4: sharing = FILE_SHARE_READ | FILE_SHARE_WRITE; break;
    default: return false;
    }
    return true;
}

void store(int32_t* place, int value) {
    if (place != nullptr) *place = value;
}

}  // namespace
}  // namespace rurida::files

using namespace rurida;

extern "C" RURIDA32_API int32_t dos_close(int32_t handle) noexcept { return files::close_handle(handle); }

extern "C" RURIDA32_API int32_t dos_commit(int32_t handle) noexcept {
    return files::with_handle(handle, [](int h) -> std::int32_t {
        return FlushFileBuffers(files::host_handle(h)) ? 0 : -1;
    });
}

extern "C" RURIDA32_API int32_t dos_create(const char* path, int32_t kind) noexcept {
    if (path == nullptr) return -1;
    DWORD attributes = 0;
    switch (kind) {
    case 0: attributes = FILE_ATTRIBUTE_NORMAL; break;
    // The handle returned may still write a file created read-only.
    case 1: attributes = FILE_ATTRIBUTE_READONLY; break;
    case 2: attributes = FILE_ATTRIBUTE_HIDDEN; break;
    case 3: attributes = FILE_ATTRIBUTE_SYSTEM; break;
    default: return -1;
    }
    // CREATE_NEW fails when the name exists: nothing is ever replaced.
    return files::open_registered(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, attributes);
}

extern "C" RURIDA32_API int32_t dos_open(const char* path, uint32_t mode) noexcept {
    if (path == nullptr) return -1;
    DWORD access = 0;
    DWORD sharing = 0;
    // An access or sharing value outside the table fails before the file
    // system is touched. A directory cannot be opened this way: CreateFileA
    // refuses it without FILE_FLAG_BACKUP_SEMANTICS.
    if (!files::decode_open_mode(mode, access, sharing)) return -1;
    return files::open_registered(path, access, sharing, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
}

extern "C" RURIDA32_API int32_t dos_read(int32_t handle, void* buffer, uint32_t count) noexcept {
    if (buffer == nullptr && count != 0) return -1;
    if (count > files::TRANSFER_LIMIT) count = files::TRANSFER_LIMIT;
    return files::with_handle(handle, [&](int h) -> std::int32_t {
        DWORD got = 0;
        if (!ReadFile(files::host_handle(h), buffer, count, &got, nullptr)) return -1;
        return static_cast<std::int32_t>(got);
    });
}

extern "C" RURIDA32_API int32_t dos_write(int32_t handle, const void* buffer, uint32_t count) noexcept {
    if (buffer == nullptr && count != 0) return -1;
    if (count > files::TRANSFER_LIMIT) count = files::TRANSFER_LIMIT;
    return files::with_handle(handle, [&](int h) -> std::int32_t {
        DWORD put = 0;
        // A disk that takes part of the bytes reports that part, and the
        // next write fails.
        if (!WriteFile(files::host_handle(h), buffer, count, &put, nullptr) && put == 0) return -1;
        return static_cast<std::int32_t>(put);
    });
}

extern "C" RURIDA32_API int32_t dos_seek(int32_t handle, int32_t origin, int32_t offset) noexcept {
    const DWORD method = origin == 0 ? FILE_BEGIN : origin == 1 ? FILE_CURRENT : FILE_END;
    return files::with_handle(handle, [&](int h) -> std::int32_t {
        const HANDLE file = files::host_handle(h);
        LARGE_INTEGER before{};
        if (!SetFilePointerEx(file, LARGE_INTEGER{}, &before, FILE_CURRENT)) return -1;
        // The offset is signed and has no high part; the position before the
        // start of the file is refused by the file system.
        LONG high = offset < 0 ? -1 : 0;
        SetLastError(NO_ERROR);
        const DWORD low = SetFilePointer(file, offset, &high, method);
        if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return -1;
        const std::int64_t after = (static_cast<std::int64_t>(high) << 32) | low;
        // A position that the 32-bit result cannot express is refused and the
        // file left where it was.
        if (after < 0 || after > std::numeric_limits<std::int32_t>::max()) {
            (void)SetFilePointerEx(file, before, nullptr, FILE_BEGIN);
            return -1;
        }
        return static_cast<std::int32_t>(after);
    });
}

namespace rurida::files {

std::int32_t get_file_time(std::int32_t handle, std::uint32_t& date, std::uint32_t& time) {
    return with_handle(handle, [&](int h) -> std::int32_t {
        FILETIME written{};
        // The file system's time is UTC and the DOS words stand for UTC: no
        // conversion to local time. Before 1980 or after 2107 fails.
        if (!GetFileTime(host_handle(h), nullptr, nullptr, &written)) return -1;
        return filetime_to_dos_values(written, date, time) ? 0 : -1;
    });
}

std::int32_t set_file_time(std::int32_t handle, std::uint32_t date, std::uint32_t time) {
    FILETIME written{};
    if (!dos_values_to_filetime(date, time, written)) return -1;
    return with_handle(handle, [&](int h) -> std::int32_t {
        // Creation and last-access times are left as they are.
        return SetFileTime(host_handle(h), nullptr, nullptr, &written) ? 0 : -1;
    });
}

}  // namespace rurida::files

extern "C" RURIDA32_API void dos_getdate(int32_t* year, int32_t* month, int32_t* day,
                                         int32_t* weekday) noexcept {
    SYSTEMTIME local{};
    GetLocalTime(&local);
    files::store(year, local.wYear);
    files::store(month, local.wMonth);
    files::store(day, local.wDay);
    files::store(weekday, local.wDayOfWeek);
}

extern "C" RURIDA32_API void dos_gettime(int32_t* hour, int32_t* minute, int32_t* second,
                                         int32_t* hundredths) noexcept {
    SYSTEMTIME local{};
    GetLocalTime(&local);
    files::store(hour, local.wHour);
    files::store(minute, local.wMinute);
    files::store(second, local.wSecond);
    files::store(hundredths, local.wMilliseconds / 10);
}
