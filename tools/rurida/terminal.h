// Terminal modes for the time of a transfer, restored on every way out:
// normal return, exception, and (through restore_all_now) a signal.
#pragma once

#include <string>

namespace rurida::tool {

enum class TerminalMode {
    raw,   // the terminal is the line: every byte passes, nothing is echoed or interpreted
    keys,  // the terminal is the keyboard of the window: single keys, no echo; Ctrl-C still signals
};

class TerminalGuard {
public:
    TerminalGuard() = default;
    ~TerminalGuard() { restore(); }
    TerminalGuard(const TerminalGuard&) = delete;
    TerminalGuard& operator=(const TerminalGuard&) = delete;

    // Puts fd in the mode when it is a terminal; false (and nothing changed)
    // when it is not one.
    bool enter(int fd, TerminalMode mode);
    void restore();
    [[nodiscard]] bool active() const { return slot_ >= 0; }

private:
    int slot_ = -1;
};

// Keeps the O_NONBLOCK state of a descriptor and puts it back: the data-link
// library makes descriptors non-blocking, and a shell that shares our
// standard input must not inherit that.
class DescriptorFlagsGuard {
public:
    explicit DescriptorFlagsGuard(int fd);
    ~DescriptorFlagsGuard();
    DescriptorFlagsGuard(const DescriptorFlagsGuard&) = delete;
    DescriptorFlagsGuard& operator=(const DescriptorFlagsGuard&) = delete;

private:
    int fd_;
    int flags_;
};

// Writes all of text to standard output, the user's screen; stops at an error.
void show_on_screen(const std::string& text);

// Restores every terminal still changed; async-signal-safe.
void restore_all_terminals_now();

}  // namespace rurida::tool
