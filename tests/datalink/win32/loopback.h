// Both ends of a loopback TCP connection, for the socket port's tests.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <gtest/gtest.h>

namespace dltest {

// Starts Winsock (the caller ends it with WSACleanup) and connects `ours` to
// `peer`, the end the listener accepted. `buffer` > 0 makes the send buffer
// of `ours` and the receive buffer of `peer` that small.
inline void connect_loopback(SOCKET& ours, SOCKET& peer, int buffer = 0) {
    WSADATA data{};
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(listener, INVALID_SOCKET);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    const char* size = reinterpret_cast<const char*>(&buffer);
    // An accepted socket takes the listener's buffer sizes.
    if (buffer > 0) setsockopt(listener, SOL_SOCKET, SO_RCVBUF, size, sizeof buffer);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ours = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (buffer > 0) setsockopt(ours, SOL_SOCKET, SO_SNDBUF, size, sizeof buffer);
    ASSERT_EQ(connect(ours, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    peer = accept(listener, nullptr, nullptr);
    closesocket(listener);
    ASSERT_NE(peer, INVALID_SOCKET);
}

}  // namespace dltest
