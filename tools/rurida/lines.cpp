#include "lines.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cancel.h"
#include "rurida32.h"
#include "zedive32.h"

namespace rurida::tool {

namespace {

std::string dl_error_text(std::int32_t code) {
    switch (code) {
    case DL_ENOPORT: return "no such port";
    case DL_EHUNGUP: return "the peer hung up";
    case DL_EDEVICE: return "device error";
    case DL_EINUSE: return "port number in use";
    case DL_ESETTINGS: return "settings cannot be honoured";
    case DL_EOPEN: return "cannot be opened";
    case DL_ENOMEM: return "out of memory";
    default: break;
    }
    return "data-link error " + std::to_string(code);
}

bool same_terminal(int a, int b) {
    struct stat sa {}, sb {};
    return ::isatty(a) != 0 && ::isatty(b) != 0 && ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 &&
           sa.st_rdev == sb.st_rdev;
}

void set_nodelay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::string address_text(const sockaddr* sa, socklen_t len) {
    char host[NI_MAXHOST] = "?", serv[NI_MAXSERV] = "?";
    ::getnameinfo(sa, len, host, sizeof host, serv, sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV);
    const bool v6 = sa->sa_family == AF_INET6;
    std::string text = v6 ? "[" : "";
    text += host;
    text += v6 ? "]:" : ":";
    text += serv;
    return text;
}

// A connected TCP socket, or -1 with error set.
int tcp_connect(const LineOptions& o, std::string& error) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(o.host.c_str(), o.service.c_str(), &hints, &list);
    if (rc != 0) {
        error = "cannot resolve " + o.host + ": " + ::gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    int last_errno = 0;
    for (addrinfo* a = list; a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            last_errno = errno;
            continue;
        }
        int c;
        do {
            c = ::connect(fd, a->ai_addr, a->ai_addrlen);
        } while (c != 0 && errno == EINTR && !cancel_requested());
        if (c != 0) {
            last_errno = errno;
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(list);
    if (fd < 0) {
        error = "cannot connect to " + o.host + ":" + o.service + ": " +
                (cancel_requested() ? "cancelled" : std::strerror(last_errno));
    }
    return fd;
}

// Accepts one connection; -1 with error set.
int tcp_accept(const LineOptions& o, bool quiet, std::string& error) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* list = nullptr;
    const char* host = o.host.empty() ? nullptr : o.host.c_str();
    const int rc = ::getaddrinfo(host, o.service.c_str(), &hints, &list);
    if (rc != 0) {
        error = "cannot listen on " + (o.host.empty() ? std::string("*") : o.host) + ": " + ::gai_strerror(rc);
        return -1;
    }
    int listener = -1;
    int last_errno = 0;
    for (addrinfo* a = list; a != nullptr && listener < 0; a = a->ai_next) {
        listener = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (listener < 0) {
            last_errno = errno;
            continue;
        }
        const int one = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(listener, a->ai_addr, a->ai_addrlen) != 0 || ::listen(listener, 1) != 0) {
            last_errno = errno;
            ::close(listener);
            listener = -1;
        }
    }
    ::freeaddrinfo(list);
    if (listener < 0) {
        error = "cannot listen on port " + o.service + ": " + std::strerror(last_errno);
        return -1;
    }
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &len);
    // With port 0 the caller cannot know the port otherwise: say it even when quiet.
    if (!quiet || o.service == "0") {
        std::fprintf(stderr, "rurida: listening on %s\n", address_text(reinterpret_cast<sockaddr*>(&bound), len).c_str());
        std::fflush(stderr);
    }
    int fd;
    do {
        fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR && !cancel_requested());
    const int accept_errno = errno;
    ::close(listener);
    if (fd < 0) error = std::string("no connection accepted: ") + (cancel_requested() ? "cancelled" : std::strerror(accept_errno));
    return fd;
}

}  // namespace

std::string device_settings(const LineOptions& o) {
    std::string s = std::to_string(o.baud) + ",8";
    s += o.parity == "even" ? "E" : o.parity == "odd" ? "O" : "N";
    s += "1";
    if (o.flow != "none") s += "," + o.flow;
    return s;
}

std::unique_ptr<Line> Line::open(const LineOptions& o, std::int32_t port, bool quiet, std::string& error) {
    std::unique_ptr<Line> line(new Line());
    std::int32_t rc = DL_OK;
    switch (o.kind) {
    case LineKind::stdio:
        line->in_flags_ = std::make_unique<DescriptorFlagsGuard>(0);
        line->out_flags_ = std::make_unique<DescriptorFlagsGuard>(1);
        line->user_terminal_ = same_terminal(0, 2) || same_terminal(1, 2);
        line->line_is_tty_ = ::isatty(1) != 0;
        line->terminal_.enter(0, TerminalMode::raw);
        rc = dl_open_fd(port, 0, 1);
        if (rc != DL_OK) error = "cannot use standard input and output as the line: " + dl_error_text(rc);
        break;
    case LineKind::device: {
        // Open it once ourselves first: the system's reason is clearer than a code.
        const int probe = ::open(o.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (probe < 0) {
            error = "cannot open " + o.device + ": " + std::strerror(errno);
            return nullptr;
        }
        const bool tty = ::isatty(probe) != 0;
        ::close(probe);
        if (!tty) {
            error = o.device + " is not a serial device or terminal";
            return nullptr;
        }
        const std::string settings = device_settings(o);
        line->line_is_tty_ = true;
        rc = dl_open_device(port, o.device.c_str(), settings.c_str());
        if (rc == DL_ESETTINGS) {
            error = "cannot configure " + o.device + " as " + settings + ": the device refuses these settings";
        } else if (rc != DL_OK) {
            error = "cannot open " + o.device + ": " + dl_error_text(rc);
        }
        break;
    }
    case LineKind::tcp:
    case LineKind::listen:
        line->socket_ = o.kind == LineKind::tcp ? tcp_connect(o, error) : tcp_accept(o, quiet, error);
        if (line->socket_ < 0) return nullptr;
        set_nodelay(line->socket_);
        rc = dl_open_fd(port, line->socket_, line->socket_);
        if (rc != DL_OK) error = "cannot use the connection as the line: " + dl_error_text(rc);
        break;
    case LineKind::fd:
        if (::fcntl(o.fd, F_GETFD) < 0) {
            error = "descriptor " + std::to_string(o.fd) + " is not open";
            return nullptr;
        }
        line->in_flags_ = std::make_unique<DescriptorFlagsGuard>(o.fd);
        line->line_is_tty_ = ::isatty(o.fd) != 0;
        rc = dl_open_fd(port, o.fd, o.fd);
        if (rc != DL_OK) error = "cannot use descriptor " + std::to_string(o.fd) + " as the line: " + dl_error_text(rc);
        break;
    }
    if (rc != DL_OK) return nullptr;
    line->port_ = port;
    return line;
}

void Line::let_the_peer_finish(std::int32_t direction, std::int32_t protocol) {
    if (direction != XFER_SEND || protocol != XFER_PROTO_ZMODEM) return;
    // rz answers a late repeat of its ZFIN about 125 ms after the line went
    // quiet; a peer that has finished hangs up, which ends the wait at once.
    constexpr std::int32_t kQuietTicks = 9;  // half a second
    constexpr std::int32_t kMostTicks = DL_TICKS_PER_SECOND;
    std::uint8_t discard[256];
    for (std::int32_t waited = 0; waited < kMostTicks; waited += kQuietTicks) {
        if (dl_wait(port_, kQuietTicks) != DL_OK) return;
        LinkStatus status{};
        if (dl_status(port_, &status) != DL_OK) return;
        std::uint32_t waiting = status.words[DL_STATUS_RX_WAITING];
        if (waiting == 0) return;
        while (waiting > 0) {
            const std::uint32_t n = waiting < sizeof discard ? waiting : sizeof discard;
            if (dl_read(port_, static_cast<std::int32_t>(n), discard) != DL_OK) return;
            waiting -= n;
        }
    }
}

void Line::announce(std::int32_t direction, std::int32_t protocol) {
    if (protocol != XFER_PROTO_ZMODEM) return;
    const char* text = direction == XFER_SEND ? "rz\r" : line_is_tty_ ? "rz waiting to receive." : nullptr;
    if (text == nullptr) return;
    if (dl_write(port_, static_cast<std::int32_t>(std::strlen(text)), text) != DL_OK) return;
    // The engine's first step empties the port's queue and the device's
    // output: the text must be past both by then. A serial device counts
    // what it holds, but not its transmitter's last bytes; a pty hands
    // written bytes to its master a moment after the write, and until then
    // they can be flushed away.
    const int unsent = line_is_tty_ ? DL_STATUS_TX_UNSENT : DL_STATUS_TX_WAITING;
    for (int waited_ms = 0; waited_ms < 1000; waited_ms += 2) {
        LinkStatus s{};
        if (dl_status(port_, &s) != DL_OK || s.words[unsent] == 0) break;
        ::usleep(2000);
    }
    if (line_is_tty_) ::usleep(20000);
}

Line::~Line() {
    if (port_ >= 0) dl_close(port_);
    if (socket_ >= 0) ::close(socket_);
    terminal_.restore();
    // in_flags_/out_flags_ restore the descriptor flags as they go.
}

}  // namespace rurida::tool
