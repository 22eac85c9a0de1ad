// Leaves exactly one descriptor number free below the limit: the search can
// open its directory, the file found cannot be opened. Works for root too,
// whom file modes do not stop.
#include <fcntl.h>
#include <sys/resource.h>

#include "zmodem/harness.h"

namespace rurida::test {

Unopenable::Unopenable(const std::string&) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    saved_[0] = limit.rlim_cur;
    saved_[1] = limit.rlim_max;
    int free_seen = 0;
    for (int fd = 0; fd < 4096; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && ++free_seen == 2) {
            rlimit tight = limit;
            tight.rlim_cur = static_cast<rlim_t>(fd);
            ok_ = setrlimit(RLIMIT_NOFILE, &tight) == 0;
            break;
        }
    }
}

Unopenable::~Unopenable() {
    if (!ok_) return;
    rlimit limit{};
    limit.rlim_cur = static_cast<rlim_t>(saved_[0]);
    limit.rlim_max = static_cast<rlim_t>(saved_[1]);
    (void)setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace rurida::test
