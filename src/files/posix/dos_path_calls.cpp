// The path calls of the DOS-style file interface: directories, deleting,
// renaming and attributes.

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "files/attributes.h"
#include "files/dos_calls.h"
#include "rurida32.h"

namespace rurida::files {
namespace {

constexpr std::size_t DIRECTORY_ROOM = 256;

// Renames without ever replacing an existing entry.
[[nodiscard]] int rename_no_replace(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // File systems without the exclusive rename: a hard link cannot replace
    // anything either, and the old name goes once the new one exists.
    if (link(from, to) == 0) {
        if (unlink(from) == 0) return 0;
        (void)unlink(to);
        return -1;
    }
    if (errno == EEXIST) return -1;
    // No hard links here (or a directory): test, then rename.
    struct stat st {};
    if (lstat(to, &st) == 0 || errno != ENOENT) return -1;
    return ::rename(from, to) == 0 ? 0 : -1;
}

}  // namespace
}  // namespace rurida::files

using namespace rurida;

extern "C" RURIDA32_API int32_t dos_createdir(const char* path) noexcept {
    if (path == nullptr) return -1;
    return mkdir(path, 0777) == 0 ? 0 : -1;
}

extern "C" RURIDA32_API int32_t dos_delete(const char* path) noexcept {
    if (path == nullptr) return -1;
    // unlink refuses directories, as deleting a file does.
    return unlink(path) == 0 ? 0 : -1;
}

extern "C" RURIDA32_API int32_t dos_deletedir(const char* path) noexcept {
    if (path == nullptr) return -1;
    return rmdir(path) == 0 ? 0 : -1;
}

extern "C" RURIDA32_API int32_t dos_rename(const char* existing_path, const char* new_path) noexcept {
    if (existing_path == nullptr || new_path == nullptr) return -1;
    return files::rename_no_replace(existing_path, new_path);
}

extern "C" RURIDA32_API int32_t dos_getdir(char* buffer) noexcept {
    if (buffer == nullptr) return -1;
    char directory[files::DIRECTORY_ROOM];
    // A directory longer than the room fails and leaves the caller's buffer alone.
    if (getcwd(directory, sizeof directory) == nullptr) return -1;
    std::memcpy(buffer, directory, std::strlen(directory) + 1);
    return 0;
}

extern "C" RURIDA32_API int32_t dos_getfileattribute(const char* path, uint32_t* attributes) noexcept {
    if (path == nullptr || attributes == nullptr) return -1;
    struct stat st {};
    if (stat(path, &st) != 0) return -1;
    char scratch[256];
    // OR-ed in: bits the caller's word already holds stay set.
    *attributes |= files::dos_attributes(st.st_mode, files::last_component(path, scratch)) & files::DOS_ATTR_MASK;
    return 0;
}

extern "C" RURIDA32_API int32_t dos_setfileattribute(const char* path, uint32_t attributes) noexcept {
    if (path == nullptr) return -1;
    struct stat st {};
    if (stat(path, &st) != 0) return -1;
    // Only read-only has a counterpart that can be set: the write permission.
    // Hidden and system follow from the name and the kind of the entry, and
    // directory and archive from its kind; those bits change nothing.
    mode_t mode = st.st_mode & 07777;
    if ((attributes & DOS_ATTR_READONLY) != 0) {
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    } else {
        mode |= S_IWUSR;
    }
    if (mode == (st.st_mode & 07777)) return 0;
    return chmod(path, mode) == 0 ? 0 : -1;
}
