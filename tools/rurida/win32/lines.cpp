/*
 * Opens the byte line a transfer runs over, either a named device or a TCP connection, and
 * attaches it to a numbered port of the library. The library opens a device by its name, while a
 * socket is connected or accepted here first and then handed over. Failures come back as a null
 * pointer with the reason in the error string. Whatever was acquired on the way is recorded in the
 * Line, whose destructor releases it in reverse order.
 */
#include "lines.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "cancel.h"
#include "zedive32.h"

namespace rurida::tool {

// Each member is set as soon as its resource is obtained, so destroying a half-opened Line
// releases just what it holds.
struct Line::Host {
    SOCKET socket = INVALID_SOCKET;
    bool winsock = false;
};

namespace {

// System messages end in a period and a line break, which are trimmed so the text fits inside a
// longer message: code 5 gives "Access is denied" in English. A code without a message gives n =
// 0, and so "error " and the number.
std::string windows_error_text(DWORD code) {
    char text[256] = "";
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                   sizeof text, nullptr);
    std::string s(text, n);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
    return s.empty() ? "error " + std::to_string(code) : s;
}

// Sends small writes at once instead of holding them back to be merged. The result is ignored
// because the connection works without the option.
void set_nodelay(SOCKET s) {
    const BOOL one = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

// Waits until `s` is readable (a connection to accept) or a cancel comes:
// Ctrl-C does not interrupt a blocking Winsock call.
bool wait_readable(SOCKET s) {
    while (!cancel_requested()) {
        // select overwrites the set and may leave it empty, so it is rebuilt on each pass.
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        // 50000 microseconds: a cancel is noticed within about 50 ms. A timeout returns 0 and goes
        // round again.
        timeval tv{0, 50000};
        const int n = ::select(0, &set, nullptr, nullptr, &tv);
        if (n > 0) return true;
        if (n == SOCKET_ERROR) return false;
    }
    return false;
}

// Tries the resolved addresses in order until one connects; if none does, the last failure is
// reported. A cancel is checked between attempts.
SOCKET tcp_connect(const LineOptions& o, std::string& error) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // getaddrinfo returns its error code directly, so WSAGetLastError is not needed here.
    const int rc = ::getaddrinfo(o.host.c_str(), o.service.c_str(), &hints, &list);
    if (rc != 0) {
        error = socket_error(o, SocketStep::resolve, windows_error_text(static_cast<DWORD>(rc)));
        return INVALID_SOCKET;
    }
    SOCKET s = INVALID_SOCKET;
    int last = 0;
    for (addrinfo* a = list; a != nullptr && s == INVALID_SOCKET && !cancel_requested(); a = a->ai_next) {
        // A child process that inherited the handle would keep the connection open after this one
        // closes it.
        s = ::WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
        if (s == INVALID_SOCKET) {
            last = ::WSAGetLastError();
            continue;
        }
        if (::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
            // Read before closesocket, which can replace the error code.
            last = ::WSAGetLastError();
            ::closesocket(s);
            s = INVALID_SOCKET;
        }
    }
    ::freeaddrinfo(list);
    if (s == INVALID_SOCKET) {
        error = socket_error(o, SocketStep::connect, windows_error_text(static_cast<DWORD>(last)));
    }
    return s;
}

// Listens on the first address that can be bound, takes a single connection and closes the
// listener.
SOCKET tcp_accept(const LineOptions& o, bool quiet, std::string& error) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* list = nullptr;
    // A null host together with AI_PASSIVE resolves to the wildcard address, so callers on every
    // interface are accepted.
    const char* host = o.host.empty() ? nullptr : o.host.c_str();
    const int rc = ::getaddrinfo(host, o.service.c_str(), &hints, &list);
    if (rc != 0) {
        error = socket_error(o, SocketStep::resolve_listener, windows_error_text(static_cast<DWORD>(rc)));
        return INVALID_SOCKET;
    }
    SOCKET listener = INVALID_SOCKET;
    int last = 0;
    for (addrinfo* a = list; a != nullptr && listener == INVALID_SOCKET; a = a->ai_next) {
        listener = ::WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
        if (listener == INVALID_SOCKET) {
            last = ::WSAGetLastError();
            continue;
        }
        // Exclusive: Windows' SO_REUSEADDR would let another program take the port too.
        const BOOL one = TRUE;
        ::setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
        if (::bind(listener, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0 || ::listen(listener, 1) != 0) {
            last = ::WSAGetLastError();
            ::closesocket(listener);
            listener = INVALID_SOCKET;
        }
    }
    ::freeaddrinfo(list);
    if (listener == INVALID_SOCKET) {
        error = socket_error(o, SocketStep::listen, windows_error_text(static_cast<DWORD>(last)));
        return INVALID_SOCKET;
    }
    // The address is asked back from the socket because service "0" lets the system choose the
    // port, and the user must be told which.
    sockaddr_storage bound{};
    int len = sizeof bound;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &len);
    char where[NI_MAXHOST] = "?", service[NI_MAXSERV] = "?";
    ::getnameinfo(reinterpret_cast<sockaddr*>(&bound), len, where, sizeof where, service, sizeof service,
                  NI_NUMERICHOST | NI_NUMERICSERV);
    say_listening(o, quiet, where, service, bound.ss_family == AF_INET6);
    SOCKET s = INVALID_SOCKET;
    if (wait_readable(listener)) {
        s = ::accept(listener, nullptr, nullptr);
        if (s == INVALID_SOCKET) last = ::WSAGetLastError();
    } else {
        last = ::WSAGetLastError();
    }
    ::closesocket(listener);
    if (s == INVALID_SOCKET) {
        error = socket_error(o, SocketStep::accept, windows_error_text(static_cast<DWORD>(last)));
    }
    return s;
}

}  // namespace

Line::Line() : host_(std::make_unique<Host>()) {}

// The port number is stored only after the library has opened the port, since the destructor
// closes whatever port_ names.
std::unique_ptr<Line> Line::open(const LineOptions& o, std::int32_t port, bool quiet, std::string& error) {
    std::unique_ptr<Line> line(new Line());
    std::int32_t rc = DL_OK;
    switch (o.kind) {
    case LineKind::stdio:
    case LineKind::fd:
        // A console is not a byte stream, and the C runtime's descriptors
        // are not the ports' handles.
        error = o.kind == LineKind::stdio
                    ? "the Windows edition has no standard input and output line: use --line COMn, --tcp or --listen"
                    : "the Windows edition has no --fd line: use --line COMn, --tcp or --listen";
        return nullptr;
    case LineKind::device: {
        const std::string settings = device_settings(o);
        line->line_is_tty_ = true;
        rc = dl_open_device(port, o.device.c_str(), settings.c_str());
        if (rc == DL_EOPEN) {
            // The library's code says only that it failed; the system says why.
            std::string path = o.device;
            // Names such as COM10 open only with the device prefix; one already present is kept.
            if (path.rfind("\\\\.\\", 0) != 0) path = "\\\\.\\" + path;
            // Opened just to learn the system's error and closed at once. If this attempt
            // succeeds, why stays 0 and the library's text is used.
            const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            const DWORD why = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
            error = "cannot open " + o.device + ": " + (why != 0 ? windows_error_text(why) : dl_error_text(rc));
        } else if (rc != DL_OK) {
            error = device_open_error(o, settings, rc);
        }
        break;
    }
    case LineKind::tcp:
    case LineKind::listen: {
        WSADATA data{};
        if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
            error = "Winsock cannot be started";
            return nullptr;
        }
        // Set before connecting, so that the early return below still balances WSAStartup.
        line->host_->winsock = true;
        line->host_->socket = o.kind == LineKind::tcp ? tcp_connect(o, error) : tcp_accept(o, quiet, error);
        if (line->host_->socket == INVALID_SOCKET) return nullptr;
        set_nodelay(line->host_->socket);
        rc = dl_open_socket(port, static_cast<std::uintptr_t>(line->host_->socket));
        if (rc != DL_OK) error = "cannot use the connection as the line: " + dl_error_text(rc);
        break;
    }
    }
    if (rc != DL_OK) return nullptr;
    line->port_ = port;
    return line;
}

Line::~Line() {
    // The port goes first, so the library has let go of the socket before it is closed.
    if (port_ >= 0) dl_close(port_);
    // The port leaves the socket open: it is ours to close.
    if (host_->socket != INVALID_SOCKET) {
        ::shutdown(host_->socket, SD_SEND);
        ::closesocket(host_->socket);
    }
    // Last, because the socket calls above need Winsock running.
    if (host_->winsock) ::WSACleanup();
}

}  // namespace rurida::tool
