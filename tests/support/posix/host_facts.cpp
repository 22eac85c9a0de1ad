// What the tests may do to files on POSIX: shrink them while another opened
// them, and make them unable to grow past a limit, as on a full disk (the
// process's file size limit, with SIGXFSZ ignored meanwhile).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "support/pair.h"

namespace rurida::test {

bool host_enforces_sharing() { return false; }

// 64-bit times in the 32-bit build too: instants past 2038 are set and read.
long long mtime_of(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_mtim.tv_sec);
}

bool set_mtime(const std::string& path, long long seconds) {
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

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
