/*
 * Opens the line that the options describe and hands it to the dl_ port layer. Line::open picks a
 * branch by kind, prepares a descriptor or device name, and passes it to dl_open_fd or
 * dl_open_device. What has to be undone later is kept in Host, so a failed open and a normal close
 * both end in the same destructor. A failure comes back as a null pointer with the reason in
 * error.
 */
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
#include "terminal.h"
#include "zedive32.h"

namespace rurida::tool {

struct Line::Host {
    // Set only for the tcp and listen kinds; -1 means there is no socket for the destructor to
    // close.
    int socket = -1;
    // Both are filled for stdio, but only in_flags for fd, where one descriptor serves both
    // directions.
    std::unique_ptr<DescriptorFlagsGuard> in_flags, out_flags;
    TerminalGuard terminal;
};

namespace {

// Compares the device numbers behind the descriptors, so separate opens of one terminal still
// match. A descriptor that is no terminal, or a failed fstat, gives false.
bool same_terminal(int a, int b) {
    struct stat sa {}, sb {};
    return ::isatty(a) != 0 && ::isatty(b) != 0 && ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 &&
           sa.st_rdev == sb.st_rdev;
}

// Turns off Nagle's algorithm, so a small write need not wait until earlier data is acknowledged.
// The result is ignored because the connection works without it.
void set_nodelay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A connected TCP socket, or -1 with error set.
int tcp_connect(const LineOptions& o, std::string& error) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(o.host.c_str(), o.service.c_str(), &hints, &list);
    if (rc != 0) {
        error = socket_error(o, SocketStep::resolve, ::gai_strerror(rc));
        return -1;
    }
    int fd = -1;
    int last_errno = 0;
    // Tries the addresses in the resolver's order and stops at the first that connects. A failed
    // one puts fd back to -1, which keeps the loop going.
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
            // Saved before close, which may overwrite errno. After several failures the message
            // gives the reason for the last one.
            last_errno = errno;
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(list);
    if (fd < 0) {
        error = socket_error(o, SocketStep::connect, std::strerror(last_errno));
    }
    return fd;
}

// Accepts one connection; -1 with error set.
int tcp_accept(const LineOptions& o, bool quiet, std::string& error) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* list = nullptr;
    // With AI_PASSIVE a null host resolves to the wildcard address, so an empty host listens on
    // all interfaces.
    const char* host = o.host.empty() ? nullptr : o.host.c_str();
    const int rc = ::getaddrinfo(host, o.service.c_str(), &hints, &list);
    if (rc != 0) {
        error = socket_error(o, SocketStep::resolve_listener, ::gai_strerror(rc));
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
        // Lets bind succeed while connections from an earlier run are still in TIME_WAIT.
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
        error = socket_error(o, SocketStep::listen, std::strerror(last_errno));
        return -1;
    }
    // Asks the socket for its real address: with service "0" the system picks the port, and only
    // this shows which.
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &len);
    char where[NI_MAXHOST] = "?", service[NI_MAXSERV] = "?";
    ::getnameinfo(reinterpret_cast<sockaddr*>(&bound), len, where, sizeof where, service, sizeof service,
                  NI_NUMERICHOST | NI_NUMERICSERV);
    say_listening(o, quiet, where, service, bound.ss_family == AF_INET6);
    int fd;
    // A signal that did not ask for cancellation restarts the wait; a cancel leaves it with fd at
    // -1.
    do {
        fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR && !cancel_requested());
    const int accept_errno = errno;
    ::close(listener);
    if (fd < 0) error = socket_error(o, SocketStep::accept, std::strerror(accept_errno));
    return fd;
}

}  // namespace

Line::Line() : host_(std::make_unique<Host>()) {}

std::unique_ptr<Line> Line::open(const LineOptions& o, std::int32_t port, bool quiet, std::string& error) {
    std::unique_ptr<Line> line(new Line());
    std::int32_t rc = DL_OK;
    switch (o.kind) {
    case LineKind::stdio:
        // The guards are made before dl_open_fd gets the descriptors.
        line->host_->in_flags = std::make_unique<DescriptorFlagsGuard>(0);
        line->host_->out_flags = std::make_unique<DescriptorFlagsGuard>(1);
        line->user_terminal_ = same_terminal(0, 2) || same_terminal(1, 2);
        line->line_is_tty_ = ::isatty(1) != 0;
        line->host_->terminal.enter(0, TerminalMode::raw);
        rc = dl_open_fd(port, 0, 1);
        if (rc != DL_OK) error = "cannot use standard input and output as the line: " + dl_error_text(rc);
        break;
    // O_NONBLOCK keeps the probe from waiting for a carrier, and O_NOCTTY keeps the device from
    // becoming our controlling terminal.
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
        if (rc != DL_OK) error = device_open_error(o, settings, rc);
        break;
    }
    case LineKind::tcp:
    case LineKind::listen:
        line->host_->socket = o.kind == LineKind::tcp ? tcp_connect(o, error) : tcp_accept(o, quiet, error);
        if (line->host_->socket < 0) return nullptr;
        set_nodelay(line->host_->socket);
        rc = dl_open_fd(port, line->host_->socket, line->host_->socket);
        if (rc != DL_OK) error = "cannot use the connection as the line: " + dl_error_text(rc);
        break;
    case LineKind::fd:
        // F_GETFD changes nothing and fails on a descriptor that is not open.
        if (::fcntl(o.fd, F_GETFD) < 0) {
            error = "descriptor " + std::to_string(o.fd) + " is not open";
            return nullptr;
        }
        line->host_->in_flags = std::make_unique<DescriptorFlagsGuard>(o.fd);
        line->line_is_tty_ = ::isatty(o.fd) != 0;
        rc = dl_open_fd(port, o.fd, o.fd);
        if (rc != DL_OK) error = "cannot use descriptor " + std::to_string(o.fd) + " as the line: " + dl_error_text(rc);
        break;
    }
    if (rc != DL_OK) return nullptr;
    // Recorded only after success, so the destructor does not close a port that failed to open.
    line->port_ = port;
    return line;
}

Line::~Line() {
    // The port goes first, while the socket under it is still open.
    if (port_ >= 0) dl_close(port_);
    if (host_->socket >= 0) ::close(host_->socket);
    host_->terminal.restore();
    // in_flags/out_flags restore the descriptor flags as they go.
}

}  // namespace rurida::tool
