// Ctrl-C, SIGTERM and SIGHUP cancel the running transfer cleanly: the
// handler sets the abort bit of the watched ports, which the blocking call
// turns into the cancel sequence to the peer. A second signal leaves at
// once, with the terminal restored and the private directory removed.
// SIGPIPE and SIGXFSZ are ignored: a closed line and a file size limit are
// errors of the write that meets them, reported as such.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace rurida::tool {

void install_cancel_handlers();
[[nodiscard]] bool cancel_requested();
// The abort bit of this port is set when a signal arrives (up to 4 ports).
void watch_port(std::int32_t port);
void unwatch_ports();
// Sets the abort bit of every watched port; safe in a signal handler.
void set_abort_bits();
// Paths removed (unlink, then rmdir for the last) if a second signal forces
// the exit; set before the transfer starts, cleared after.
void set_emergency_cleanup(const std::vector<std::string>* paths);

// While it lives, a thread sets the abort bit of the watched ports again and
// again once a cancel was requested: a request that came before the blocking
// call cleared the bit at its start is not lost. Until then the thread
// sleeps, woken only by a signal or by its end.
class CancelWatch {
public:
    CancelWatch();
    // Ends the watch without waiting for its thread: once the transfer has
    // returned nothing needs the bits set again, and the thread is then
    // gone by the time the destructor joins it.
    void stop();
    ~CancelWatch();
    CancelWatch(const CancelWatch&) = delete;
    CancelWatch& operator=(const CancelWatch&) = delete;

private:
    void run();

    std::atomic<bool> stop_{false};
    int stop_pipe_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace rurida::tool
