// Serial devices: opened raw with the requested line settings, which are
// read back to make sure the device took them; put back at close.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <memory>

#include "datalink/port_table.h"
#include "datalink/posix/fd_port.h"
#include "datalink/posix/termios_settings.h"

extern "C" ZEDIVE32_API int32_t DL_CALL dl_open_device(int32_t port, const char *path,
                                               const char *settings) {
    using namespace zedive;
    if (port < 0 || path == nullptr || *path == '\0') return DL_EINVAL;
    DeviceSettings wanted;
    if (const std::int32_t rc = parse_device_settings(settings, wanted); rc != DL_OK) return rc;
    if (is_open(port)) return DL_EINUSE;
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return DL_EOPEN;
    FdRestore r;
    r.fd = fd;
    if (isatty(fd) == 0 || tcgetattr(fd, &r.saved) != 0) {
        ::close(fd);
        return DL_EOPEN;  // not a serial device
    }
    termios t = r.saved;
    apply_device_settings(t, wanted);
    termios got{};
    if (tcsetattr(fd, TCSANOW, &t) != 0 || tcgetattr(fd, &got) != 0 ||
        !device_took_settings(got, wanted)) {
        tcsetattr(fd, TCSANOW, &r.saved);
        ::close(fd);
        return DL_ESETTINGS;
    }
    r.termios_changed = true;
    auto p = std::make_shared<FdPort>(fd, fd, true, std::vector<FdRestore>{r});
    const std::int32_t rc = insert(port, p);
    if (rc != DL_OK) (void)p->close();
    return rc;
}
