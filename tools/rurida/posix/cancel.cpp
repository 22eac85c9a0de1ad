#include "cancel.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include "terminal.h"

namespace rurida::tool {

namespace {

volatile sig_atomic_t g_signals = 0;
std::atomic<const std::vector<std::string>*> g_cleanup{nullptr};

constexpr int kCancelledExit = 5;
// Once a cancel is requested, how often the watch sets the abort bits again.
constexpr long kRepeatNs = 20L * 1000 * 1000;

// The watch needs no thread of its own: until a signal comes there is
// nothing to do, and from then on a timer's SIGALRM sets the bits again.
std::atomic<bool> g_watching{false};
std::atomic<bool> g_repeat_made{false};
timer_t g_repeat{};

// timer_settime is safe in a signal handler.
void set_repeat(bool on) {
    if (!g_repeat_made.load()) return;
    const long every = on ? kRepeatNs : 0;
    const itimerspec period{{0, every}, {0, every}};
    (void)::timer_settime(g_repeat, 0, &period, nullptr);
}

// A repeat armed by a signal that crossed the watch's stop ends here.
void on_repeat(int) {
    if (g_watching.load()) {
        set_abort_bits();
    } else {
        set_repeat(false);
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
    if (g_watching.load()) set_repeat(true);
}

}  // namespace

void install_cancel_handlers() {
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
    if (!g_repeat_made.load()) {
        struct sigaction sa {};
        sa.sa_handler = on_repeat;
        sigemptyset(&sa.sa_mask);
        // Only what is never restarted (a poll, a sleep) ends early and looks.
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGALRM, &sa, nullptr);
        sigevent event{};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = SIGALRM;
        g_repeat_made.store(::timer_create(CLOCK_MONOTONIC, &event, &g_repeat) == 0);
    }
    g_watching.store(true);
    // A request that came before the watch.
    if (cancel_requested()) {
        set_abort_bits();
        set_repeat(true);
    }
}

void CancelWatch::stop() {
    if (g_watching.exchange(false)) set_repeat(false);
}

CancelWatch::~CancelWatch() { stop(); }

void set_emergency_cleanup(const std::vector<std::string>* paths) { g_cleanup.store(paths); }

}  // namespace rurida::tool
