// The path calls of the DOS-style file interface on the Windows file
// services: directories, deleting, renaming and attributes.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "files/attributes.h"
#include "rurida32.h"

namespace rurida::files {
namespace {

constexpr DWORD DIRECTORY_ROOM = 256;

}  // namespace
}  // namespace rurida::files

using namespace rurida;

extern "C" RURIDA32_API int32_t dos_createdir(const char* path) noexcept {
    if (path == nullptr) return -1;
    return CreateDirectoryA(path, nullptr) ? 0 : -1;
}

extern "C" RURIDA32_API int32_t dos_delete(const char* path) noexcept {
    if (path == nullptr) return -1;
    return DeleteFileA(path) ? 0 : -1;
}

extern "C" RURIDA32_API int32_t dos_deletedir(const char* path) noexcept {
    if (path == nullptr) return -1;
    return RemoveDirectoryA(path) ? 0 : -1;
}

extern "C" RURIDA32_API int32_t dos_rename(const char* existing_path, const char* new_path) noexcept {
    if (existing_path == nullptr || new_path == nullptr) return -1;
    // MoveFileA fails when the new name exists: nothing is replaced.
    return MoveFileA(existing_path, new_path) ? 0 : -1;
}

extern "C" RURIDA32_API int32_t dos_getdir(char* buffer) noexcept {
    if (buffer == nullptr) return -1;
    char directory[files::DIRECTORY_ROOM];
    // A directory longer than the room gives the length it needs: the
    // caller's buffer is left alone.
    const DWORD length = GetCurrentDirectoryA(files::DIRECTORY_ROOM, directory);
    if (length == 0 || length >= files::DIRECTORY_ROOM) return -1;
    std::memcpy(buffer, directory, length + 1);
    return 0;
}

extern "C" RURIDA32_API int32_t dos_getfileattribute(const char* path, uint32_t* attributes) noexcept {
    if (path == nullptr || attributes == nullptr) return -1;
    const DWORD found = GetFileAttributesA(path);
    if (found == INVALID_FILE_ATTRIBUTES) return -1;
    // OR-ed in: bits the caller's word already holds stay set. The DOS bits
    // are the Windows bits.
    *attributes |= found & files::DOS_ATTR_MASK;
    return 0;
}

extern "C" RURIDA32_API int32_t dos_setfileattribute(const char* path, uint32_t attributes) noexcept {
    if (path == nullptr) return -1;
    return SetFileAttributesA(path, attributes & files::DOS_ATTR_MASK) ? 0 : -1;
}
