// Bad arguments: each is a documented code, and nothing changes. The host's
// own ways of opening ports add their cases (bad_input_host.cpp).
#include "datalink/bad_input.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "datalink/link_ends.h"
#include "datalink/test_port.h"
#include "zedive32.h"

namespace {

using namespace dltest;

// Runs a table of wrong calls against a live cable and checks, after each, the returned code and
// that queues, ports and handles stay as they were. The rows depend on the state the test sets up
// first: a read of 6 bytes underruns because exactly 5 wait at A. Rows from host_bad_cases go
// through the same loop as those written here. A separate test covers line counts on a port that
// is open but is not a cable.
constexpr std::int32_t A = BAD_A;  // open: a cable end with "hello" waiting
constexpr std::int32_t B = BAD_B;  // its other end
constexpr std::int32_t FREE = BAD_FREE;  // never opened
constexpr std::int32_t UNKNOWN = BAD_UNKNOWN;

// The calls' targets sit at namespace scope so that the lambdas in the table can name them without
// a capture.
std::uint8_t buffer[8];
LinkStatus status_record;
DlLineCounts counts_record;
const std::uint8_t* peeked;
std::int32_t peeked_count;

// Each row holds its call as a lambda, so nothing runs until the test has opened A and B. The rows
// run twice in one process, so each must leave the state that the others count on.
const BadCase kCases[] = {
    {"status of an unknown port", [] { return dl_status(UNKNOWN, &status_record); }, DL_ENOPORT},
    {"read of an unknown port", [] { return dl_read(UNKNOWN, 1, buffer); }, DL_ENOPORT},
    {"write to an unknown port", [] { return dl_write(UNKNOWN, 1, buffer); }, DL_ENOPORT},
    {"purge of an unknown port", [] { return dl_purge(UNKNOWN, 2); }, DL_ENOPORT},
    {"wait on an unknown port", [] { return dl_wait(UNKNOWN, 1); }, DL_ENOPORT},
    {"close of an unknown port", [] { return dl_close(UNKNOWN); }, DL_ENOPORT},
    {"close of a negative port", [] { return dl_close(-1); }, DL_ENOPORT},
    {"line counts of an unknown port", [] { return dl_line_counts(UNKNOWN, &counts_record); }, DL_ENOPORT},
    {"negative read count", [] { return dl_read(A, -1, buffer); }, DL_EINVAL},
    {"negative write count", [] { return dl_write(A, -5, buffer); }, DL_EINVAL},
    {"read into a null buffer", [] { return dl_read(A, 1, nullptr); }, DL_EINVAL},
    {"write from a null buffer", [] { return dl_write(A, 1, nullptr); }, DL_EINVAL},
    {"status into a null record", [] { return dl_status(A, nullptr); }, DL_EINVAL},
    {"line counts into a null record", [] { return dl_line_counts(A, nullptr); }, DL_EINVAL},
    {"purge of neither queue", [] { return dl_purge(A, 3); }, DL_EINVAL},
    {"purge of a negative queue", [] { return dl_purge(A, -1); }, DL_EINVAL},
    {"negative wait", [] { return dl_wait(A, -1); }, DL_EINVAL},
    {"read of more than is waiting", [] { return dl_read(A, 6, buffer); }, DL_EUNDERRUN},
    {"peek of an unknown port", [] { return dl_peek(UNKNOWN, &peeked, &peeked_count); }, DL_ENOPORT},
    {"peek with nowhere for the bytes", [] { return dl_peek(A, nullptr, &peeked_count); }, DL_EINVAL},
    {"peek with nowhere for the count", [] { return dl_peek(A, &peeked, nullptr); }, DL_EINVAL},
    {"consume on an unknown port", [] { return dl_consume(UNKNOWN, 1); }, DL_ENOPORT},
    {"negative consume", [] { return dl_consume(A, -1); }, DL_EINVAL},
    {"consume of more than is waiting", [] { return dl_consume(A, 6); }, DL_EUNDERRUN},
    {"write of more than the queue holds",
     [] {
         // One byte more than the whole queue, so the refusal does not depend on how much is
         // already waiting. A write taken in part would show as more than 100 bytes at B.
         static std::uint8_t big[DL_TX_QUEUE_SIZE + 1];
         return dl_write(A, DL_TX_QUEUE_SIZE + 1, big);
     },
     DL_EQUEUEFULL},
    {"second open of a cable end's number", [] { return dl_open_null_modem(A, FREE, nullptr); }, DL_EINUSE},
    {"second open as a scripted port", [] { return zedive::test::open_script_port(A); }, DL_EINUSE},
    {"a cable from a port to itself", [] { return dl_open_null_modem(FREE, FREE, nullptr); }, DL_EINVAL},
    {"a negative port number", [] { return dl_open_null_modem(-2, FREE, nullptr); }, DL_EINVAL},
    {"line model: a word for a number", [] { return dl_open_null_modem(FREE, UNKNOWN, "rate=fast"); }, DL_ESETTINGS},
    {"line model: a bit error rate above 1", [] { return dl_open_null_modem(FREE, UNKNOWN, "ber=2"); }, DL_ESETTINGS},
    {"line model: a negative drop rate", [] { return dl_open_null_modem(FREE, UNKNOWN, "drop=-0.1"); }, DL_ESETTINGS},
    {"line model: an unknown key", [] { return dl_open_null_modem(FREE, UNKNOWN, "speed=9600"); }, DL_ESETTINGS},
    {"line model: a trailing comma", [] { return dl_open_null_modem(FREE, UNKNOWN, "rate=11520,"); }, DL_ESETTINGS},
    {"line model: a key without a value", [] { return dl_open_null_modem(FREE, UNKNOWN, "ber"); }, DL_ESETTINGS},
    {"line model: a negative seed", [] { return dl_open_null_modem(FREE, UNKNOWN, "seed=-1"); }, DL_ESETTINGS},
    {"line model: an infinite latency", [] { return dl_open_null_modem(FREE, UNKNOWN, "latency=1e400"); }, DL_ESETTINGS},
    {"line model: not a number at all", [] { return dl_open_null_modem(FREE, UNKNOWN, "ber=nan"); }, DL_ESETTINGS},
    {"line model: a queue past 2^30", [] { return dl_open_null_modem(FREE, UNKNOWN, "queue=1073741825"); }, DL_ESETTINGS},
    {"line model: a queue in parts of a byte", [] { return dl_open_null_modem(FREE, UNKNOWN, "queue=1.5"); }, DL_ESETTINGS},
};

// The queue lengths are checked after every row rather than once at the end, so a call that takes
// or adds a byte is reported under its own description.
TEST(BadInput, EachIsItsCodeAndChangesNothing) {
    dl_clock_manual(1);
    ASSERT_EQ(dl_open_null_modem(A, B, nullptr), DL_OK);
    // Written at B, these bytes wait at A, the port that the read, peek and consume rows use.
    ASSERT_EQ(dl_write(B, 5, "hello"), DL_OK);
    const Bytes queued(100, 0x5A);
    // Gives B a known count too: a bad write on A that let bytes through would raise it above 100.
    ASSERT_EQ(dl_write(A, 100, queued.data()), DL_OK);
    std::vector<BadCase> cases(std::begin(kCases), std::end(kCases));
    // The host's rows are moved out of the temporary vector, which the range-for keeps alive until
    // the loop ends; kCases is const, so its rows were copied.
    for (BadCase& c : host_bad_cases()) cases.push_back(std::move(c));
    // Two rounds: the first lets the runtime make what it keeps for later
    // (winpthreads and GoogleTest make handles at their first use); a
    // descriptor or handle a failed call leaves open shows in the second.
    int handles_before = 0;
    for (int round = 0; round < 2; ++round) {
        for (const BadCase& c : cases) {
            SCOPED_TRACE(c.why);
            EXPECT_EQ(c.call(), c.code);
            const LinkStatus a = status_of(A);
            const LinkStatus b = status_of(B);
            EXPECT_EQ(a.words[DL_STATUS_RX_WAITING], 5u);
            EXPECT_EQ(b.words[DL_STATUS_RX_WAITING], 100u);
            // The line-model rows name FREE and UNKNOWN as their two ends, so a settings string
            // wrongly accepted, or a cable left half open, shows up in one of these lookups.
            EXPECT_EQ(dl_services(0)->find_port(FREE), nullptr) << "no port was opened";
            EXPECT_EQ(dl_services(0)->find_port(UNKNOWN), nullptr);
            if (round == 1) {
                // Compared after each row of the second round, so a leak is tied to the call that
                // caused it.
                EXPECT_EQ(open_handles(), handles_before) << "no descriptor or handle was left open";
            }
        }
        // Taken once all rows have run, so that what the first round made is already part of the
        // count.
        handles_before = open_handles();
    }
    // The lengths above say nothing of content; reading the five bytes back shows that no refused
    // read or consume disturbed them.
    std::uint8_t got[5];
    ASSERT_EQ(dl_read(A, 5, got), DL_OK);
    EXPECT_EQ(std::memcmp(got, "hello", 5), 0);
    EXPECT_EQ(dl_line_counts(B, &counts_record), DL_OK);
    // The count covers both directions although it is asked of B alone: 5 bytes from B and 100
    // from A make 105.
    EXPECT_EQ(counts_record.bytes_carried, 105u);
    EXPECT_EQ(dl_close(A), DL_OK);
    EXPECT_EQ(dl_close(B), DL_OK);
    EXPECT_EQ(dl_close(A), DL_ENOPORT) << "a second close";
    dl_clock_manual(0);
}

// The port is open and the record pointer is valid, so DL_EINVAL here comes from the kind of port;
// a number that is not open gives DL_ENOPORT. FREE is closed again because the other test expects
// to find no such port.
TEST(BadInput, ScriptedPortsHaveNoLineCounts) {
    ASSERT_EQ(zedive::test::open_script_port(FREE), DL_OK);
    EXPECT_EQ(dl_line_counts(FREE, &counts_record), DL_EINVAL);
    EXPECT_EQ(dl_close(FREE), DL_OK);
}

}  // namespace
