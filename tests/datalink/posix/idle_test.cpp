// A port with nothing to do costs no wake-ups: a wait on bytes still on their
// way sleeps until they have left, a full terminal is tried again by time
// and not at every call, and the port's own thread sleeps while no held
// queue is due. Wake-ups are the voluntary context switches the kernel
// counts per thread.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "datalink/io_counts.h"
#include "datalink/link_ends.h"
#include "datalink/posix/pty.h"
#include "datalink/posix/socket_pair.h"
#include "zedive32.h"

namespace {

using namespace dltest;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::int32_t P = 830;

long own_wakeups() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_nvcsw;
}

// Wake-ups of every thread of the process but the calling one.
long other_threads_wakeups() {
    long total = 0;
    const std::string self = std::to_string(gettid());
    DIR* d = opendir("/proc/self/task");
    if (d == nullptr) return -1;
    while (const dirent* e = readdir(d)) {
        const std::string tid = e->d_name;
        if (tid == "." || tid == ".." || tid == self) continue;
        std::ifstream status("/proc/self/task/" + tid + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(24));
        }
    }
    closedir(d);
    return total;
}

int thread_count() {
    int count = 0;
    DIR* d = opendir("/proc/self/task");
    if (d == nullptr) return -1;
    while (const dirent* e = readdir(d)) count += e->d_name[0] != '.';
    closedir(d);
    return count;
}

long ms_since(Clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

std::size_t read_some(int fd, std::size_t limit) {
    std::uint8_t buffer[512];
    std::size_t got = 0;
    while (got < limit) {
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, limit - got));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// Closes P while a reader takes what the close writes out, then the master.
std::int32_t close_while_reading(Pty& pty) {
    std::thread drain([&] { (void)read_some(pty.master, 1u << 20); });
    const std::int32_t rc = dl_close(P);
    close(pty.master);
    pty.master = -1;
    drain.join();
    return rc;
}

// A socket whose small send buffer holds what was written: the wait ends
// when the peer has taken it, after a sleep, not after looks every few ms.
TEST(Idle, AWaitOnBytesInASmallSocketBufferSleepsUntilTheyLeave) {
    SocketPair line;
    ASSERT_TRUE(set_buffer(line.end, SO_SNDBUF, 4096));
    ASSERT_TRUE(line.open(P));
    const Bytes data = pattern(1000, 9);
    ASSERT_EQ(dl_write(P, 1000, data.data()), DL_OK);
    LinkStatus s{};
    ASSERT_EQ(dl_status(P, &s), DL_OK);
    ASSERT_GT(s.words[DL_STATUS_TX_UNSENT], 0u) << "the kernel holds the bytes until the peer reads";

    std::thread peer([&] {
        std::this_thread::sleep_for(150ms);
        std::uint8_t got[1000];
        EXPECT_EQ(recv(line.peer, got, sizeof got, MSG_WAITALL), 1000);
    });
    const long wakeups_before = own_wakeups();
    const auto start = Clock::now();
    EXPECT_EQ(dl_wait(P, 18), DL_OK);
    const long took = ms_since(start);
    const long wakeups = own_wakeups() - wakeups_before;
    peer.join();
    EXPECT_GE(took, 100) << "returned before the bytes left";
    EXPECT_LT(took, 900) << "not woken when they left";
    EXPECT_LE(wakeups, 4) << "looked at the socket " << wakeups << " times in " << took << " ms";
    EXPECT_EQ(dl_close(P), DL_OK);
}

// A full pty takes bytes again long before it reports room (its writer is
// woken only once its reader has nearly caught up).
TEST(Idle, AFullTerminalIsTriedAgainByTimeNotAtEveryCall) {
    Pty pty;
    ASSERT_GE(pty.master, 0);
    // 115200 baud: a KiB of line time is about 89 ms.
    ASSERT_EQ(dl_open_device(P, pty.path.c_str(), "115200"), DL_OK);
    ASSERT_TRUE(fill_until_refused(P));

    // Calls that find the queue full write nothing: the terminal had no room a moment ago.
    const std::uint64_t writes_before = zedive::test::io_counts().writes;
    const Bytes piece = pattern(1000, 4);
    for (int i = 0; i < 200; ++i) {
        LinkStatus s{};
        (void)dl_status(P, &s);
        EXPECT_EQ(dl_write(P, 1000, piece.data()), DL_EQUEUEFULL);
    }
    EXPECT_LE(zedive::test::io_counts().writes - writes_before, 1u) << "a write tried at each call";

    // Room opens during a wait without the pty saying so: the wait ends
    // with the queue moved, about a KiB of line time later.
    LinkStatus before{};
    ASSERT_EQ(dl_status(P, &before), DL_OK);
    std::thread reader([&] {
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(read_some(pty.master, 3000), 3000u);
    });
    // The wait is long (90 ticks, about 5 s) so that a loaded machine, where
    // the pty's room can show a good while after the read, still ends it
    // well before its end.
    const auto start = Clock::now();
    EXPECT_EQ(dl_wait(P, 90), DL_OK);
    const long took = ms_since(start);
    reader.join();
    LinkStatus after{};
    ASSERT_EQ(dl_status(P, &after), DL_OK);
    EXPECT_LT(took, 3000) << "the wait ran to its end instead of trying the terminal again";
    EXPECT_LT(after.words[DL_STATUS_TX_WAITING], before.words[DL_STATUS_TX_WAITING]) << "the queue did not move";
    EXPECT_EQ(close_while_reading(pty), DL_OK);
}

// A pty counts nothing unsent, whatever it holds: it is known as one at
// open, status queries never ask it (a system call per query), and it still
// reports what our own queue holds.
TEST(Idle, APtyIsNeverAskedForUnsentBytes) {
    Pty pty;
    ASSERT_GE(pty.master, 0);
    ASSERT_EQ(dl_open_device(P, pty.path.c_str(), "115200"), DL_OK);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::uint8_t buffer[65536];
        while (!done) {
            pollfd in{pty.master, POLLIN, 0};
            if (poll(&in, 1, 10) > 0 && read(pty.master, buffer, sizeof buffer) <= 0) break;
        }
    });
    const Bytes piece = pattern(1000, 6);
    auto stream = [&](int pieces) -> std::uint64_t {
        std::uint64_t others = 0;
        for (int i = 0; i < pieces; ++i) {
            LinkStatus s{};
            while (dl_status(P, &s) == DL_OK && s.words[DL_STATUS_TX_WAITING] > DL_TX_QUEUE_SIZE - 1000) {
                (void)dl_wait(P, 1);
            }
            if (dl_write(P, 1000, piece.data()) != DL_OK) {
                ADD_FAILURE() << "dl_write failed";
                break;
            }
            const std::uint64_t before = zedive::test::io_counts().others;
            EXPECT_EQ(dl_status(P, &s), DL_OK);
            others += zedive::test::io_counts().others - before;
            EXPECT_GE(s.words[DL_STATUS_TX_UNSENT], s.words[DL_STATUS_TX_WAITING]);
        }
        return others;
    };
    EXPECT_EQ(stream(20), 0u) << "the pty was asked for what it never counts";
    (void)stream(200);  // 220 KB in well under the 19 s that 115200 baud take
    EXPECT_EQ(stream(50), 0u) << "the pty was asked for what it never counts";
    done = true;
    reader.join();
    EXPECT_EQ(close_while_reading(pty), DL_OK);
}

// The port's thread that writes out held queues sleeps while none is held.
TEST(Idle, ThePortsOwnThreadSleepsWhileNothingIsHeld) {
    SocketPair line;
    ASSERT_TRUE(line.open(P));
    ASSERT_EQ(dl_gather_writes(P, 1), DL_OK);
    // Held (a gathered write of 50 bytes or more), which starts the thread;
    // the wait writes it out.
    const Bytes data = pattern(200, 5);
    ASSERT_EQ(dl_write(P, 200, data.data()), DL_OK);
    ASSERT_EQ(dl_wait(P, 0), DL_OK);
    std::uint8_t got[201];
    EXPECT_EQ(recv(line.peer, got, sizeof got, MSG_DONTWAIT), 200);

    const long before = other_threads_wakeups();
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(400ms);
    EXPECT_LE(other_threads_wakeups() - before, 2) << "woke while nothing was held";

    // Still there for a queue that nobody moves.
    ASSERT_EQ(dl_write(P, 200, data.data()), DL_OK);
    pollfd in{line.peer, POLLIN, 0};
    EXPECT_EQ(poll(&in, 1, 500), 1) << "the held queue did not go out by itself";
    EXPECT_EQ(recv(line.peer, got, sizeof got, MSG_DONTWAIT), 200);
    EXPECT_EQ(dl_close(P), DL_OK);
}

}  // namespace

// A sleep through input right after a short wait (a streaming sender's
// pattern: the wait that found the answer, then the one that sleeps until the
// descriptor takes the queue) leaves the port's thread asleep: the sleep
// moves the queue itself, and its end is long after the thread's timer.
TEST(Idle, ASleepThroughInputLeavesThePortsThreadAsleep) {
    SocketPair line;
    ASSERT_TRUE(set_buffer(line.end, SO_SNDBUF, 4096));
    ASSERT_TRUE(line.open(P));
    ASSERT_EQ(dl_gather_writes(P, 1), DL_OK);
    // The thread starts with the first held queue, and goes to sleep.
    const Bytes data = pattern(200, 5);
    ASSERT_EQ(dl_write(P, 200, data.data()), DL_OK);
    ASSERT_EQ(dl_wait(P, 0), DL_OK);
    std::this_thread::sleep_for(50ms);
    std::uint8_t got[256];
    ASSERT_EQ(recv(line.peer, got, sizeof got, MSG_DONTWAIT), 200);

    ASSERT_TRUE(fill_until_refused(P)) << "the socket and the queue full";
    // A short wait that input ends, then a sleep through input.
    const std::uint8_t answer = 'x';
    ASSERT_EQ(send(line.peer, &answer, 1, 0), 1);
    ASSERT_EQ(dl_wait(P, 1), DL_OK);
    const long before = other_threads_wakeups();
    ASSERT_GE(before, 0);
    const auto start = Clock::now();
    EXPECT_EQ(dl_wait_gather(P, 4, 1 << 20, 150000), DL_OK);
    EXPECT_GE(ms_since(start), 100) << "the full socket took the queue";
    EXPECT_EQ(other_threads_wakeups() - before, 0) << "the port's thread woke during the sleep";
    EXPECT_EQ(dl_purge(P, 1), DL_OK);  // or the close waits for the queue
    EXPECT_EQ(dl_close(P), DL_OK);
}

// A caller whose waits move what is held (the transfer library's blocking
// loop) gets no thread of the port's for it: the held queue waits for the
// caller's next call. Switched off, a held queue goes out by itself again.
TEST(Idle, ACallerThatDrainsInItsWaitsGetsNoThreadOfThePorts) {
    SocketPair line;
    ASSERT_TRUE(line.open(P));
    ASSERT_EQ(dl_gather_writes(P, 1), DL_OK);
    ASSERT_EQ(dl_drain_in_waits(P, 1), DL_OK);
    const int threads = thread_count();
    ASSERT_GT(threads, 0);
    const Bytes data = pattern(200, 5);
    ASSERT_EQ(dl_write(P, 200, data.data()), DL_OK);
    EXPECT_EQ(thread_count(), threads) << "a thread for a queue the caller moves";
    pollfd in{line.peer, POLLIN, 0};
    EXPECT_EQ(poll(&in, 1, 100), 0) << "the held queue went out with no call";
    ASSERT_EQ(dl_wait(P, 1), DL_OK);
    std::uint8_t got[201];
    EXPECT_EQ(recv(line.peer, got, sizeof got, MSG_DONTWAIT), 200) << "the wait did not write it out";

    ASSERT_EQ(dl_drain_in_waits(P, 0), DL_OK);
    ASSERT_EQ(dl_write(P, 200, data.data()), DL_OK);
    EXPECT_EQ(poll(&in, 1, 500), 1) << "the held queue did not go out by itself";
    EXPECT_EQ(recv(line.peer, got, sizeof got, MSG_DONTWAIT), 200);
    EXPECT_EQ(dl_drain_in_waits(P, 1), DL_OK);
    EXPECT_EQ(dl_close(P), DL_OK);
    EXPECT_EQ(dl_drain_in_waits(P, 1), DL_ENOPORT);
}

// The rest of a header whose first piece was read comes in pieces at the
// pace the pieces before it came: a wait for it sleeps until it is all due
// and takes it in one wake-up, not one per piece. A rest that is late is
// still waited for.
TEST(Idle, TheRestOfARunIsTakenInOneSleepAtThePaceOfItsPieces) {
    struct Case {
        const char* why;
        std::vector<std::pair<std::chrono::microseconds, std::size_t>> pieces;  // after the first piece
        long most_wakeups;
    };
    const Case cases[] = {
        {"the rest in three pieces at the pace", {{700us, 5}, {700us, 5}, {700us, 10}}, 1},
        {"the rest late, in one piece", {{8000us, 20}}, 2},
    };
    // One try: the wake-ups of the wait and what it held at its end. The
    // peer's pieces are only as punctual as the machine's load lets a
    // thread be, so a case has a few tries; a wait that wakes for each
    // piece does so in every one.
    const auto attempt = [](const Case& c, long& wakeups, std::uint32_t& waiting) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        ASSERT_EQ(dl_open_fd(P, sv[0], sv[0]), DL_OK);
        const Bytes piece = pattern(12, 4);
        std::uint8_t got[32];
        // Three pieces of 12 bytes 1.5 ms apart, each read as it comes: the
        // line's pace; the last is the header's first piece.
        for (int i = 0; i < 3; ++i) {
            if (i != 0) std::this_thread::sleep_for(1500us);
            ASSERT_EQ(send(sv[1], piece.data(), piece.size(), 0), 12);
            ASSERT_EQ(dl_read(P, 12, got), DL_OK);
        }
        std::thread peer([&] {
            const Bytes rest = pattern(20, 6);
            std::size_t sent = 0;
            for (const auto& [after, bytes] : c.pieces) {
                std::this_thread::sleep_for(after);
                EXPECT_EQ(send(sv[1], rest.data() + sent, bytes, 0), static_cast<ssize_t>(bytes));
                sent += bytes;
            }
        });
        const long before = own_wakeups();
        EXPECT_EQ(dl_wait_rest(P, 18, 20, 20000), DL_OK);
        wakeups = own_wakeups() - before;
        peer.join();
        waiting = status_of(P).words[DL_STATUS_RX_WAITING];
        EXPECT_EQ(dl_wait_rest(P, 18, 20, -1), DL_EINVAL);
        EXPECT_EQ(dl_close(P), DL_OK);
        close(sv[0]);
        close(sv[1]);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        long wakeups = 0;
        std::uint32_t waiting = 0;
        for (int tries = 0; tries < 4; ++tries) {
            attempt(c, wakeups, waiting);
            if (HasFatalFailure() || (wakeups <= c.most_wakeups && waiting == 20u)) break;
        }
        EXPECT_EQ(waiting, 20u) << "the wait ended before the rest was there";
        EXPECT_LE(wakeups, c.most_wakeups);
    }
    EXPECT_EQ(dl_wait_rest(P, 1, 20, 2000), DL_ENOPORT);
}
