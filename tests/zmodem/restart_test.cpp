// What a bit error costs the ZMODEM engines: the sender's window on a line
// whose port cannot tell what it still holds (a queue in front of the paced
// part, as a pty or a socket has), the subpacket length after a ZRPOS and its
// growth back, and the receiver asking once for a position while the stale
// data already under way arrive.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "support/pair.h"
#include "wire.h"

namespace rurida::test {
namespace {

using namespace zwire;

constexpr std::uint32_t OUR_ZRINIT = 0x27000000;

// The sender against the receiver on 11520 bytes/s with bit errors, the
// sender's bytes taken at once into a queue of `queue` bytes that a purge
// cannot empty. With a window of the data in flight by time, a ZRPOS finds
// little of ours ahead of the resent data; queued by the port's count (0
// here) it would find the whole queue.
struct LossCase {
    const char* why;
    const char* line;
    double most_bytes_per_error;  // line bytes beyond the clean transfer's, per flipped bit
};
// Streaming into the queue costs 3.6 to 4.1 KB per error on the 4 KiB cases
// and 2.8 KB on the last.
const LossCase kLoss[] = {
    {"4 KiB queue, seed 11", "rate=11520,ber=1e-5,queue=4096,seed=11", 2800},
    {"4 KiB queue, seed 12", "rate=11520,ber=1e-5,queue=4096,seed=12", 2800},
    {"4 KiB queue, seed 13", "rate=11520,ber=1e-5,queue=4096,seed=13", 2800},
    {"16 KiB queue, 3e-5", "rate=11520,ber=3e-5,queue=16384,seed=14", 2000},
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.why; }

class LineLost : public ::testing::TestWithParam<LossCase> {};

// Bytes both directions carried for a file over `line`, with the sender's
// window; the flipped bits through `flipped`.
std::uint64_t carried(const std::string& content, const char* line, std::uint64_t& flipped) {
    ScratchDir out("zcost-out");
    ScratchDir in("zcost-in");
    write_file(out.file("f.bin"), content);
    PairOptions o;
    o.send_name = out.file("f.bin");
    o.receive_name = in.path();
    o.line = line;
    Pair p(o);
    p.sender().send_window = 1 << 20;
    EXPECT_TRUE(p.run_to_end(20000000)) << line;
    EXPECT_EQ(p.sender_status(), XFER_COMPLETE) << line << ": " << describe(p.sender());
    EXPECT_EQ(p.receiver_status(), XFER_COMPLETE) << line << ": " << describe(p.receiver());
    EXPECT_TRUE(read_file(in.file("f.bin")) == content) << line;
    DlLineCounts counts{};
    (void)dl_line_counts(o.sender_port, &counts);
    flipped = counts.bits_flipped;
    return counts.bytes_carried;
}

TEST_P(LineLost, EachBitErrorCostsLittleLine) {
    const LossCase& c = GetParam();
    const std::string content = pattern_bytes(200000, 5);
    std::uint64_t none = 0;
    const std::uint64_t clean = carried(content, "rate=11520,queue=4096", none);
    std::uint64_t flipped = 0;
    const std::uint64_t noisy = carried(content, c.line, flipped);
    ASSERT_GT(flipped, 5u) << c.line << ": the seed must give errors to count";
    const double per_error = (static_cast<double>(noisy) - static_cast<double>(clean)) / static_cast<double>(flipped);
    std::printf("[ zmodem  ] %-45s clean %llu noisy %llu bytes, %llu bits flipped: %.0f bytes each\n", c.line,
                static_cast<unsigned long long>(clean), static_cast<unsigned long long>(noisy),
                static_cast<unsigned long long>(flipped), per_error);
    EXPECT_LE(per_error, c.most_bytes_per_error) << c.line;
}

INSTANTIATE_TEST_SUITE_P(Zmodem, LineLost, ::testing::ValuesIn(kLoss));

}  // namespace
}  // namespace rurida::test
