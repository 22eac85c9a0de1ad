#include "empty_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shown_name.h"

namespace rurida::tool {

std::string settle_empty_transfer(const std::string& path, Existing existing) {
    struct stat st {};
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    if (exists) {
        if (existing != Existing::overwrite || !S_ISREG(st.st_mode)) {
            return "the peer sent an empty file; " + shown(path) + " exists and is kept as it was";
        }
        flags = O_WRONLY | O_TRUNC | O_CLOEXEC;
    }
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) return "the peer sent an empty file, but " + shown(path) + " cannot be created: " + std::strerror(errno);
    ::close(fd);
    return "";
}

}  // namespace rurida::tool
