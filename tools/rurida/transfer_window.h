// --window: the library's statistics window of the line's port, for the time
// of a transfer. On Linux the window lives in the desktop layer and is drawn
// on the controlling terminal; on Windows the library shows a real window.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "arguments.h"

namespace rurida::tool {

class TransferWindow {
public:
    // Null with `error` when there is nowhere to show the window.
    [[nodiscard]] static std::unique_ptr<TransferWindow> open(const Options& options, std::string& error);
    ~TransferWindow();
    TransferWindow(const TransferWindow&) = delete;
    TransferWindow& operator=(const TransferWindow&) = delete;

    // Turns the library's window on for `port` and shows it until hide().
    void show(std::int32_t port);
    void hide();

private:
    TransferWindow() = default;
    struct Host;
    std::unique_ptr<Host> host_;
};

}  // namespace rurida::tool
