// A connected pair of unix stream sockets for the descriptor port's tests:
// the port takes `end`, the test reads and writes `peer`.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "zedive32.h"

namespace dltest {

// When it goes it closes the port opened on it (nothing when the test has
// closed it already; a test that stops early leaves no port on closed
// descriptors), then both descriptors: a caller's descriptors outlive the
// port it opened on them.
struct SocketPair {
    SocketPair() {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0) {
            end = sv[0];
            peer = sv[1];
        }
    }
    ~SocketPair() {
        if (port_ >= 0) (void)dl_close(port_);
        if (end >= 0) close(end);
        if (peer >= 0) close(peer);
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;

    // Opens `port` on `end`; false when the pair or the open failed.
    [[nodiscard]] bool open(std::int32_t port) {
        if (end < 0 || dl_open_fd(port, end, end) != DL_OK) return false;
        port_ = port;
        return true;
    }

    // Opens `port` on `end` and hands the port and both descriptors to the
    // caller, who closes them.
    [[nodiscard]] bool open_and_hand_over(std::int32_t port, std::vector<int>& fds) {
        const bool opened = open(port);
        fds = {end, peer};
        end = peer = port_ = -1;
        return opened;
    }

    void close_peer() {
        close(peer);
        peer = -1;
    }

    int end = -1;
    int peer = -1;

private:
    std::int32_t port_ = -1;
};

// Sets a socket's SO_SNDBUF or SO_RCVBUF; false when refused.
[[nodiscard]] inline bool set_buffer(int fd, int option, int bytes) {
    return setsockopt(fd, SOL_SOCKET, option, &bytes, sizeof bytes) == 0;
}

}  // namespace dltest
