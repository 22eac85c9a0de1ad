#include "cancel.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "terminal.h"

namespace rurida::tool {

namespace {

volatile sig_atomic_t g_signals = 0;
std::atomic<const std::vector<std::string>*> g_cleanup{nullptr};

constexpr int kCancelledExit = 5;
// Once a cancel is requested, how often the watch sets the abort bits again.
constexpr int kRepeatMs = 20;

// The handler writes a byte here to wake the watch thread (a pipe write is
// safe in a signal handler; a condition variable is not).
int g_signal_pipe[2] = {-1, -1};

void wake_watch() {
    if (g_signal_pipe[1] < 0) return;
    const int saved = errno;
    const char byte = 1;
    (void)!::write(g_signal_pipe[1], &byte, 1);
    errno = saved;
}

void drain(int fd) {
    char bytes[64];
    while (fd >= 0 && ::read(fd, bytes, sizeof bytes) > 0) {
    }
}

void on_signal(int) {
    g_signals = g_signals + 1;
    if (g_signals > 1) {
        restore_all_terminals_now();
        if (const auto* paths = g_cleanup.load()) {
            for (std::size_t i = 0; i < paths->size(); ++i) {
                const char* p = (*paths)[i].c_str();
                if (::unlink(p) != 0) ::rmdir(p);
            }
        }
        _exit(kCancelledExit);
    }
    set_abort_bits();
    wake_watch();
}

}  // namespace

void install_cancel_handlers() {
    if (g_signal_pipe[0] < 0 && ::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_signal_pipe[0] = g_signal_pipe[1] = -1;  // the watch then looks every kRepeatMs
    }
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a blocking accept or connect returns EINTR and looks at the request.
    sa.sa_flags = 0;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    // Past the file size limit (ulimit -f) a write fails with EFBIG instead
    // of killing the process: a file error like a full disk, with the cancel
    // sent to the peer and the terminal restored.
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

bool cancel_requested() { return g_signals != 0; }

CancelWatch::CancelWatch() {
    if (::pipe2(stop_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) stop_pipe_[0] = stop_pipe_[1] = -1;
    thread_ = std::thread([this] { run(); });
    // Named so that it can be told apart in a listing of the process's threads.
    (void)pthread_setname_np(thread_.native_handle(), "cancel watch");
}

void CancelWatch::run() {
    while (!stop_.load()) {
        const bool requested = cancel_requested();
        if (requested) set_abort_bits();
        // Without both pipes nothing would wake an endless sleep.
        const bool woken = stop_pipe_[0] >= 0 && g_signal_pipe[0] >= 0;
        pollfd fds[2] = {{stop_pipe_[0], POLLIN, 0}, {g_signal_pipe[0], POLLIN, 0}};
        (void)::poll(fds, 2, requested || !woken ? kRepeatMs : -1);
        drain(g_signal_pipe[0]);
    }
}

void CancelWatch::stop() {
    if (stop_.exchange(true)) return;
    if (stop_pipe_[1] >= 0) {
        const char byte = 1;
        (void)!::write(stop_pipe_[1], &byte, 1);
    }
}

CancelWatch::~CancelWatch() {
    stop();
    thread_.join();
    for (int fd : stop_pipe_) {
        if (fd >= 0) ::close(fd);
    }
}

void set_emergency_cleanup(const std::vector<std::string>* paths) { g_cleanup.store(paths); }

}  // namespace rurida::tool
