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

// While it lives, the abort bit of the watched ports is set again and again
// once a cancel was requested: a request that came before the blocking call
// cleared the bit at its start is not lost. On a Unix host a timer's signal
// does the repeating, so that the watch costs nothing until a request; on
// Windows a thread looks every 20 ms.
class CancelWatch {
public:
    CancelWatch();
    // Ends the watch: once the transfer has returned nothing needs the bits
    // set again, and the Windows thread is then gone by the time the
    // destructor joins it.
    void stop();
    ~CancelWatch();
    CancelWatch(const CancelWatch&) = delete;
    CancelWatch& operator=(const CancelWatch&) = delete;

private:
    // The Windows watch's.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace rurida::tool
