// A caller that streams faster than the descriptor drains makes few system
// calls: a wait on a queue the descriptor refused asks poll for room instead
// of writing again first, waits that follow each other closely leave the
// drain timer armed, and the tail of a frame whose head filled a window goes
// out with what follows it rather than in a write of its own. Counted with
// the port's own system call counters on socketpairs.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "datalink/io_counts.h"
#include "datalink/link_ends.h"
#include "datalink/posix/socket_pair.h"
#include "zedive32.h"

namespace {

using namespace dltest;
using namespace std::chrono_literals;

constexpr std::int32_t P = 840;

// P on a socketpair, which closes it before its descriptors.
struct SocketPort {
    explicit SocketPort(int sndbuf) {
        opened = (sndbuf <= 0 || set_buffer(line.end, SO_SNDBUF, sndbuf)) && line.open(P);
    }
    [[nodiscard]] bool open() const { return opened; }
    [[nodiscard]] int peer() const { return line.peer; }
    SocketPair line;
    bool opened = false;
};

std::size_t drain_peer(int fd) {
    std::uint8_t buffer[65536];
    std::size_t got = 0;
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) return got;
        got += static_cast<std::size_t>(n);
    }
}

std::uint32_t waiting(std::int32_t port) {
    LinkStatus s{};
    return dl_status(port, &s) == DL_OK ? s.words[DL_STATUS_TX_WAITING] : 0xFFFFFFFFu;
}

TEST(Stream, AWaitOnARefusedQueueWritesOnceRoomHasOpened) {
    SocketPort port(4096);
    ASSERT_TRUE(port.open());
    ASSERT_TRUE(fill_until_refused(P));
    const std::uint32_t before = waiting(P);
    ASSERT_GT(before, 0u);
    std::thread reader([&] {
        std::this_thread::sleep_for(50ms);
        (void)drain_peer(port.peer());
    });
    const std::uint64_t writes_before = zedive::test::io_counts().writes;
    EXPECT_EQ(dl_wait(P, 18), DL_OK);
    const std::uint64_t writes = zedive::test::io_counts().writes - writes_before;
    reader.join();
    EXPECT_LT(waiting(P), before) << "the queue did not move";
    EXPECT_EQ(writes, 1u) << "the full socket was written to before it had room";
}

TEST(Stream, ShortWaitsInQuickSuccessionMakeNoTimerCalls) {
    SocketPort port(4096);
    ASSERT_TRUE(port.open());
    std::atomic<bool> done{false};
    // Reads in small pieces: slower than the writer, so each fill meets a full socket.
    std::thread reader([&] {
        std::uint8_t buffer[512];
        while (!done) {
            pollfd in{port.peer(), POLLIN, 0};
            if (poll(&in, 1, 5) > 0 && recv(port.peer(), buffer, sizeof buffer, 0) <= 0) break;
        }
    });
    constexpr int kRounds = 300;
    ASSERT_TRUE(fill_until_refused(P));
    ASSERT_EQ(dl_wait(P, 2), DL_OK);
    const std::uint64_t others_before = zedive::test::io_counts().others;
    int rounds = 0;
    for (; rounds < kRounds; ++rounds) {
        if (!fill_until_refused(P) || dl_wait(P, 2) != DL_OK) break;
    }
    const std::uint64_t others = zedive::test::io_counts().others - others_before;
    done = true;
    reader.join();
    ASSERT_EQ(rounds, kRounds);
    // Each wait polls once; disarming the drain timer and arming it again
    // would make three calls a round.
    EXPECT_LE(others, 2u * kRounds) << others << " polls and timer calls in " << kRounds << " waits";
}

// A window is filled by the head of a frame; the few bytes of its tail are
// not a short message to send at once.
struct TailCase {
    const char* why;
    std::uint32_t queued_first;  // gathered before the window is reserved
    std::uint32_t head;          // committed into a window of at most 4096
    std::uint64_t writes;        // for a commit of 30 bytes that follows
};
// Both heads bring the queue past the mark at which it is written out.
const TailCase kTailCases[] = {
    {"the head filled its window: the tail gathers", 4000, 96, 0},
    {"the window had room to spare: 30 bytes alone go at once", 4000, 60, 1},
};

class TailOfAFrame : public ::testing::TestWithParam<TailCase> {};

TEST_P(TailOfAFrame, GoesOutWithWhatFollowsIt) {
    const TailCase& c = GetParam();
    SocketPort port(0);
    ASSERT_TRUE(port.open());
    ASSERT_EQ(dl_gather_writes(P, 1), DL_OK);
    const Bytes data = pattern(c.queued_first + c.head + 30, 11);
    ASSERT_EQ(dl_write(P, static_cast<std::int32_t>(c.queued_first), data.data()), DL_OK);
    void* window = nullptr;
    std::int32_t room = 0;
    ASSERT_EQ(dl_reserve(P, DL_TX_QUEUE_SIZE, &window, &room), DL_OK);
    ASSERT_GE(room, static_cast<std::int32_t>(c.head));
    std::memcpy(window, data.data() + c.queued_first, c.head);
    ASSERT_EQ(dl_commit(P, static_cast<std::int32_t>(c.head)), DL_OK);
    ASSERT_EQ(waiting(P), 0u) << "the first part did not go out";

    const std::uint64_t writes_before = zedive::test::io_counts().writes;
    ASSERT_EQ(dl_reserve(P, DL_TX_QUEUE_SIZE, &window, &room), DL_OK);
    std::memcpy(window, data.data() + c.queued_first + c.head, 30);
    ASSERT_EQ(dl_commit(P, 30), DL_OK);
    EXPECT_EQ(zedive::test::io_counts().writes - writes_before, c.writes) << c.why;
    ASSERT_EQ(dl_wait(P, 0), DL_OK);
    Bytes got(data.size() + 1);
    std::size_t n = 0;
    for (int tries = 0; tries < 100 && n < data.size(); ++tries) {
        const ssize_t r = recv(port.peer(), got.data() + n, got.size() - n, MSG_DONTWAIT);
        if (r > 0) n += static_cast<std::size_t>(r);
        else std::this_thread::sleep_for(1ms);
    }
    got.resize(n);
    EXPECT_EQ(got, data) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Stream, TailOfAFrame, ::testing::ValuesIn(kTailCases));

}  // namespace
