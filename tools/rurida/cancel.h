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
// Paths removed (unlink, then rmdir for the last) if a second signal forces
// the exit; set before the transfer starts, cleared after.
void set_emergency_cleanup(const std::vector<std::string>* paths);

// While it lives, a thread sets the abort bit of the watched ports again and
// again once a cancel was requested: a request that came before the blocking
// call cleared the bit at its start is not lost.
class CancelWatch {
public:
    CancelWatch();
    ~CancelWatch();
    CancelWatch(const CancelWatch&) = delete;
    CancelWatch& operator=(const CancelWatch&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace rurida::tool
