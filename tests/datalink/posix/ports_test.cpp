// The port kinds carry the same exchange intact, report what they hold, and
// leave nothing of their own behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "datalink/io_counts.h"
#include "datalink/test_port.h"
#include "datalink/link_ends.h"
#include "datalink/posix/pty.h"
#include "datalink/posix/socket_pair.h"
#include "zedive32.h"

namespace {

using namespace dltest;

constexpr std::int32_t A = 800;
constexpr std::int32_t B = 801;

struct Transport {
    const char* name;
    // Opens A and B joined to each other; false when it cannot.
    std::function<bool(std::vector<int>& fds)> open;
    int wait_ticks;  // 0: runs on the manual clock
};

bool open_cable(std::vector<int>&) { return dl_open_null_modem(A, B, nullptr) == DL_OK; }

bool open_socketpair(std::vector<int>& fds) {
    SocketPair line;
    const int peer = line.peer;
    return line.open_and_hand_over(A, fds) && dl_open_fd(B, peer, peer) == DL_OK;
}

bool open_pipes(std::vector<int>& fds) {
    int ab[2];
    int ba[2];
    if (pipe(ab) != 0 || pipe(ba) != 0) return false;
    fds = {ab[0], ab[1], ba[0], ba[1]};
    return dl_open_fd(A, ba[0], ab[1]) == DL_OK && dl_open_fd(B, ab[0], ba[1]) == DL_OK;
}

bool open_pty(std::vector<int>& fds) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
    fds = {master};
    return dl_open_fd(A, master, master) == DL_OK &&
           dl_open_device(B, ptsname(master), "115200,8N1") == DL_OK;
}

const Transport kTransports[] = {
    {"null-modem cable", open_cable, 0},
    {"socketpair through dl_open_fd", open_socketpair, 1},
    {"pipe pair through dl_open_fd", open_pipes, 1},
    {"pty pair: master through dl_open_fd, slave through dl_open_device", open_pty, 1},
};

TEST(Ports, SameExchangeArrivesIntactOnEveryTransport) {
    const Bytes to_b = pattern(6000, 1);
    const Bytes to_a = pattern(5000, 2);
    for (const Transport& t : kTransports) {
        SCOPED_TRACE(t.name);
        if (t.wait_ticks == 0) dl_clock_manual(1);
        std::vector<int> fds;
        ASSERT_TRUE(t.open(fds));
        Bytes got_b;
        Bytes got_a;
        EXPECT_TRUE(pump(A, B, to_b, to_a, got_b, got_a, t.wait_ticks));
        EXPECT_EQ(got_b, to_b);
        EXPECT_EQ(got_a, to_a);
        // Every byte was every value: nothing in the path interpreted any.
        EXPECT_EQ(dl_close(B), DL_OK);
        EXPECT_EQ(dl_close(A), DL_OK);
        for (int fd : fds) {
            EXPECT_NE(fcntl(fd, F_GETFD), -1) << "dl_close left the caller's descriptor open";
            close(fd);
        }
        if (t.wait_ticks == 0) dl_clock_manual(0);
    }
}

// What dl_peek shows in place is what reads would take (peek_through), on
// every transport. The cable's receive ring wraps in this much data: a peek
// there shows the piece up to the wrap, fewer bytes than are waiting. Once
// the other end has gone and nothing is left, the peek says so.
TEST(Ports, PeekShowsInPlaceWhatReadsWouldTake) {
    const Bytes data = pattern(50000, 9);
    for (const Transport& t : kTransports) {
        SCOPED_TRACE(t.name);
        const bool manual = t.wait_ticks == 0;
        if (manual) dl_clock_manual(1);
        std::vector<int> fds;
        ASSERT_TRUE(t.open(fds));
        bool split_seen = false;
        EXPECT_TRUE(peek_through(A, B, data, t.wait_ticks, split_seen));
        if (manual) {
            EXPECT_TRUE(split_seen) << "the ring never wrapped under a peek";
        }
        EXPECT_EQ(dl_close(B), DL_OK);
        if (manual) {
            const std::uint8_t* bytes = nullptr;
            std::int32_t count = -1;
            EXPECT_EQ(dl_peek(A, &bytes, &count), DL_EHUNGUP) << "the other end has gone";
            EXPECT_EQ(count, 0);
        }
        EXPECT_EQ(dl_close(A), DL_OK);
        for (int fd : fds) close(fd);
        if (manual) dl_clock_manual(0);
    }
}

TEST(Ports, GatheringHoldsAStreamUntilTheEighthLookAndGivesItUpWhenAskedTo) {
    SocketPair line;
    ASSERT_TRUE(line.open(A));
    ASSERT_EQ(dl_gather_writes(A, 1), DL_OK);
    const std::uint8_t ack = 0x06;
    ASSERT_EQ(dl_write(A, 1, &ack), DL_OK);
    std::uint8_t got = 0;
    EXPECT_EQ(recv(line.peer, &got, 1, MSG_DONTWAIT), 1) << "a lone byte goes out during the write";
    EXPECT_EQ(got, ack);
    // A full batch and a short tail after it are a stream: they may wait
    // through a streaming sender's few looks for input between frames, but
    // not through the eighth read or status query.
    const Bytes batch = pattern(50, 3);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "let go at the eighth look" : "let go when gathering ends");
        ASSERT_EQ(dl_write(A, 50, batch.data()), DL_OK);
        ASSERT_EQ(dl_write(A, 7, batch.data()), DL_OK);
        std::uint8_t none = 0;
        LinkStatus status{};
        for (int look = 1; look < 8; ++look) {
            ASSERT_EQ(look % 2 != 0 ? dl_read(A, 0, &none) : dl_status(A, &status), DL_OK);
        }
        Bytes out(60);
        ASSERT_EQ(recv(line.peer, out.data(), out.size(), MSG_DONTWAIT), -1) << "seven looks left the stream queued";
        if (round == 0) {
            ASSERT_EQ(dl_read(A, 0, &none), DL_OK);
        } else {
            ASSERT_EQ(dl_gather_writes(A, 0), DL_OK);
        }
        EXPECT_EQ(recv(line.peer, out.data(), out.size(), MSG_DONTWAIT), 57);
        out.resize(50);
        EXPECT_EQ(out, batch);
    }
    // Not gathering: every write goes out during the call.
    ASSERT_EQ(dl_write(A, 50, batch.data()), DL_OK);
    Bytes out(60);
    EXPECT_EQ(recv(line.peer, out.data(), out.size(), MSG_DONTWAIT), 50);
    EXPECT_EQ(dl_close(A), DL_OK);
}

// A stream of batches, each after a status query as the byte layer makes
// them, goes out in a few large writes when gathered, one write per batch
// when not.
TEST(Ports, GatheredBatchesMakeFewWrites) {
    for (const bool gather : {true, false}) {
        SCOPED_TRACE(gather ? "gathering" : "not gathering");
        SocketPair line;
        ASSERT_TRUE(line.open(A));
        ASSERT_EQ(dl_gather_writes(A, gather ? 1 : 0), DL_OK);
        const Bytes data = pattern(4000, 11);
        const std::uint64_t before = zedive::test::io_counts().writes;
        for (std::size_t at = 0; at < data.size(); at += 50) {
            LinkStatus s{};
            ASSERT_EQ(dl_status(A, &s), DL_OK);
            ASSERT_EQ(dl_write(A, 50, data.data() + at), DL_OK);
        }
        ASSERT_EQ(dl_wait(A, 0), DL_OK);
        const std::uint64_t writes = zedive::test::io_counts().writes - before;
        // The port's own thread may have written once in between on a slow machine.
        if (gather) {
            EXPECT_LE(writes, 2u);
        } else {
            EXPECT_EQ(writes, 80u);
        }
        Bytes got(data.size() + 1);
        EXPECT_EQ(recv(line.peer, got.data(), got.size(), MSG_DONTWAIT), static_cast<ssize_t>(data.size()));
        got.resize(data.size());
        EXPECT_EQ(got, data);
        EXPECT_EQ(dl_close(A), DL_OK);
    }
}

TEST(Ports, CloseWritesOutWhatIsQueued) {
    SocketPair line;
    ASSERT_TRUE(line.open(A));
    const Bytes data = pattern(3000, 7);
    for (std::size_t at = 0; at < data.size(); at += 100) {
        ASSERT_EQ(dl_write(A, 100, data.data() + at), DL_OK);
    }
    ASSERT_EQ(dl_close(A), DL_OK);
    Bytes got(data.size() + 1);
    const ssize_t n = recv(line.peer, got.data(), got.size(), MSG_DONTWAIT);
    ASSERT_EQ(n, static_cast<ssize_t>(data.size()));
    got.resize(data.size());
    EXPECT_EQ(got, data);
}

TEST(Ports, WaitingCountsWhatTheKernelHoldsAndOneReadTakesItAll) {
    SocketPair line;
    ASSERT_TRUE(set_buffer(line.peer, SO_SNDBUF, 1 << 20));
    ASSERT_TRUE(set_buffer(line.end, SO_RCVBUF, 1 << 20));
    ASSERT_TRUE(line.open(A));
    // More than the library's receive buffer holds at once.
    const Bytes data = pattern(100000, 4);
    std::size_t put = 0;
    while (put < data.size()) {
        const ssize_t n = send(line.peer, data.data() + put, data.size() - put, MSG_DONTWAIT);
        ASSERT_GT(n, 0) << "the socket took only " << put;
        put += static_cast<std::size_t>(n);
    }
    const LinkStatus s = status_of(A);
    EXPECT_EQ(s.words[DL_STATUS_RX_WAITING], data.size());
    EXPECT_EQ(s.words[DL_STATUS_TX_WAITING], 0u);
    EXPECT_EQ(s.words[DL_STATUS_TX_QUEUE_SIZE], static_cast<std::uint32_t>(DL_TX_QUEUE_SIZE));
    Bytes got(data.size());
    EXPECT_EQ(dl_read(A, static_cast<std::int32_t>(got.size() + 1), got.data()), DL_EUNDERRUN);
    ASSERT_EQ(dl_read(A, static_cast<std::int32_t>(got.size()), got.data()), DL_OK);
    EXPECT_EQ(got, data);
    EXPECT_EQ(status_of(A).words[DL_STATUS_RX_WAITING], 0u);
    EXPECT_EQ(dl_close(A), DL_OK);
}

// Bytes the peer has not read yet count as unsent, whether they wait in the
// port's queue or in the kernel; a cable counts its queue. A unix socket's
// kernel counts whole buffers, so there the figure is at least the bytes.
TEST(Ports, UnsentCountsWhatThePeerHasNotRead) {
    struct Case {
        const char* why;
        bool exact;
        std::function<bool(int& peer_read_fd, std::vector<int>& fds)> open;
    };
    const Case cases[] = {
        {"socketpair", false, [](int& peer, std::vector<int>& fds) {
             SocketPair line;
             peer = line.peer;
             return line.open_and_hand_over(A, fds);
         }},
        {"pipe", true, [](int& peer, std::vector<int>& fds) {
             int ab[2];
             int ba[2];
             if (pipe(ab) != 0 || pipe(ba) != 0) return false;
             fds = {ab[0], ab[1], ba[0], ba[1]};
             peer = ab[0];
             return dl_open_fd(A, ba[0], ab[1]) == DL_OK;
         }},
    };
    for (const Case& c : cases) {
        int peer = -1;
        std::vector<int> fds;
        ASSERT_TRUE(c.open(peer, fds)) << c.why;
        EXPECT_EQ(status_of(A).words[DL_STATUS_TX_UNSENT], 0u) << c.why;
        const Bytes data = pattern(3000, 9);
        for (std::size_t at = 0; at < data.size(); at += 100) {
            ASSERT_EQ(dl_write(A, 100, data.data() + at), DL_OK) << c.why;
        }
        ASSERT_EQ(dl_wait(A, 0), DL_OK);  // writes the queue out
        LinkStatus s = status_of(A);
        EXPECT_EQ(s.words[DL_STATUS_TX_WAITING], 0u) << c.why;
        if (c.exact) {
            EXPECT_EQ(s.words[DL_STATUS_TX_UNSENT], 3000u) << c.why;
        } else {
            EXPECT_GE(s.words[DL_STATUS_TX_UNSENT], 3000u) << c.why;
        }
        Bytes got(3000);
        ASSERT_EQ(read(peer, got.data(), 1000), 1000) << c.why;
        ASSERT_EQ(dl_wait(A, 0), DL_OK);
        if (c.exact) {
            EXPECT_EQ(status_of(A).words[DL_STATUS_TX_UNSENT], 2000u) << c.why;
        }
        ASSERT_EQ(read(peer, got.data() + 1000, 2000), 2000) << c.why;
        EXPECT_EQ(got, data) << c.why;
        ASSERT_EQ(dl_wait(A, 0), DL_OK);
        EXPECT_EQ(status_of(A).words[DL_STATUS_TX_UNSENT], 0u) << c.why;
        EXPECT_EQ(dl_close(A), DL_OK);
        for (int fd : fds) close(fd);
    }
    ASSERT_EQ(dl_open_null_modem(A, B, "rate=10"), DL_OK);
    const Bytes some = pattern(300, 2);
    ASSERT_EQ(dl_write(A, 300, some.data()), DL_OK);
    const LinkStatus s = status_of(A);
    EXPECT_EQ(s.words[DL_STATUS_TX_UNSENT], s.words[DL_STATUS_TX_WAITING]);
    EXPECT_GT(s.words[DL_STATUS_TX_UNSENT], 0u);
    EXPECT_EQ(dl_close(A), DL_OK);
    EXPECT_EQ(dl_close(B), DL_OK);
}

// A pty's TCOFLUSH discards what its master has not taken in yet, which
// right after a write is all of it: a purge flushes the device only of a
// stream, never of the short writes an application or an engine's headers
// make onto an empty queue.
TEST(Ports, PurgeOfAPtyKeepsShortWritesAndDropsAStream) {
    struct Case {
        const char* why;
        std::vector<std::string> writes;  // each one dl_write, then a purge of both sides
        bool stream_first;                // 8000 bytes in 1000-byte writes, unread, then a purge
    };
    const Case cases[] = {
        {"a greeting right before the purge", {"rz\r"}, false},
        {"keys typed one at a time", {"l", "s", "\r"}, false},
        {"a greeting after a stream's purge", {"rz waiting to receive."}, true},
    };
    for (const Case& c : cases) {
        Pty pty;
        ASSERT_FALSE(pty.path.empty());
        ASSERT_EQ(fcntl(pty.master, F_SETFL, O_NONBLOCK), 0);
        ASSERT_EQ(dl_open_device(B, pty.path.c_str(), "115200,8N1"), DL_OK) << c.why;
        std::size_t stream_bytes = 0;
        if (c.stream_first) {
            const Bytes chunk = pattern(1000, 4);
            for (int i = 0; i < 8; ++i) {
                ASSERT_EQ(dl_write(B, 1000, chunk.data()), DL_OK) << c.why;
            }
            ASSERT_EQ(dl_wait(B, 0), DL_OK);
            stream_bytes = 8000;
            ASSERT_EQ(dl_purge(B, 2), DL_OK);
        }
        std::string greeting;
        for (const std::string& w : c.writes) {
            ASSERT_EQ(dl_write(B, static_cast<std::int32_t>(w.size()), w.data()), DL_OK) << c.why;
            greeting += w;
        }
        ASSERT_EQ(dl_purge(B, 2), DL_OK);
        const std::string header = "**\x18" "B0000000000000";
        ASSERT_EQ(dl_write(B, static_cast<std::int32_t>(header.size()), header.data()), DL_OK);
        std::string got;
        for (int tries = 0; tries < 2000 && got.find(header) == std::string::npos; ++tries) {
            char buf[4096];
            const ssize_t n = read(pty.master, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<std::size_t>(n));
            if (n <= 0) usleep(1000);
        }
        ASSERT_GE(got.size(), greeting.size() + header.size()) << c.why;
        const std::string tail = got.substr(got.size() - greeting.size() - header.size());
        EXPECT_EQ(tail, greeting + header) << c.why;
        // The stream's purge took back what the master had not taken in.
        if (c.stream_first) {
            EXPECT_LT(got.size() - tail.size(), stream_bytes) << c.why;
        }
        EXPECT_EQ(dl_close(B), DL_OK);
    }
}

// A descriptor port times each exchange: from its queue going out whole to
// the first input after it. The last one counts, and nothing before any.
TEST(Ports, RoundTripIsTheLastExchangesTime) {
    SocketPair line;
    ASSERT_TRUE(line.open(A));
    EXPECT_EQ(status_of(A).words[DL_STATUS_ROUND_TRIP_US], 0u) << "nothing measured yet";
    for (const int answer_ms : {30, 10}) {
        SCOPED_TRACE(answer_ms);
        ASSERT_EQ(dl_write(A, 4, "ping"), DL_OK);
        char got[4];
        ASSERT_EQ(read(line.peer, got, sizeof got), 4);
        usleep(static_cast<useconds_t>(answer_ms) * 1000);
        ASSERT_EQ(write(line.peer, "pong", 4), 4);
        ASSERT_EQ(dl_wait(A, DL_TICKS_PER_SECOND), DL_OK);
        const std::uint32_t us = status_of(A).words[DL_STATUS_ROUND_TRIP_US];
        EXPECT_GE(us, static_cast<std::uint32_t>(answer_ms) * 1000u);
        EXPECT_LT(us, static_cast<std::uint32_t>(answer_ms) * 1000u + 25000u) << "the last exchange, not the longest";
        ASSERT_EQ(dl_read(A, 4, got), DL_OK);
    }
    // Input with nothing sent before it times nothing.
    const std::uint32_t before = status_of(A).words[DL_STATUS_ROUND_TRIP_US];
    usleep(5000);
    ASSERT_EQ(write(line.peer, "more", 4), 4);
    ASSERT_EQ(dl_wait(A, DL_TICKS_PER_SECOND), DL_OK);
    EXPECT_EQ(status_of(A).words[DL_STATUS_ROUND_TRIP_US], before);
    EXPECT_EQ(dl_close(A), DL_OK);
}

TEST(Ports, DeviceSettingsAreTakenOrRefusedAndPutBack) {
    struct Case {
        const char* why;
        const char* settings;
        std::int32_t result;
        speed_t speed;    // expected while open (B0: not checked)
        tcflag_t cflags;  // of CSTOPB and CRTSCTS, expected while open
        tcflag_t iflags;  // of IXON and IXOFF
    };
    const Case cases[] = {
        {"speed and frame", "115200,8N1", DL_OK, B115200, 0, 0},
        {"speed alone", "9600", DL_OK, B9600, 0, 0},
        {"lower-case parity and xonxoff", "38400,8n1,xonxoff", DL_OK, B38400, 0, IXON | IXOFF},
        {"two stop bits and rtscts", "4000000,8N2,rtscts", DL_OK, B4000000, CSTOPB | CRTSCTS, 0},
        {"empty: the device's speed, 8N1", "", DL_OK, B0, 0, 0},
        {"a pty keeps eight data bits without parity", "115200,7E1", DL_ESETTINGS, B0, 0, 0},
        {"and refuses odd parity", "9600,8O1", DL_ESETTINGS, B0, 0, 0},
        {"nine data bits and parity Z", "115200,9Z7", DL_ESETTINGS, B0, 0, 0},
        {"an unknown speed", "115201,8N1", DL_ESETTINGS, B0, 0, 0},
        {"an unknown flow control", "115200,8N1,dsrdtr", DL_ESETTINGS, B0, 0, 0},
        {"the frame twice", "115200,8N1,8N1", DL_ESETTINGS, B0, 0, 0},
        {"an empty item", "115200,,8N1", DL_ESETTINGS, B0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Pty pty;
        ASSERT_FALSE(pty.path.empty());
        const int probe = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(probe, 0);
        termios before{};
        ASSERT_EQ(tcgetattr(probe, &before), 0);
        const int fds_before = open_descriptors();
        EXPECT_EQ(dl_open_device(A, pty.path.c_str(), c.settings), c.result);
        termios during{};
        ASSERT_EQ(tcgetattr(probe, &during), 0);
        if (c.result == DL_OK) {
            EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw while open";
            EXPECT_EQ(during.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
            EXPECT_EQ(during.c_cflag & (CSTOPB | CRTSCTS | PARENB), c.cflags);
            EXPECT_EQ(during.c_iflag & (IXON | IXOFF), c.iflags);
            if (c.speed != B0) {
                EXPECT_EQ(cfgetospeed(&during), c.speed);
            }
            EXPECT_EQ(dl_close(A), DL_OK);
        } else {
            EXPECT_EQ(dl_close(A), DL_ENOPORT) << "a refused open leaves no port";
        }
        termios after{};
        ASSERT_EQ(tcgetattr(probe, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
        EXPECT_EQ(open_descriptors(), fds_before) << "the device's descriptor is closed";
        close(probe);
    }
}

TEST(Ports, DescriptorFlagsAndTerminalSettingsComeBackAtClose) {
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    const int slave = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    const int flags_before = fcntl(slave, F_GETFL);
    ASSERT_EQ(dl_open_fd(A, slave, slave), DL_OK);
    termios during{};
    ASSERT_EQ(tcgetattr(slave, &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u) << "a terminal is made raw";
    EXPECT_NE(fcntl(slave, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(dl_close(A), DL_OK);
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(fcntl(slave, F_GETFL), flags_before);
    close(slave);
}

}  // namespace
