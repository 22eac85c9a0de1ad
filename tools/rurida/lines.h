// Opening the line a transfer runs on as a data-link port: standard input
// and output, a serial device, a TCP connection (made or accepted) or an
// inherited descriptor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "arguments.h"

namespace rurida::tool {

class Line {
public:
    ~Line();  // closes the port and what this side opened, restores the terminal
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // Opens the line as `port`; null with `error` naming what failed.
    [[nodiscard]] static std::unique_ptr<Line> open(const LineOptions& options, std::int32_t port, bool quiet,
                                                    std::string& error);

    [[nodiscard]] std::int32_t port() const { return port_; }
    // True when the line is the terminal the user types on (stdio on a tty):
    // then nothing may be written to that terminal while the transfer runs.
    [[nodiscard]] bool is_user_terminal() const { return user_terminal_; }

    // What the classic ZMODEM programs put on the line before the protocol,
    // which shells and terminal programs watch for: the sender's "rz\r" (a
    // shell at the far end starts a receiver), and on a terminal the
    // receiver's "rz waiting to receive." just before its first ZRINIT.
    // Nothing for the other protocols.
    void announce(std::int32_t direction, std::int32_t protocol);

    // After a ZMODEM send that ended well: reads what the receiver still
    // sends. On a socket or a pipe until it hangs up or the line has been
    // quiet for half a second (a second at most): a receiver that got two
    // of our ZFIN answers both, and the second answer would otherwise meet a
    // closed line, and the peer die of SIGPIPE after storing every file. On
    // a terminal until our last bytes have left and two round trips of the
    // line and 1 ms passed with nothing arriving (40 ms where the port
    // measured no round trip; a second at most).
    void let_the_peer_finish(std::int32_t direction, std::int32_t protocol);

private:
    Line();
    std::int32_t port_ = -1;
    bool user_terminal_ = false;
    bool line_is_tty_ = false;  // the line's output is a terminal (a tty, a serial device)
    struct Host;  // what this side opened besides the port: the host's part
    std::unique_ptr<Host> host_;
};

// The data-link library's error code in words.
[[nodiscard]] std::string dl_error_text(std::int32_t code);

// The settings text of dl_open_device for the line options ("115200,8N1,rtscts").
[[nodiscard]] std::string device_settings(const LineOptions& options);

// For the hosts' parts of Line::open.
// Why dl_open_device with these settings failed with `code`.
[[nodiscard]] std::string device_open_error(const LineOptions& options, const std::string& settings,
                                            std::int32_t code);
// Tells where --listen waits (numeric host and service of the bound socket)
// unless quiet; with port 0 always, since the caller cannot know it otherwise.
void say_listening(const LineOptions& options, bool quiet, const char* host, const char* service, bool ipv6);
// What failed on the way to a TCP line, with the system's reason (replaced
// by "cancelled" when a cancel ended the wait for a connection).
enum class SocketStep { resolve, connect, resolve_listener, listen, accept };
[[nodiscard]] std::string socket_error(const LineOptions& options, SocketStep step, const std::string& reason);

}  // namespace rurida::tool
