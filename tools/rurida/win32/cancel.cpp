#include "cancel.h"

#include <windows.h>

#include <atomic>
#include <chrono>

#include "host.h"

namespace rurida::tool {

namespace {

std::atomic<int> g_requests{0};
std::atomic<const std::vector<std::string>*> g_cleanup{nullptr};

constexpr int kCancelledExit = 5;

// The console runs this on a thread of its own. Ctrl-C and Ctrl-Break are
// the user's cancel; closing the console or ending the session leaves the
// process a few seconds once the handler returns, as SIGHUP and SIGTERM do.
BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: break;
    default: return FALSE;
    }
    if (g_requests.fetch_add(1) + 1 > 1) {
        set_abort_bits();
        // Only what this program made is listed: its links and its
        // directories, which may still hold copies. Windows deletes no file
        // that is open, so while the transfer still holds one the cleanup
        // is tried again until the cancel has closed it, for three seconds
        // at most (under load one second was seen not to be enough).
        for (int waited_ms = 0; waited_ms < 3000; waited_ms += 20) {
            const auto* paths = g_cleanup.load();
            bool gone = true;
            if (paths != nullptr) {
                for (const std::string& p : *paths) host::remove_tree(p);
                for (const std::string& p : *paths) gone = gone && host::look(p, false).kind == host::Kind::missing;
            }
            if (gone) break;
            Sleep(20);
        }
        ExitProcess(kCancelledExit);
    }
    set_abort_bits();
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // Returning ends the process: give the transfer time to send the
        // cancel sequence and the files to close.
        Sleep(3000);
    }
    return TRUE;
}

}  // namespace

void install_cancel_handlers() { SetConsoleCtrlHandler(on_console_event, TRUE); }

bool cancel_requested() { return g_requests.load() != 0; }

CancelWatch::CancelWatch()
    : thread_([this] {
          while (!stop_.load()) {
              if (cancel_requested()) set_abort_bits();
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
      }) {}

void CancelWatch::stop() { stop_.store(true); }

CancelWatch::~CancelWatch() {
    stop();
    thread_.join();
}

void set_emergency_cleanup(const std::vector<std::string>* paths) { g_cleanup.store(paths); }

}  // namespace rurida::tool
