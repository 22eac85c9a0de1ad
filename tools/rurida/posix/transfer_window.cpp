#include "transfer_window.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "rurida32.h"
#include "window_presenter.h"

namespace rurida::tool {

namespace {

bool same_device(int a, int b) {
    struct stat sa {}, sb {};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev && S_ISCHR(sa.st_mode);
}

}  // namespace

struct TransferWindow::Host {
    int tty = -1;
    std::unique_ptr<WindowPresenter> presenter;
};

// The terminal the window is drawn on: the controlling terminal, which must
// not be the line itself.
std::unique_ptr<TransferWindow> TransferWindow::open(const Options& o, std::string& error) {
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        error = std::string("--window needs a terminal to draw on: /dev/tty: ") + std::strerror(errno);
        return nullptr;
    }
    if (o.line.kind == LineKind::stdio && (same_device(tty, 0) || same_device(tty, 1))) {
        ::close(tty);
        error = "--window needs a terminal apart from the line: standard input or output is that terminal";
        return nullptr;
    }
    std::unique_ptr<TransferWindow> window(new TransferWindow());
    window->host_ = std::make_unique<Host>();
    window->host_->tty = tty;
    return window;
}

void TransferWindow::show(std::int32_t port) {
    (void)FileTransferDialog(port, 1);
    host_->presenter = std::make_unique<WindowPresenter>(port, host_->tty);
}

void TransferWindow::hide() { host_->presenter.reset(); }

TransferWindow::~TransferWindow() {
    hide();
    if (host_->tty >= 0) ::close(host_->tty);
}

}  // namespace rurida::tool
