#include "terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace rurida::tool {

namespace {

// Fixed slots, so a signal handler can walk them without allocating.
struct Saved {
    volatile sig_atomic_t in_use;
    int fd;
    termios settings;
};
constexpr int kSlots = 4;
Saved g_saved[kSlots];

}  // namespace

bool TerminalGuard::enter(int fd, TerminalMode mode) {
    restore();
    termios t{};
    if (::isatty(fd) == 0 || ::tcgetattr(fd, &t) != 0) return false;
    int slot = -1;
    for (int i = 0; i < kSlots; ++i) {
        if (g_saved[i].in_use == 0) {
            slot = i;
            break;
        }
    }
    if (slot < 0) return false;
    g_saved[slot].fd = fd;
    g_saved[slot].settings = t;
    g_saved[slot].in_use = 1;
    slot_ = slot;

    termios changed = t;
    if (mode == TerminalMode::raw) {
        ::cfmakeraw(&changed);
    } else {
        changed.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
        changed.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    }
    changed.c_cc[VMIN] = 1;
    changed.c_cc[VTIME] = 0;
    // No flush: what is waiting may be the peer's first request (a receiver
    // asking with "C" before we started), and the engines drop stale input,
    // typing done before the transfer included, as they start.
    ::tcsetattr(fd, TCSANOW, &changed);
    return true;
}

void TerminalGuard::restore() {
    if (slot_ < 0) return;
    Saved& s = g_saved[slot_];
    // TCSAFLUSH: the last protocol bytes still go out, and what the peer sent
    // after the end is dropped instead of reaching the shell as typed input.
    ::tcsetattr(s.fd, TCSAFLUSH, &s.settings);
    s.in_use = 0;
    slot_ = -1;
}

DescriptorFlagsGuard::DescriptorFlagsGuard(int fd) : fd_(fd), flags_(::fcntl(fd, F_GETFL)) {}

DescriptorFlagsGuard::~DescriptorFlagsGuard() {
    if (flags_ >= 0) ::fcntl(fd_, F_SETFL, flags_);
}

void restore_all_terminals_now() {
    for (Saved& s : g_saved) {
        if (s.in_use != 0) {
            ::tcsetattr(s.fd, TCSANOW, &s.settings);
            s.in_use = 0;
        }
    }
}

void show_on_screen(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(1, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace rurida::tool
