// The cable's queues, its records shared with the transfer library, and its
// two ends on two threads: what every host's build carries.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "datalink/link_ends.h"
#include "datalink/test_port.h"
#include "zedive32.h"

namespace {

using namespace dltest;
using Clock = std::chrono::steady_clock;

// Tests one pair of port numbers in three ways: A's transmit queue filled to its limit on the
// manual clock, the record behind a port from open to close, and a transfer both ways at once on
// the real clock. Each test closes what it opened, since the next one opens the same numbers and a
// number still in use is refused.
constexpr std::int32_t A = 840;
constexpr std::int32_t B = 841;

// Each end on its own thread, writing what its queue takes, reading what is
// waiting and waiting when neither is possible.
void run_end(std::int32_t port, const Bytes& out, std::size_t expect, Bytes& in,
             std::atomic<bool>& failed) {
    std::size_t sent = 0;
    const auto start = Clock::now();
    // Ends when this side has queued all its output and received all it expects. The failed flag
    // is shared by both threads, so an error at one end also stops the other.
    while ((sent < out.size() || in.size() < expect) && !failed) {
        if (seconds_since(start) > 30) {
            failed = true;
            break;
        }
        LinkStatus s{};
        if (dl_status(port, &s) != DL_OK) {
            failed = true;
            break;
        }
        bool moved = false;
        // Only this thread writes to the port, so the room can grow after the status call but not
        // shrink, and a write of this size should fit.
        const std::size_t room = DL_TX_QUEUE_SIZE - s.words[DL_STATUS_TX_WAITING];
        // The cap of 777 makes reads and writes alternate: 300000 bytes need at least 387 writes.
        // It gives 0 when the queue is full or everything is sent.
        const std::size_t n = std::min<std::size_t>({room, out.size() - sent, 777});
        if (n > 0) {
            if (dl_write(port, static_cast<std::int32_t>(n), out.data() + sent) != DL_OK) failed = true;
            sent += n;
            moved = true;
        }
        const std::uint32_t waiting = s.words[DL_STATUS_RX_WAITING];
        if (waiting > 0) {
            const std::size_t old = in.size();
            in.resize(old + waiting);
            if (dl_read(port, static_cast<std::int32_t>(waiting), in.data() + old) != DL_OK) failed = true;
            moved = true;
        }
        if (!moved) (void)dl_wait(port, 2);
    }
}

TEST(Cable, TransmitQueueTakesAllOrNothing) {
    dl_clock_manual(1);
    ASSERT_EQ(dl_open_null_modem(A, B, nullptr), DL_OK);
    // Fill the far end until the cable pushes back into A's queue.
    const Bytes chunk = pattern(4096, 5);
    // Nothing reads at B, so its input fills up and bytes start to stay behind in A's queue. Each
    // pass starts with that queue empty.
    while (status_of(A).words[DL_STATUS_TX_WAITING] == 0) {
        ASSERT_EQ(dl_write(A, 4096, chunk.data()), DL_OK);
    }
    const std::uint32_t waiting = status_of(A).words[DL_STATUS_TX_WAITING];
    const std::int32_t room = DL_TX_QUEUE_SIZE - static_cast<std::int32_t>(waiting);
    // At least one byte is waiting, so room + 1 is no more than the queue's full size; the refusal
    // comes from what is already queued.
    EXPECT_EQ(dl_write(A, room + 1, chunk.data()), DL_EQUEUEFULL);
    EXPECT_EQ(status_of(A).words[DL_STATUS_TX_WAITING], waiting) << "a refused write queues nothing";
    EXPECT_EQ(dl_write(A, room, chunk.data()), DL_OK);
    EXPECT_EQ(status_of(A).words[DL_STATUS_TX_WAITING], static_cast<std::uint32_t>(DL_TX_QUEUE_SIZE));
    EXPECT_EQ(dl_purge(A, 1), DL_OK);
    EXPECT_EQ(status_of(A).words[DL_STATUS_TX_WAITING], 0u);
    EXPECT_GT(status_of(B).words[DL_STATUS_RX_WAITING], 0u) << "purging A's queue leaves B's input";
    // A's queue was purged first, so no bytes held back there can flow into the space this frees
    // at B.
    EXPECT_EQ(dl_purge(B, 0), DL_OK);
    EXPECT_EQ(status_of(B).words[DL_STATUS_RX_WAITING], 0u);
    EXPECT_EQ(dl_close(A), DL_OK);
    EXPECT_EQ(dl_close(B), DL_OK);
    dl_clock_manual(0);
}

TEST(Cable, SharedStateRecordsAreThePorts) {
    for (const auto& open_one : std::vector<std::function<std::int32_t()>>{
             [] { return dl_open_null_modem(A, B, nullptr); },
             [] { return zedive::test::open_script_port(A); }}) {
        ASSERT_EQ(open_one(), DL_OK);
        PortRecord* record = dl_services(A)->find_port(A);
        ASSERT_NE(record, nullptr);
        ASSERT_NE(record->state, nullptr);
        // The second pass reopens number A after the first wrote 77 to dialog, so this also shows
        // that a new port starts with cleared state.
        EXPECT_EQ(record->state->flags, 0u);
        EXPECT_EQ(record->state->dialog, 0u);
        record->state->dialog = 77;
        EXPECT_EQ(dl_services(0)->find_port(A)->state->dialog, 77u) << "kept with the port";
        // In the scripted pass B is not open and the lookup gives null, which differs from record
        // as well.
        EXPECT_NE(dl_services(0)->find_port(B), record);
        (void)dl_close(A);
        (void)dl_close(B);
        EXPECT_EQ(dl_services(0)->find_port(A), nullptr);
    }
}

TEST(Cable, TwoThreadsOneEachEndOfACable) {
    // The two directions differ in length and seed, so streams that were swapped could not compare
    // equal.
    const Bytes to_b = pattern(300000, 21);
    const Bytes to_a = pattern(200000, 22);
    // The cast gives both list elements one type, which the braced list needs. At 4000000 bytes a
    // second the paced line needs at least 75 ms for 300000 bytes.
    for (const char* line : {static_cast<const char*>(nullptr), "rate=4000000,latency=2"}) {
        SCOPED_TRACE(line == nullptr ? "perfect cable" : line);
        ASSERT_EQ(dl_open_null_modem(A, B, line), DL_OK);
        Bytes got_a;
        Bytes got_b;
        std::atomic<bool> failed{false};
        std::thread a([&] { run_end(A, to_b, to_a.size(), got_a, failed); });
        std::thread b([&] { run_end(B, to_a, to_b.size(), got_b, failed); });
        a.join();
        b.join();
        // Both threads have been joined, so the buffers they filled can be read here without a
        // lock.
        EXPECT_FALSE(failed);
        EXPECT_EQ(got_b, to_b);
        EXPECT_EQ(got_a, to_a);
        EXPECT_EQ(dl_close(A), DL_OK);
        EXPECT_EQ(dl_close(B), DL_OK);
    }
}

}  // namespace
