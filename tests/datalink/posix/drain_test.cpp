// Bytes that dl_write accepted reach the peer with no further call on the
// port, as a serial driver's queue drains by itself: a program may write a
// message and then only read another port, or wait in its own way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>

#include "datalink/link_ends.h"
#include "datalink/posix/socket_pair.h"
#include "zedive32.h"

namespace {

using namespace dltest;

constexpr std::int32_t P = 820;

std::uint64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

// The port P on one end of a line; `peer` is the other end, for plain reads.
struct End {
    const char* name;
    std::function<bool(int& peer, std::vector<int>& fds)> open;
};

bool raw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

const End kEnds[] = {
    {"socketpair", [](int& peer, std::vector<int>& fds) {
         SocketPair line;
         peer = line.peer;
         return line.open_and_hand_over(P, fds);
     }},
    // The kernel takes only part of the bytes: the rest waits in the port's
    // queue until the peer has read enough.
    {"socketpair with small buffers", [](int& peer, std::vector<int>& fds) {
         SocketPair line;
         peer = line.peer;
         return set_buffer(line.end, SO_SNDBUF, 2048) && set_buffer(line.peer, SO_RCVBUF, 2048) &&
                line.open_and_hand_over(P, fds);
     }},
    {"pty master through dl_open_fd", [](int& peer, std::vector<int>& fds) {
         const int master = posix_openpt(O_RDWR | O_NOCTTY);
         if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
         const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
         fds = {master, slave};
         peer = slave;
         return slave >= 0 && raw(slave) && dl_open_fd(P, master, master) == DL_OK;
     }},
    {"pty slave through dl_open_device", [](int& peer, std::vector<int>& fds) {
         const int master = posix_openpt(O_RDWR | O_NOCTTY);
         if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
         fds = {master};
         peer = master;
         return dl_open_device(P, ptsname(master), "115200,8N1") == DL_OK;
     }},
};

// Reads the peer until `want` bytes came or `limit_ms` passed.
Bytes read_peer(int peer, std::size_t want, std::uint64_t limit_ms) {
    Bytes got;
    const std::uint64_t end = now_ms() + limit_ms;
    while (got.size() < want) {
        const std::uint64_t now = now_ms();
        if (now >= end) break;
        pollfd in{peer, POLLIN, 0};
        if (poll(&in, 1, static_cast<int>(end - now)) <= 0) continue;
        std::uint8_t buffer[4096];
        const ssize_t n = read(peer, buffer, sizeof buffer);
        if (n <= 0) break;
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

TEST(Drain, WrittenBytesReachThePeerWithNoFurtherCall) {
    const std::size_t sizes[] = {1, 49, 50, 3000, 5000};
    for (const End& end : kEnds) {
        for (const bool gather : {false, true}) {
            for (const std::size_t n : sizes) {
                SCOPED_TRACE(std::string(end.name) + (gather ? ", gathering" : "") + ", " +
                             std::to_string(n) + " bytes");
                int peer = -1;
                std::vector<int> fds;
                ASSERT_TRUE(end.open(peer, fds));
                if (gather) {
                    ASSERT_EQ(dl_gather_writes(P, 1), DL_OK);
                }
                const Bytes data = pattern(n, static_cast<std::uint32_t>(n));
                // In pieces of up to 1000 bytes, as a program writes a message.
                for (std::size_t at = 0; at < n; at += 1000) {
                    const std::size_t piece = std::min<std::size_t>(1000, n - at);
                    ASSERT_EQ(dl_write(P, static_cast<std::int32_t>(piece), data.data() + at), DL_OK);
                }
                const std::uint64_t start = now_ms();
                const Bytes got = read_peer(peer, n, 2000);
                const std::uint64_t took = now_ms() - start;
                EXPECT_EQ(got.size(), n);
                EXPECT_TRUE(got == data) << "the bytes arrived changed";
                // Under a tick (about 56 ms) with room to spare for a busy machine.
                EXPECT_LT(took, 500u);
                EXPECT_EQ(dl_close(P), DL_OK);
                for (int fd : fds) close(fd);
            }
        }
    }
}

// Not gathering, a write the descriptor has room for is there when the call returns.
TEST(Drain, AWriteWithRoomIsAtThePeerWhenTheCallReturns) {
    SocketPair line;
    ASSERT_TRUE(line.open(P));
    for (const std::size_t n : {1, 49, 50, 3000, 4096}) {
        SCOPED_TRACE(n);
        const Bytes data = pattern(n, 5);
        ASSERT_EQ(dl_write(P, static_cast<std::int32_t>(n), data.data()), DL_OK);
        Bytes got(n + 1);
        ASSERT_EQ(recv(line.peer, got.data(), got.size(), MSG_DONTWAIT), static_cast<ssize_t>(n));
        got.resize(n);
        EXPECT_EQ(got, data);
    }
    EXPECT_EQ(dl_close(P), DL_OK);
}

}  // namespace
