// The byte layer against a scripted port whose room and waiting bytes the
// test sets, and its cancel sequence on a real null-modem cable.
#include "link/byte_layer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "datalink/test_port.h"
#include "link/port.h"
#include "rurida32.h"
#include "zedive32.h"

namespace {

using namespace rurida::link;
namespace script = zedive::test;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t PORT = 700;
constexpr std::uint8_t CAN = 0x18;

Bytes sequence(std::size_t n, std::uint8_t first = 0) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

Bytes to_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

class ByteLayer : public ::testing::Test {
protected:
    void SetUp() override {
        dl_clock_manual(1);
        ASSERT_EQ(script::open_script_port(PORT), DL_OK);
        b_.port = PORT;
        start_timer(b_, RX_TIMER, 10);
        start_timer(b_, TX_TIMER, 10);
    }
    void TearDown() override {
        EXPECT_LE(b_.tx_count, b_.tx_limit);
        EXPECT_LE(b_.tx_limit, BATCH_SIZE);
        EXPECT_LE(b_.rx_index, b_.rx_count);
        EXPECT_LE(b_.rx_count, BATCH_SIZE);
        dl_close(PORT);
        dl_clock_manual(0);
    }
    // Runs a timer out: one tick short it still runs, at its length it stops.
    void expire(int slot) {
        dl_clock_advance(9);
        ASSERT_TRUE(timer_running(b_, slot));
        dl_clock_advance(1);
        ASSERT_FALSE(timer_running(b_, slot));
    }
    // Gets until the layer says "later" or fails; the bytes delivered.
    Bytes drain(int& result) {
        Bytes got;
        std::uint8_t byte = 0;
        while ((result = xfer_get_byte(b_, byte)) == BYTE_DONE) got.push_back(byte);
        return got;
    }

    XferControlBlock b_{};
};

struct PutCase {
    const char* why;
    std::uint32_t room;
    int accepted;         // puts that return 0 before the refused one
    std::size_t written;  // bytes the refused put writes
};
const PutCase kPutCases[] = {
    {"room 200: 50 are batched, the 51st writes them and is refused", 200, 50, 50},
    {"room 50: exactly one batch", 50, 50, 50},
    {"room 3: the batch holds 3, the 4th put writes them", 3, 3, 3},
    {"room 1: a one-byte batch", 1, 1, 1},
};

TEST_F(ByteLayer, PutBatchesByTheRoomAtOpening) {
    for (const PutCase& c : kPutCases) {
        SCOPED_TRACE(c.why);
        b_ = XferControlBlock{};
        b_.port = PORT;
        script::set_room(PORT, c.room);
        (void)script::take_written(PORT);
        script::reset_counts(PORT);
        const Bytes data = sequence(static_cast<std::size_t>(c.accepted) + 1, 0x40);
        for (int i = 0; i < c.accepted; ++i) ASSERT_EQ(xfer_put_byte(b_, data[i]), BYTE_DONE) << i;
        EXPECT_TRUE(script::take_written(PORT).empty()) << "nothing goes out before the batch is full";
        EXPECT_EQ(xfer_put_byte(b_, data.back()), BYTE_LATER);
        EXPECT_EQ(script::take_written(PORT), Bytes(data.begin(), data.end() - 1));
        EXPECT_EQ(b_.tx_count, 0u);
        EXPECT_EQ(b_.tx_limit, 0u);
        EXPECT_EQ(b_.link_error, DL_OK);
        const script::CallCounts calls = script::counts(PORT);
        EXPECT_EQ(calls.statuses, 1);
        EXPECT_EQ(calls.writes, 1);
        // Offered again, the refused byte opens a new batch.
        script::set_room(PORT, c.room);
        EXPECT_EQ(xfer_put_byte(b_, data.back()), BYTE_DONE);
        EXPECT_EQ(b_.tx_count, 1u);
        EXPECT_EQ(b_.tx_buf[0], data.back());
    }
}

TEST_F(ByteLayer, PutWithNoRoomWaitsForTheTransmitTimer) {
    script::set_room(PORT, 0);
    EXPECT_EQ(xfer_put_byte(b_, 'x'), BYTE_LATER);
    dl_clock_advance(9);
    EXPECT_EQ(xfer_put_byte(b_, 'x'), BYTE_LATER) << "one tick before expiry";
    dl_clock_advance(1);
    EXPECT_EQ(xfer_put_byte(b_, 'x'), BYTE_FAILED) << "at expiry";
    EXPECT_EQ(b_.link_error, DL_OK) << "a timer ran out, no data-link call failed";
    EXPECT_EQ(b_.tx_limit, 0u);
    EXPECT_TRUE(script::take_written(PORT).empty());
}

TEST_F(ByteLayer, PutFailuresKeepTheBatchForARetry) {
    // A failed status opens no batch.
    script::fail_next(PORT, script::Call::STATUS, DL_EDEVICE);
    EXPECT_EQ(xfer_put_byte(b_, 1), BYTE_FAILED);
    EXPECT_EQ(b_.link_error, DL_EDEVICE);
    EXPECT_EQ(b_.tx_limit, 0u);
    EXPECT_EQ(b_.tx_count, 0u);

    script::set_room(PORT, 2);
    ASSERT_EQ(xfer_put_byte(b_, 1), BYTE_DONE);
    ASSERT_EQ(xfer_put_byte(b_, 2), BYTE_DONE);
    // A failed write of the full batch leaves it as it was.
    script::fail_next(PORT, script::Call::WRITE, DL_EHUNGUP);
    EXPECT_EQ(xfer_put_byte(b_, 3), BYTE_FAILED);
    EXPECT_EQ(b_.link_error, DL_EHUNGUP);
    EXPECT_EQ(b_.tx_count, 2u);
    EXPECT_EQ(b_.tx_limit, 2u);
    EXPECT_TRUE(script::take_written(PORT).empty());
    // The retry writes the same two bytes and clears the error.
    EXPECT_EQ(xfer_put_byte(b_, 3), BYTE_LATER);
    EXPECT_EQ(b_.link_error, DL_OK);
    EXPECT_EQ(script::take_written(PORT), (Bytes{1, 2}));
}

TEST_F(ByteLayer, GetRefillsInBatchesOfFiftyAndEndsTheStepOnEachRefill) {
    const Bytes input = sequence(120);
    script::feed(PORT, input);
    // Results of successive gets as runs: "1 0x50" is one refill then 50 bytes.
    std::string runs;
    Bytes got;
    std::vector<std::size_t> batch_sizes;
    int last = 99;
    int run = 0;
    for (int i = 0; i < 124; ++i) {
        std::uint8_t byte = 0;
        const int result = xfer_get_byte(b_, byte);
        if (result == BYTE_DONE) got.push_back(byte);
        if (result == BYTE_LATER && b_.rx_count != 0 && b_.rx_index == 0) {
            batch_sizes.push_back(b_.rx_count);
        }
        if (result != last && run != 0) {
            runs += std::to_string(last) + "x" + std::to_string(run) + " ";
            run = 0;
        }
        last = result;
        ++run;
    }
    runs += std::to_string(last) + "x" + std::to_string(run);
    EXPECT_EQ(runs, "1x1 0x50 1x1 0x50 1x1 0x20 1x1") << "the last get finds nothing waiting";
    EXPECT_EQ(batch_sizes, (std::vector<std::size_t>{50, 50, 20}));
    EXPECT_EQ(got, input);
    // Every refill attempt makes the zero-length read before its status query.
    const script::CallCounts calls = script::counts(PORT);
    EXPECT_EQ(calls.reads, 3);
    EXPECT_EQ(calls.zero_reads, 4);
    EXPECT_EQ(calls.statuses, 4);
    EXPECT_EQ(calls.writes, 0);
}

TEST_F(ByteLayer, GetWithNothingWaitingWaitsForTheReceiveTimer) {
    std::uint8_t byte = 0x55;
    EXPECT_EQ(xfer_get_byte(b_, byte), BYTE_LATER);
    dl_clock_advance(9);
    EXPECT_EQ(xfer_get_byte(b_, byte), BYTE_LATER) << "one tick before expiry";
    dl_clock_advance(1);
    EXPECT_EQ(xfer_get_byte(b_, byte), BYTE_FAILED) << "at expiry";
    EXPECT_EQ(b_.link_error, DL_OK);
    EXPECT_EQ(byte, 0x55) << "no byte was delivered";
}

TEST_F(ByteLayer, GetFailuresLeaveTheBatchCounters) {
    script::feed(PORT, sequence(10));
    std::uint8_t byte = 0;
    script::fail_next(PORT, script::Call::STATUS, DL_EHUNGUP);
    EXPECT_EQ(xfer_get_byte(b_, byte), BYTE_FAILED);
    EXPECT_EQ(b_.link_error, DL_EHUNGUP);
    script::fail_next(PORT, script::Call::READ, DL_EDEVICE);
    EXPECT_EQ(xfer_get_byte(b_, byte), BYTE_FAILED);
    EXPECT_EQ(b_.link_error, DL_EDEVICE);
    EXPECT_EQ(b_.rx_count, 0u);
    EXPECT_EQ(b_.rx_index, 0u);
    EXPECT_EQ(script::input_left(PORT), 10u);
    // Nothing was lost: the next attempt reads all ten.
    EXPECT_EQ(xfer_get_byte(b_, byte), BYTE_LATER);
    EXPECT_EQ(b_.link_error, DL_OK);
    int result = 0;
    EXPECT_EQ(drain(result), sequence(10));
}

TEST_F(ByteLayer, GetWritesPendingOutputFirst) {
    struct Case {
        const char* why;
        bool input_held;
    };
    const Case cases[] = {{"nothing received yet", false}, {"received bytes already held", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        b_ = XferControlBlock{};
        b_.port = PORT;
        start_timer(b_, RX_TIMER, 10);
        script::feed(PORT, Bytes{0x61, 0x62});
        std::uint8_t byte = 0;
        if (c.input_held) {
            ASSERT_EQ(xfer_get_byte(b_, byte), BYTE_LATER);
        }
        for (std::uint8_t v : {1, 2, 3}) ASSERT_EQ(xfer_put_byte(b_, v), BYTE_DONE);
        ASSERT_TRUE(script::take_written(PORT).empty());
        const int result = xfer_get_byte(b_, byte);
        EXPECT_EQ(script::take_written(PORT), (Bytes{1, 2, 3}));
        EXPECT_EQ(b_.tx_count, 0u);
        EXPECT_EQ(b_.tx_limit, 0u);
        if (c.input_held) {
            EXPECT_EQ(result, BYTE_DONE);
            EXPECT_EQ(byte, 0x61);
        } else {
            EXPECT_EQ(result, BYTE_LATER);
        }
        (void)xfer_purge(b_, PURGE_BOTH);
    }
}

TEST_F(ByteLayer, SendNowWritesTheQueuedBytesThenTheByteAlone) {
    for (std::uint8_t v = 1; v <= 7; ++v) ASSERT_EQ(xfer_put_byte(b_, v), BYTE_DONE);
    script::reset_counts(PORT);
    EXPECT_EQ(xfer_send_now(b_, 0x06), BYTE_DONE);
    EXPECT_EQ(script::take_written(PORT), (Bytes{1, 2, 3, 4, 5, 6, 7, 0x06}));
    const script::CallCounts calls = script::counts(PORT);
    EXPECT_EQ(calls.writes, 2) << "the seven, then the byte alone";
    EXPECT_EQ(calls.statuses, 1);
    EXPECT_EQ(b_.tx_limit, 0u);
    EXPECT_EQ(b_.tx_count, 0u);
}

TEST_F(ByteLayer, SendNowFailsAtOnceWithoutRoom) {
    script::set_room(PORT, 0);
    EXPECT_TRUE(timer_running(b_, TX_TIMER));
    EXPECT_EQ(xfer_send_now(b_, 0x06), BYTE_FAILED) << "whatever the transmit timer";
    EXPECT_TRUE(script::take_written(PORT).empty());
    // The pending batch that cannot be written fails it too.
    script::set_room(PORT, 5);
    ASSERT_EQ(xfer_put_byte(b_, 1), BYTE_DONE);
    script::fail_next(PORT, script::Call::WRITE, DL_EQUEUEFULL);
    EXPECT_EQ(xfer_send_now(b_, 0x06), BYTE_FAILED);
    EXPECT_EQ(b_.link_error, DL_EQUEUEFULL);
    EXPECT_EQ(b_.tx_count, 1u) << "the queued byte is kept";
}

TEST_F(ByteLayer, PurgeSides) {
    struct Case {
        const char* why;
        int which;
        bool rx_kept;
        bool tx_kept;
    };
    const Case cases[] = {
        {"receive side only", PURGE_RX, false, true},
        {"transmit side keeps the received bytes held", PURGE_TX, true, false},
        {"both", PURGE_BOTH, false, false},
        {"another value changes no counter", 7, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        b_ = XferControlBlock{};
        b_.port = PORT;
        start_timer(b_, RX_TIMER, 10);
        script::feed(PORT, sequence(4));
        std::uint8_t byte = 0;
        ASSERT_EQ(xfer_get_byte(b_, byte), BYTE_LATER);
        ASSERT_EQ(xfer_get_byte(b_, byte), BYTE_DONE);
        ASSERT_EQ(xfer_put_byte(b_, 9), BYTE_DONE);
        (void)xfer_purge(b_, c.which);
        EXPECT_EQ(b_.rx_count == 4 && b_.rx_index == 1, c.rx_kept);
        EXPECT_EQ(b_.rx_count == 0 && b_.rx_index == 0, !c.rx_kept);
        EXPECT_EQ(b_.tx_count == 1 && b_.tx_limit != 0, c.tx_kept);
        EXPECT_EQ(b_.tx_count == 0 && b_.tx_limit == 0, !c.tx_kept);
        (void)xfer_purge(b_, PURGE_BOTH);
        (void)script::take_written(PORT);
    }
}

// The receive purge that keeps a last request: whatever is waiting, in the
// held batch or in the port (more than a batch of it too), goes, except its
// very last byte when the test accepts it; a port that fails is purged.
TEST_F(ByteLayer, PurgeKeepingTheLastRequest) {
    struct Case {
        const char* why;
        std::size_t held;    // bytes fed and read into the batch first (one handed out)
        Bytes in_port;       // bytes still in the port
        bool read_fails;
        int kept;            // the byte held afterwards, or -1
    };
    Bytes long_run = sequence(120, 1);
    long_run.back() = 'C';
    const Case cases[] = {
        {"120 bytes in the port, the last a request", 0, long_run, false, 'C'},
        {"the last waiting is no request: nothing kept", 0, to_bytes("Cx"), false, -1},
        {"only the held batch: its last byte counts", 4, {}, false, 3},
        {"held bytes and port bytes: the port's last counts", 4, to_bytes("C"), false, 'C'},
        {"a read that fails purges the port, nothing kept", 0, to_bytes("C"), true, -1},
        {"nothing at all", 0, {}, false, -1},
    };
    auto accept = [](std::uint8_t byte) { return byte == 'C' || byte == 3; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        b_ = XferControlBlock{};
        b_.port = PORT;
        start_timer(b_, RX_TIMER, 10);
        std::uint8_t byte = 0;
        if (c.held != 0) {
            script::feed(PORT, sequence(c.held));
            ASSERT_EQ(xfer_get_byte(b_, byte), BYTE_LATER);
            ASSERT_EQ(xfer_get_byte(b_, byte), BYTE_DONE);
        }
        script::feed(PORT, c.in_port);
        if (c.read_fails) script::fail_next(PORT, script::Call::READ, DL_EDEVICE);
        xfer_purge_rx_keeping_last(b_, accept);
        EXPECT_EQ(script::input_left(PORT), 0u);
        if (c.kept < 0) {
            EXPECT_EQ(b_.rx_count, 0u);
            EXPECT_EQ(xfer_get_byte(b_, byte), BYTE_LATER) << "nothing to hand out";
        } else {
            ASSERT_EQ(xfer_get_byte(b_, byte), BYTE_DONE);
            EXPECT_EQ(byte, c.kept);
            EXPECT_EQ(xfer_get_byte(b_, byte), BYTE_LATER) << "only the one byte";
        }
    }
}

TEST_F(ByteLayer, CancelDropsBothBatchesBeforeTenCans) {
    script::feed(PORT, sequence(30));
    std::uint8_t byte = 0;
    ASSERT_EQ(xfer_get_byte(b_, byte), BYTE_LATER);
    script::feed(PORT, sequence(5));  // still in the port's receive queue
    for (std::uint8_t v : {1, 2, 3}) ASSERT_EQ(xfer_put_byte(b_, v), BYTE_DONE);
    b_.link_error = 1234;
    script::reset_counts(PORT);
    (void)xfer_cancel(b_);
    EXPECT_EQ(script::take_written(PORT), Bytes(10, CAN)) << "the queued 1, 2, 3 are dropped";
    EXPECT_EQ(script::counts(PORT).writes, 1);
    EXPECT_EQ(script::counts(PORT).purges, 1);
    EXPECT_EQ(script::input_left(PORT), 0u);
    EXPECT_EQ(b_.rx_count, 0u);
    EXPECT_EQ(b_.tx_count, 0u);
    EXPECT_EQ(b_.tx_limit, 0u);
    EXPECT_EQ(b_.link_error, 1234) << "the cancel sequence leaves link_error alone";
}

TEST_F(ByteLayer, ResetBatchesTouchesNoPort) {
    script::feed(PORT, sequence(3));
    std::uint8_t byte = 0;
    ASSERT_EQ(xfer_get_byte(b_, byte), BYTE_LATER);
    ASSERT_EQ(xfer_put_byte(b_, 1), BYTE_DONE);
    script::reset_counts(PORT);
    reset_batches(b_);
    EXPECT_EQ(b_.tx_limit + b_.tx_count + b_.rx_count + b_.rx_index, 0u);
    const script::CallCounts calls = script::counts(PORT);
    EXPECT_EQ(calls.purges + calls.writes + calls.reads + calls.statuses + calls.zero_reads, 0);
}

TEST(PortLookup, FindsTheSharedStateOfOpenPortsOnly) {
    ASSERT_EQ(script::open_script_port(PORT), DL_OK);
    PortState* state = port_state(PORT);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(find_port(PORT)->state, state);
    state->flags |= DL_PORT_ABORT;
    EXPECT_EQ(port_state(PORT)->flags & DL_PORT_ABORT, DL_PORT_ABORT) << "the same record each time";
    EXPECT_EQ(dl_close(PORT), DL_OK);
    EXPECT_EQ(find_port(PORT), nullptr);
    EXPECT_EQ(port_state(PORT), nullptr);
    EXPECT_EQ(port_state(-1), nullptr);
}

// On a real cable: what the canceller held or had not yet sent is gone, and
// the ten CAN bytes follow what had already crossed.
TEST(ByteLayerCable, CancelPurgesBothQueuesThenSendsTenCans) {
    constexpr std::int32_t A = 710;
    constexpr std::int32_t B = 711;
    dl_clock_manual(1);
    ASSERT_EQ(dl_open_null_modem(A, B, nullptr), DL_OK);
    XferControlBlock a{};
    a.port = A;
    start_timer(a, RX_TIMER, 10);
    // Fill B's receive side until the cable holds the rest in A's queue.
    const Bytes chunk(4000, 0x41);
    std::size_t sent = 0;
    LinkStatus s{};
    for (;;) {
        ASSERT_EQ(dl_status(A, &s), DL_OK);
        if (s.words[DL_STATUS_TX_WAITING] != 0) break;
        ASSERT_EQ(dl_write(A, static_cast<std::int32_t>(chunk.size()), chunk.data()), DL_OK);
        sent += chunk.size();
        ASSERT_LT(sent, 1000000u) << "the cable never pushed back";
    }
    const std::uint32_t stuck = s.words[DL_STATUS_TX_WAITING];
    ASSERT_EQ(dl_write(B, 5, "hello"), DL_OK);
    std::uint8_t byte = 0;
    ASSERT_EQ(xfer_get_byte(a, byte), BYTE_LATER);
    ASSERT_EQ(xfer_get_byte(a, byte), BYTE_DONE);
    ASSERT_EQ(dl_write(B, 3, "xyz"), DL_OK);
    (void)xfer_cancel(a);
    ASSERT_EQ(dl_status(A, &s), DL_OK);
    EXPECT_EQ(s.words[DL_STATUS_RX_WAITING], 0u) << "\"xyz\" was purged";
    EXPECT_EQ(a.rx_count, 0u);
    Bytes received;
    for (;;) {
        ASSERT_EQ(dl_status(B, &s), DL_OK);
        const std::uint32_t n = s.words[DL_STATUS_RX_WAITING];
        if (n == 0) break;
        const std::size_t old = received.size();
        received.resize(old + n);
        ASSERT_EQ(dl_read(B, static_cast<std::int32_t>(n), received.data() + old), DL_OK);
    }
    ASSERT_EQ(received.size(), sent - stuck + 10);
    EXPECT_EQ(Bytes(received.begin(), received.end() - 10), Bytes(sent - stuck, 0x41));
    EXPECT_EQ(Bytes(received.end() - 10, received.end()), Bytes(10, CAN));
    EXPECT_EQ(dl_close(A), DL_OK);
    EXPECT_EQ(dl_close(B), DL_OK);
    dl_clock_manual(0);
}

// The streamed get goes on past a refill while bytes counted at the last
// query remain, and ends the step (1) only at the refill that needs a query.
TEST_F(ByteLayer, StreamedGetRefillsFromTheCountedBytesWithoutEndingTheStep) {
    const Bytes input = sequence(120, 0x10);
    script::feed(PORT, input);
    std::uint8_t byte = 0;
    ASSERT_EQ(xfer_get_streamed_byte(b_, byte), BYTE_LATER) << "the first refill still ends the step";
    script::reset_counts(PORT);
    Bytes got;
    int result = BYTE_DONE;
    while ((result = xfer_get_streamed_byte(b_, byte)) == BYTE_DONE) got.push_back(byte);
    EXPECT_EQ(got, input) << "all 120 in one step";
    EXPECT_EQ(result, BYTE_LATER);
    const script::CallCounts calls = script::counts(PORT);
    EXPECT_EQ(calls.reads, 2) << "50 and 20, counted at the first query";
    EXPECT_EQ(calls.statuses, 1) << "only the final refill asks again";

    // Bytes that arrive later wait for a query: one batch ends that step.
    script::feed(PORT, sequence(60, 0x80));
    EXPECT_EQ(xfer_get_streamed_byte(b_, byte), BYTE_LATER);
    EXPECT_EQ(b_.rx_count, 50u);
}

TEST_F(ByteLayer, StreamedGetForgetsTheCountWhenInputIsThrownAway) {
    script::feed(PORT, sequence(120));
    std::uint8_t byte = 0;
    ASSERT_EQ(xfer_get_streamed_byte(b_, byte), BYTE_LATER);
    (void)xfer_purge(b_, PURGE_RX);
    script::feed(PORT, sequence(3, 0xA0));
    script::reset_counts(PORT);
    // The 70 counted before the purge are gone: a query finds the 3.
    EXPECT_EQ(xfer_get_streamed_byte(b_, byte), BYTE_LATER);
    EXPECT_EQ(script::counts(PORT).statuses, 1);
    EXPECT_EQ(script::counts(PORT).reads, 1) << "no read of the forgotten count";
    EXPECT_EQ(b_.rx_count, 3u);
    EXPECT_EQ(xfer_get_streamed_byte(b_, byte), BYTE_DONE);
    EXPECT_EQ(byte, 0xA0);
}

// A run writes the open batch first, then everything it stored in one write.
TEST_F(ByteLayer, TransmitRunFollowsThePendingBatchInOneWrite) {
    ASSERT_EQ(xfer_put_byte(b_, 'a'), BYTE_DONE);
    ASSERT_EQ(xfer_put_byte(b_, 'b'), BYTE_DONE);
    script::set_room(PORT, 1000);
    script::reset_counts(PORT);
    TxRun run;
    ASSERT_EQ(run.open(b_), BYTE_DONE);
    EXPECT_EQ(b_.tx_count, 0u);
    EXPECT_EQ(b_.tx_limit, 0u);
    EXPECT_EQ(run.room(), 998u) << "the room left after the batch";
    const Bytes body = sequence(998, 0x20);
    std::memcpy(run.end(), body.data(), 997);
    run.stored(997);
    EXPECT_TRUE(run.put(body.back()));
    EXPECT_FALSE(run.put('z')) << "full";
    ASSERT_EQ(run.commit(b_), BYTE_DONE);
    EXPECT_EQ(script::counts(PORT).writes, 2);
    Bytes want = {'a', 'b'};
    want.insert(want.end(), body.begin(), body.end());
    EXPECT_EQ(script::take_written(PORT), want);

    // No room: later while the transmit timer runs, a failure once it ran out.
    script::set_room(PORT, 0);
    EXPECT_EQ(run.open(b_), BYTE_LATER);
    expire(TX_TIMER);
    EXPECT_EQ(run.open(b_), BYTE_FAILED);
    EXPECT_EQ(b_.link_error, DL_OK);
    // A failed write reports its code.
    script::set_room(PORT, 10);
    ASSERT_EQ(run.open(b_), BYTE_DONE);
    EXPECT_TRUE(run.put('q'));
    script::fail_next(PORT, script::Call::WRITE, DL_EHUNGUP);
    EXPECT_EQ(run.commit(b_), BYTE_FAILED);
    EXPECT_EQ(b_.link_error, DL_EHUNGUP);
}

}  // namespace
