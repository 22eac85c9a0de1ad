// COM and TCP ports opened wrongly.
#include <winsock2.h>

#include "datalink/bad_input.h"
#include "zedive32.h"

namespace dltest {

std::vector<BadCase> host_bad_cases() {
    constexpr std::int32_t A = BAD_A;
    constexpr std::int32_t B = BAD_B;
    constexpr std::int32_t FREE = BAD_FREE;
    return {
        {"second open as a device", [] { return dl_open_device(A, "COM1", "115200,8N1"); }, DL_EINUSE},
        {"second open as a socket", [] { return dl_open_socket(B, INVALID_SOCKET); }, DL_EINUSE},
        {"a negative socket port", [] { return dl_open_socket(-1, INVALID_SOCKET); }, DL_EINVAL},
        {"a handle that is no socket", [] { return dl_open_socket(FREE, INVALID_SOCKET); }, DL_EINVAL},
        {"settings 115200,9Z7", [] { return dl_open_device(FREE, "COM1", "115200,9Z7"); }, DL_ESETTINGS},
        {"settings without a speed", [] { return dl_open_device(FREE, "COM1", "8N1"); }, DL_ESETTINGS},
        {"a port that does not exist", [] { return dl_open_device(FREE, "COM199", "9600"); }, DL_EOPEN},
        {"a device that is no serial port", [] { return dl_open_device(FREE, "NUL", "9600"); }, DL_EOPEN},
        {"a null device path", [] { return dl_open_device(FREE, nullptr, "9600"); }, DL_EINVAL},
    };
}

// GetProcessHandleCount gives 0 under wine. The slot a new handle takes is
// the next free one, which moves when a handle is left open.
int open_handles() {
    const HANDLE probe = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(probe);
    return static_cast<int>(reinterpret_cast<INT_PTR>(probe));
}

}  // namespace dltest
