// What the receivers and senders ask of existing entries, answered by the
// Windows file system (names compare as it has them, without regard to
// letter case), the separators of local paths, and the names it cannot store.
#include <windows.h>

#include <cctype>
#include <cstring>

#include "files/handle_registry.h"
#include "files/path.h"
#include "files/selection.h"
#include "files/win32/host_handle.h"

namespace rurida::files {
namespace {

constexpr std::size_t NAME_ROOM = sizeof(XferControlBlock{}.file_name);  // 63 characters and NUL
// The protocols carry lengths and positions as signed 32-bit numbers.
constexpr std::int64_t SIZE_LIMIT = std::int64_t{1} << 31;

[[nodiscard]] bool examine(const char* path, WIN32_FILE_ATTRIBUTE_DATA& data) {
    return GetFileAttributesExA(path, GetFileExInfoStandard, &data) != 0;
}

[[nodiscard]] std::int64_t size_of(const WIN32_FILE_ATTRIBUTE_DATA& data) {
    return (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9, with or without an extension, name
// devices in every directory.
[[nodiscard]] bool device_name(const char* name) {
    const std::size_t stem = std::strcspn(name, ".");
    char upper[5] = {};
    if (stem < 3 || stem > 4) return false;
    for (std::size_t i = 0; i < stem; ++i) upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    if (stem == 3) {
        return std::strcmp(upper, "CON") == 0 || std::strcmp(upper, "PRN") == 0 || std::strcmp(upper, "AUX") == 0 ||
               std::strcmp(upper, "NUL") == 0;
    }
    return (std::strncmp(upper, "COM", 3) == 0 || std::strncmp(upper, "LPT", 3) == 0) && upper[3] >= '1' &&
           upper[3] <= '9';
}

}  // namespace

const char LOCAL_SEPARATORS[] = "\\/:";

bool host_name_allowed(const char* name) {
    const std::size_t length = std::strlen(name);
    if (length == 0 || name[length - 1] == '.' || name[length - 1] == ' ') return false;
    for (const char* c = name; *c != '\0'; ++c) {
        if (static_cast<unsigned char>(*c) < 0x20 || std::strchr("<>:\"/\\|?*", *c) != nullptr) return false;
    }
    return !device_name(name);
}

int find_existing(XferControlBlock& b) {
    const std::size_t n = strnlen(b.file_name, NAME_ROOM);
    if (n == 0 || n == NAME_ROOM) return -1;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!examine(b.file_name, data)) return -1;
    std::uint32_t date = 0;
    std::uint32_t time = 0;
    if (!filetime_to_dos_values(data.ftLastWriteTime, date, time)) date = time = 0;
    b.search.found_date = date;
    b.search.found_time = time;
    b.search.found_size = data.nFileSizeLow;
    const char* name = b.file_name + directory_length(b.file_name);
    std::memcpy(b.search.found_name, name, std::strlen(name) + 1);
    return 0;
}

bool resumable(const char* path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // A directory, a device or a link is never continued.
    return examine(path, data) &&
           (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0 &&
           size_of(data) < SIZE_LIMIT;
}

bool size_describable(std::int32_t handle) {
    const std::int32_t describable = with_handle(handle, [](int h) -> std::int32_t {
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(host_handle(h), &size)) return 0;
        return size.QuadPart < SIZE_LIMIT ? 1 : 0;
    });
    return describable == 1;
}

}  // namespace rurida::files
