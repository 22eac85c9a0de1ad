#include "transfer_window.h"

#include "rurida32.h"

namespace rurida::tool {

// The library opens, updates and closes its own window on the desktop; the
// command only asks for it.
struct TransferWindow::Host {};

std::unique_ptr<TransferWindow> TransferWindow::open(const Options&, std::string&) {
    std::unique_ptr<TransferWindow> window(new TransferWindow());
    window->host_ = std::make_unique<Host>();
    return window;
}

void TransferWindow::show(std::int32_t port) { (void)FileTransferDialog(port, 1); }

void TransferWindow::hide() {}

TransferWindow::~TransferWindow() = default;

}  // namespace rurida::tool
