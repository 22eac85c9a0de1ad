// Descriptor and device ports opened wrongly.
#include <unistd.h>

#include "datalink/bad_input.h"
#include "datalink/posix/pty.h"
#include "zedive32.h"

namespace dltest {

// Each case pairs a call with the code it must return. The in-use cases need ports A and B already
// open, and the others that name FREE need no port there, or a different error could come first.
std::vector<BadCase> host_bad_cases() {
    // Being constexpr lets the lambdas below use these numbers without capturing them.
    constexpr std::int32_t A = BAD_A;
    constexpr std::int32_t B = BAD_B;
    constexpr std::int32_t FREE = BAD_FREE;
    // /dev/null with bad settings expects DL_ESETTINGS but with "9600" DL_EOPEN, so settings are
    // judged before the terminal check.
    return {
        {"second open as a descriptor port", [] { return dl_open_fd(B, 0, 1); }, DL_EINUSE},
        {"second open as a device", [] { return dl_open_device(A, "/dev/ptmx", "115200,8N1"); }, DL_EINUSE},
        {"a negative descriptor port", [] { return dl_open_fd(-1, 0, 1); }, DL_EINVAL},
        {"a negative descriptor", [] { return dl_open_fd(FREE, -1, 1); }, DL_EINVAL},
        {"a descriptor that is not open",
         [] {
             // Closing a fresh duplicate yields a non-negative number with nothing open behind it,
             // provided no other thread opens a descriptor before the call.
             const int fd = dup(0);
             close(fd);
             return dl_open_fd(FREE, fd, fd);
         },
         DL_EINVAL},
        {"settings 115200,9Z7", [] { return dl_open_device(FREE, "/dev/null", "115200,9Z7"); }, DL_ESETTINGS},
        {"settings without a speed", [] { return dl_open_device(FREE, "/dev/null", "8N1"); }, DL_ESETTINGS},
        {"a device that does not exist", [] { return dl_open_device(FREE, "/nonexistent/tty", "9600"); }, DL_EOPEN},
        {"a device that is no terminal", [] { return dl_open_device(FREE, "/dev/null", "9600"); }, DL_EOPEN},
        {"a null device path", [] { return dl_open_device(FREE, nullptr, "9600"); }, DL_EINVAL},
    };
}

// Handles are file descriptors on this platform.
int open_handles() { return open_descriptors(); }

}  // namespace dltest
