// dl_reserve and dl_commit: a window onto the transmit queue's free room that
// the writer fills in place. On a descriptor port the window is the queue
// itself, on a cable the port's own buffer that commit writes; both must
// queue exactly the committed bytes, in order, whatever the queue held.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "datalink/link_ends.h"
#include "datalink/posix/socket_pair.h"
#include "zedive32.h"

namespace {

using namespace dltest;

constexpr std::int32_t A = 860;
constexpr std::int32_t B = 861;

std::unique_ptr<SocketPair> line;

struct ReserveCase {
    const char* why;
    std::function<void()> open;
    // What the peer has received since the last call, at most `limit` bytes.
    std::function<Bytes(std::size_t limit)> peer_reads;
    std::function<void()> close;
};

const ReserveCase kCases[] = {
    {"socketpair with a small send buffer: the window is the queue",
     [] {
         line = std::make_unique<SocketPair>();
         ASSERT_TRUE(set_buffer(line->end, SO_SNDBUF, 4096));
         ASSERT_TRUE(line->open(A));
     },
     [](std::size_t limit) {
         Bytes got(limit);
         const ssize_t n = limit == 0 ? 0 : recv(line->peer, got.data(), limit, MSG_DONTWAIT);
         got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
         return got;
     },
     [] {
         (void)dl_close(A);
         line.reset();
     }},
    {"cable: the default window, written at commit",
     [] { ASSERT_EQ(dl_open_null_modem(A, B, nullptr), DL_OK); },
     [](std::size_t limit) {
         const std::uint32_t waiting = status_of(B).words[DL_STATUS_RX_WAITING];
         Bytes got(std::min<std::size_t>(waiting, limit));
         if (!got.empty()) {
             EXPECT_EQ(dl_read(B, static_cast<std::int32_t>(got.size()), got.data()), DL_OK);
         }
         return got;
     },
     [] {
         (void)dl_close(A);
         (void)dl_close(B);
     }},
};

std::uint32_t queued(std::int32_t port) { return status_of(port).words[DL_STATUS_TX_WAITING]; }

// Reserves `want`, stores the next bytes of `stream` and commits `count` of them.
::testing::AssertionResult put(const Bytes& stream, std::size_t& sent, std::int32_t want, std::int32_t count,
                               std::int32_t* room_out = nullptr) {
    void* window = nullptr;
    std::int32_t room = -1;
    if (const std::int32_t rc = dl_reserve(A, want, &window, &room); rc != DL_OK) {
        return ::testing::AssertionFailure() << "dl_reserve " << rc;
    }
    if (room_out != nullptr) *room_out = room;
    if (room < count) return ::testing::AssertionFailure() << "room " << room << " for " << count;
    // The whole window is the writer's; what it holds beyond `count` is dropped.
    std::memset(window, 0xEE, static_cast<std::size_t>(room));
    std::memcpy(window, stream.data() + sent, static_cast<std::size_t>(count));
    if (const std::int32_t rc = dl_commit(A, count); rc != DL_OK) {
        return ::testing::AssertionFailure() << "dl_commit " << rc;
    }
    sent += static_cast<std::size_t>(count);
    return ::testing::AssertionSuccess();
}

TEST(Reserve, ShortCommitsAFullQueueAndTheWrapQueueExactlyWhatWasCommitted) {
    const Bytes stream = pattern(200000, 11);
    for (const ReserveCase& c : kCases) {
        SCOPED_TRACE(c.why);
        c.open();
        std::size_t sent = 0;
        Bytes got;
        // Commits shorter than the window, until the queue is full: the
        // peer reads nothing.
        std::int32_t room = -1;
        for (int i = 0; i < 1000 && room != 0; ++i) {
            ASSERT_TRUE(put(stream, sent, 1500, 0, &room));
            if (room != 0) {
                ASSERT_TRUE(put(stream, sent, 1500, std::min(room, 700)));
            }
        }
        ASSERT_EQ(room, 0) << "the queue never filled";
        ASSERT_EQ(queued(A), static_cast<std::uint32_t>(DL_TX_QUEUE_SIZE));
        // A full queue: an empty window, which takes no bytes.
        void* window = nullptr;
        ASSERT_EQ(dl_reserve(A, 100, &window, &room), DL_OK);
        EXPECT_EQ(room, 0);
        EXPECT_EQ(dl_commit(A, 1), DL_EINVAL);
        EXPECT_EQ(dl_commit(A, 0), DL_EINVAL) << "a failed commit closed the window";
        EXPECT_EQ(queued(A), static_cast<std::uint32_t>(DL_TX_QUEUE_SIZE));
        // The peer takes part; what then leaves the queue leaves its front,
        // and the free room spans the end of the queue's memory.
        for (int i = 0; i < 200 && queued(A) == DL_TX_QUEUE_SIZE; ++i) {
            const Bytes part = c.peer_reads(3000);
            got.insert(got.end(), part.begin(), part.end());
            (void)dl_wait(A, 1);
        }
        const std::uint32_t free_room = DL_TX_QUEUE_SIZE - queued(A);
        ASSERT_GT(free_room, 0u);
        ASSERT_TRUE(put(stream, sent, DL_TX_QUEUE_SIZE, static_cast<std::int32_t>(free_room), &room));
        EXPECT_EQ(static_cast<std::uint32_t>(room), free_room) << "the whole free room in one piece";
        // Everything arrives once, in order, and nothing of the unused windows.
        for (int i = 0; i < 100000 && got.size() < sent; ++i) {
            const Bytes part = c.peer_reads(sent - got.size());
            got.insert(got.end(), part.begin(), part.end());
            if (part.empty()) (void)dl_wait(A, 1);
        }
        ASSERT_EQ(got.size(), sent);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), stream.begin()));
        EXPECT_TRUE(c.peer_reads(1).empty());
        c.close();
    }
}

TEST(Reserve, AWindowIsClosedByItsCommitAWriteOrAPurge) {
    for (const ReserveCase& c : kCases) {
        SCOPED_TRACE(c.why);
        c.open();
        void* window = nullptr;
        std::int32_t room = 0;
        EXPECT_EQ(dl_commit(A, 0), DL_EINVAL) << "no window open";
        ASSERT_EQ(dl_reserve(A, 10, &window, &room), DL_OK);
        EXPECT_EQ(room, 10);
        EXPECT_EQ(dl_commit(A, 11), DL_EINVAL) << "more than the window";
        ASSERT_EQ(dl_reserve(A, 10, &window, &room), DL_OK);
        std::memcpy(window, "0123456789", 10);
        ASSERT_EQ(dl_commit(A, 10), DL_OK);
        EXPECT_EQ(dl_commit(A, 1), DL_EINVAL) << "a second commit of the same window";
        ASSERT_EQ(dl_reserve(A, 10, &window, &room), DL_OK);
        ASSERT_EQ(dl_write(A, 2, "ab"), DL_OK);
        EXPECT_EQ(dl_commit(A, 1), DL_EINVAL) << "after a write";
        ASSERT_EQ(dl_reserve(A, 10, &window, &room), DL_OK);
        ASSERT_EQ(dl_purge(A, 1), DL_OK);
        EXPECT_EQ(dl_commit(A, 1), DL_EINVAL) << "after a purge of the transmit side";
        EXPECT_EQ(dl_reserve(A, -1, &window, &room), DL_EINVAL);
        EXPECT_EQ(window, nullptr);
        EXPECT_EQ(room, 0);
        EXPECT_EQ(dl_reserve(A, 1, nullptr, &room), DL_EINVAL);
        EXPECT_EQ(dl_reserve(A, 1, &window, nullptr), DL_EINVAL);
        EXPECT_EQ(dl_commit(A, -1), DL_EINVAL);
        const Bytes got = c.peer_reads(100);
        EXPECT_EQ(std::string(got.begin(), got.end()), "0123456789ab");
        c.close();
    }
    EXPECT_EQ(dl_reserve(A, 1, nullptr, nullptr), DL_ENOPORT);
    EXPECT_EQ(dl_commit(A, 0), DL_ENOPORT);
}

}  // namespace
