/*
 * Derives DOS attribute bits from a POSIX mode and an entry's bare name, which last_component cuts
 * out of a path for callers that hold only the path.
 */
#include "files/attributes.h"

#include <sys/stat.h>

#include <cstring>

#include "rurida32.h"

namespace rurida::files {

std::uint32_t dos_attributes(std::uint32_t mode, const char* name) {
    std::uint32_t bits = 0;
    // Only the owner's bit counts: 0464 is read-only though the group may write.
    if ((mode & S_IWUSR) == 0) bits |= DOS_ATTR_READONLY;
    if (name[0] == '.' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) bits |= DOS_ATTR_HIDDEN;
    if (S_ISDIR(mode)) {
        bits |= DOS_ATTR_DIRECTORY;
    } else if (S_ISREG(mode)) {
        bits |= DOS_ATTR_ARCHIVE;
    } else {
        // Devices, fifos and sockets: never sent unless asked for.
        bits |= DOS_ATTR_SYSTEM;
    }
    return bits;
}

// The result may point into scratch and must not outlive it. "a/.b//" gives ".b"; "/" gives "".
const char* last_component(const char* path, char (&scratch)[256]) {
    std::size_t end = std::strlen(path);
    while (end > 1 && path[end - 1] == '/') --end;
    std::size_t start = end;
    while (start > 0 && path[start - 1] != '/') --start;
    const std::size_t n = end - start;
    // 255 characters still fit with the NUL; a longer name gives "", which dos_attributes does not
    // mark hidden.
    if (n >= sizeof scratch) return "";
    std::memcpy(scratch, path + start, n);
    scratch[n] = '\0';
    return scratch;
}

}  // namespace rurida::files
