// What the receivers and senders ask of existing entries, answered by this
// host's file system, and the separators of its local paths.
#include <sys/stat.h>

#include <cstring>

#include "files/dos_datetime.h"
#include "files/handle_registry.h"
#include "files/path.h"
#include "files/selection.h"

namespace rurida::files {
namespace {

constexpr std::size_t NAME_ROOM = sizeof(XferControlBlock{}.file_name);  // 63 characters and NUL
// The protocols carry lengths and positions as signed 32-bit numbers.
constexpr std::int64_t SIZE_LIMIT = std::int64_t{1} << 31;

}  // namespace

const char LOCAL_SEPARATORS[] = "/";

bool host_name_allowed(const char*) { return true; }

int find_existing(XferControlBlock& b) {
    const std::size_t n = strnlen(b.file_name, NAME_ROOM);
    if (n == 0 || n == NAME_ROOM) return -1;
    struct stat entry {};
    // Any entry of that name counts, a dangling symlink included: a new file
    // is never created through it.
    if (lstat(b.file_name, &entry) != 0) return -1;
    struct stat target {};
    const struct stat& st = stat(b.file_name, &target) == 0 ? target : entry;

    std::uint32_t date = 0;
    std::uint32_t time = 0;
    if (!instant_to_dos_values(st.st_mtim.tv_sec, date, time)) date = time = 0;
    b.search.found_date = date;
    b.search.found_time = time;
    b.search.found_size = static_cast<std::uint32_t>(static_cast<std::uint64_t>(st.st_size));
    const char* name = b.file_name + directory_length(b.file_name);
    std::memcpy(b.search.found_name, name, std::strlen(name) + 1);
    return 0;
}

bool resumable(const char* path) {
    struct stat entry {};
    return lstat(path, &entry) == 0 && S_ISREG(entry.st_mode) && entry.st_size < SIZE_LIMIT;
}

bool size_describable(std::int32_t handle) {
    const std::int32_t describable = with_handle(handle, [](int fd) -> std::int32_t {
        struct stat st {};
        if (fstat(fd, &st) != 0) return 0;
        return st.st_size < SIZE_LIMIT ? 1 : 0;
    });
    return describable == 1;
}

}  // namespace rurida::files
