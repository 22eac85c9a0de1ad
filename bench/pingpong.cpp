// bench_pingpong: the floor of a stop-and-wait transfer on a line, with no
// protocol work at all. The sender writes a block and waits for one byte
// back; the receiver reads a whole block and answers with one byte. Run both
// through bench_linesim to see what the line alone costs per block turn:
//
//   bench_linesim --send-end pty --recv-end pty --
//       bench_pingpong send 4096 1029 :: bench_pingpong receive 4096 1029
//
// (one command line).
//
// 4096 blocks of 1029 bytes are the turns of 4 MiB of XMODEM-1K; any real
// block protocol on the same line takes at least this long. Exit status 0
// when every turn completed, 1 on a usage error, 2 when the line failed.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void make_raw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return;  // a socket or a pipe: nothing to set
    cfmakeraw(&t);
    (void)tcsetattr(fd, TCSANOW, &t);
}

[[nodiscard]] bool wait_readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int r = poll(&p, 1, -1);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

[[nodiscard]] bool write_all(int fd, const unsigned char* bytes, std::size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, bytes, n);
        if (w > 0) {
            bytes += w;
            n -= static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            (void)poll(&p, 1, -1);
            continue;
        }
        return false;
    }
    return true;
}

[[nodiscard]] bool read_exactly(int fd, unsigned char* into, std::size_t n) {
    while (n > 0) {
        if (!wait_readable(fd)) return false;
        const ssize_t r = read(fd, into, n);
        if (r > 0) {
            into += r;
            n -= static_cast<std::size_t>(r);
            continue;
        }
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[1], "send") != 0 && std::strcmp(argv[1], "receive") != 0)) {
        std::fprintf(stderr, "usage: bench_pingpong send|receive BLOCKS BLOCK_BYTES\n");
        return 1;
    }
    const bool sending = std::strcmp(argv[1], "send") == 0;
    const long blocks = std::strtol(argv[2], nullptr, 10);
    const long size = std::strtol(argv[3], nullptr, 10);
    if (blocks <= 0 || size <= 0 || size > 1 << 20) {
        std::fprintf(stderr, "bench_pingpong: BLOCKS and BLOCK_BYTES must be positive\n");
        return 1;
    }
    make_raw(0);
    make_raw(1);
    std::vector<unsigned char> block(static_cast<std::size_t>(size), 0x5A);
    const unsigned char answer = 0x06;
    for (long i = 0; i < blocks; ++i) {
        unsigned char got = 0;
        const bool ok = sending ? write_all(1, block.data(), block.size()) && read_exactly(0, &got, 1)
                                : read_exactly(0, block.data(), block.size()) && write_all(1, &answer, 1);
        if (!ok) {
            std::fprintf(stderr, "bench_pingpong: the line failed at turn %ld\n", i + 1);
            return 2;
        }
    }
    return 0;
}
