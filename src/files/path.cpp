#include "files/path.h"

#include <cstring>

namespace rurida::files {

std::size_t directory_length(const char* path) {
    if (path == nullptr) return 0;
    std::size_t length = 0;
    for (std::size_t i = 0; path[i] != '\0'; ++i) {
        if (std::strchr(LOCAL_SEPARATORS, path[i]) != nullptr) length = i + 1;
    }
    return length;
}

std::size_t received_name_start(const char* name, std::size_t length) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < length; ++i) {
        // Separators of every system a peer may run on: DOS, Unix and old
        // volume prefixes. Whatever stands before them is the peer's directory.
        if (name[i] == '\\' || name[i] == '/' || name[i] == ':') start = i + 1;
    }
    return start;
}

bool name_part_usable(const char* path) {
    if (path == nullptr) return false;
    const char* name = path + directory_length(path);
    return name[0] != '\0' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

}  // namespace rurida::files
