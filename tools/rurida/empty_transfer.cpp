/*
 * Makes the empty file a transfer without data should leave behind, or returns a message saying
 * why the path was left alone or could not be opened.
 */
#include "empty_transfer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host.h"
#include "shown_name.h"

namespace rurida::tool {

std::string settle_empty_transfer(const std::string& path, Existing existing) {
    const host::Entry there = host::look(path, false);
    host::Open how = host::Open::create_new;
    if (there.kind != host::Kind::missing) {
        // Overwriting is limited to regular files; a directory or other entry is kept even then.
        if (existing != Existing::overwrite || there.kind != host::Kind::regular) {
            return "the peer sent an empty file; " + shown(path) + " exists and is kept as it was";
        }
        how = host::Open::truncate;
    }
    const int fd = host::open_file(path, how);
    if (fd < 0) return "the peer sent an empty file, but " + shown(path) + " cannot be created: " + std::strerror(errno);
    ::close(fd);
    return "";
}

}  // namespace rurida::tool
