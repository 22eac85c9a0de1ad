// Files that cannot grow past a limit, as on a full disk: the process's
// file size limit, with SIGXFSZ ignored meanwhile.
#include <sys/resource.h>

#include <csignal>

#include "support/pair.h"

namespace rurida::test {

bool FileSizeLimit::supported() { return true; }

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
    old_soft_ = limit.rlim_cur;
    limit.rlim_cur = bytes;
    active_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit() {
    rlimit limit{};
    if (active_ && getrlimit(RLIMIT_FSIZE, &limit) == 0) {
        limit.rlim_cur = old_soft_;
        (void)setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::signal(SIGXFSZ, old_handler_);
}

}  // namespace rurida::test
