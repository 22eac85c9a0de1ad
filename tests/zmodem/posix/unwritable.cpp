// A directory this process cannot write: mode 0555, and root acts as nobody
// meanwhile, since file modes do not stop root.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zmodem/harness.h"

namespace rurida::test {

bool Unwritable::supported() { return true; }

Unwritable::Unwritable(const std::string& dir) : dir_(dir) {
    if (chmod(dir_.c_str(), 0555) != 0) return;
    if (geteuid() == 0) {
        constexpr uid_t NOBODY = 65534;
        if (setegid(NOBODY) != 0 || seteuid(NOBODY) != 0) {
            (void)setegid(0);
            return;
        }
        dropped_ = true;
    }
    // Checked with the effective ids, the ones file creation goes by.
    active_ = faccessat(AT_FDCWD, dir_.c_str(), W_OK, AT_EACCESS) != 0;
}

Unwritable::~Unwritable() {
    if (dropped_) {
        (void)seteuid(0);
        (void)setegid(0);
    }
    (void)chmod(dir_.c_str(), 0755);
}

}  // namespace rurida::test
