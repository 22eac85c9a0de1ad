#include "cancel.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>

#include "terminal.h"
#include "zedive32.h"

namespace rurida::tool {

namespace {

volatile sig_atomic_t g_signals = 0;
constexpr int kWatched = 4;
std::atomic<std::uint32_t*> g_abort_words[kWatched];
std::atomic<const std::vector<std::string>*> g_cleanup{nullptr};

constexpr int kCancelledExit = 5;

void set_abort_bits() {
    for (auto& slot : g_abort_words) {
        if (std::uint32_t* word = slot.load()) __atomic_fetch_or(word, DL_PORT_ABORT, __ATOMIC_SEQ_CST);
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

void watch_port(std::int32_t port) {
    const DlServices* services = dl_services(port);
    PortRecord* record = services != nullptr && services->find_port != nullptr ? services->find_port(port) : nullptr;
    if (record == nullptr || record->state == nullptr) return;
    for (auto& slot : g_abort_words) {
        std::uint32_t* expected = nullptr;
        if (slot.compare_exchange_strong(expected, &record->state->flags)) return;
    }
}

void unwatch_ports() {
    for (auto& slot : g_abort_words) slot.store(nullptr);
}

CancelWatch::CancelWatch()
    : thread_([this] {
          while (!stop_.load()) {
              if (cancel_requested()) set_abort_bits();
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
      }) {}

CancelWatch::~CancelWatch() {
    stop_.store(true);
    thread_.join();
}

void set_emergency_cleanup(const std::vector<std::string>* paths) { g_cleanup.store(paths); }

}  // namespace rurida::tool
