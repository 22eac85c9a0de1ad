// Shows the library's statistics window of a port in a terminal, drawn from
// the desktop layer's state (frame title, menu, the dialog's controls and
// their texts), and passes the Escape key on to it, which presses CANCEL.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "desktop/types.h"
#include "terminal.h"

namespace rurida::tool {

class WindowPresenter {
public:
    // Draws on and reads keys from `tty` (a terminal descriptor, kept open
    // by the caller) while it lives.
    WindowPresenter(std::int32_t port, int tty);
    ~WindowPresenter();
    WindowPresenter(const WindowPresenter&) = delete;
    WindowPresenter& operator=(const WindowPresenter&) = delete;

private:
    void run();
    void draw();
    [[nodiscard]] desktop::Handle dialog() const;

    std::int32_t port_;
    int tty_;
    TerminalGuard keys_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The screen lines of a frame and its dialog, as the presenter draws them.
[[nodiscard]] std::vector<std::string> render_window(desktop::Handle frame, desktop::Handle dialog);

}  // namespace rurida::tool
