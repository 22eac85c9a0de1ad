// Engine against engine over a null-modem cable that flips bits and drops
// bytes, on the manual clock at 11520 bytes/s: every transfer ends either
// complete with an identical file or with a failure status, never complete
// with a damaged file. Prints the errors seen and the line efficiency.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "support/pair.h"

namespace rurida::test {
namespace {

// Each table row drives one parameterized test, which repeats the same transfer for several noise
// seeds. A run writes a seeded pattern file to a scratch directory, joins two engines through a
// Pair whose line string sets the noise, steps them to the end, then judges the statuses, the file
// outcomes and the stored bytes. The line counters and the clock only feed the printed figures, so
// no efficiency is ever asserted. A last test makes the same transfer without noise, as a baseline
// for those figures.
constexpr std::size_t FILE_BYTES = 300 * 1024;
// Must agree with the rate= in the line strings, since efficiency is measured against it.
constexpr double RATE = 11520;

struct NoiseCase {
    const char* why;
    const char* model;  // without the seed
    int seeds;
    bool must_complete;  // a line this clean must not defeat the transfer
    std::int32_t window = 0;  // the sender's send_window
};
// At 1e-5 the file's 2457600 data bits meet about 25 flips in one pass, at 1e-4 about 246, so only
// the milder rows must complete. The window of 1 << 20 bytes is larger than the whole file.
const NoiseCase kNoise[] = {
    {"ber 1e-5", "rate=11520,ber=1e-5", 6, true},
    {"ber 1e-4", "rate=11520,ber=1e-4", 4, false},
    {"ber 1e-5 and dropped bytes", "rate=11520,ber=1e-5,drop=2e-5", 4, true},
    // ZACKs damaged or lost on the way back, ZRPOS while ZCRCQs are unanswered,
    // ZCRCW subpackets at a high error level beside the window's ZCRCQs.
    {"send window, ber 1e-5", "rate=11520,ber=1e-5", 6, true, 1 << 20},
    {"send window, ber 1e-4", "rate=11520,ber=1e-4", 4, false, 1 << 20},
    {"send window, ber 1e-5 and dropped bytes", "rate=11520,ber=1e-5,drop=2e-5", 4, true, 1 << 20},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// NoiseCase; without it a failure would show the parameter as raw bytes.
void PrintTo(const NoiseCase& c, std::ostream* os) { *os << c.why; }

class NoisyLine : public ::testing::TestWithParam<NoiseCase> {};

TEST_P(NoisyLine, CompleteMeansIdentical) {
    const NoiseCase& c = GetParam();
    double efficiency_sum = 0;
    int completed = 0;
    // Directories, content and engines are new for each seed, so no run can pass on a file left by
    // an earlier one.
    for (int seed = 1; seed <= c.seeds; ++seed) {
        const std::string line = std::string(c.model) + ",seed=" + std::to_string(seed);
        ScratchDir out("znoise-out");
        ScratchDir in("znoise-in");
        const std::string content = pattern_bytes(FILE_BYTES, static_cast<std::uint32_t>(seed));
        write_file(out.file("n.bin"), content);
        PairOptions o;
        o.send_name = out.file("n.bin");
        o.receive_name = in.path();
        o.line = line.c_str();
        Pair p(o);
        p.sender().send_window = c.window;
        // A failure here leaves the test body, so the row's remaining seeds are not run.
        ASSERT_TRUE(p.run_to_end(20000000)) << line;
        DlLineCounts counts{};
        (void)dl_line_counts(o.sender_port, &counts);
        const bool identical = read_file(in.file("n.bin")) == content;
        const bool both_complete = p.sender_status() == XFER_COMPLETE && p.receiver_status() == XFER_COMPLETE;
        if (p.receiver_status() == XFER_COMPLETE) {
            EXPECT_TRUE(identical) << line << ": complete with a damaged file";
            EXPECT_EQ(p.receiver().file_outcome, XF_OUTCOME_DONE) << line;
        }
        // The two ends can finish differently, so each is checked by itself. The sender's status
        // is not enough: it also completes when the receiver skips the file.
        if (p.sender_status() == XFER_COMPLETE) {
            EXPECT_EQ(p.sender().file_outcome, XF_OUTCOME_DONE) << line << ": complete, the file not delivered";
        }
        if (c.must_complete) {
            EXPECT_TRUE(both_complete) << line << ": sender " << describe(p.sender()) << ", receiver "
                                       << describe(p.receiver());
        } else {
            EXPECT_TRUE(p.sender_status() != XFER_RUNNING && p.receiver_status() != XFER_RUNNING) << line;
        }
        // The clock counts 18 ticks a second: 480 ticks are 26.7 s, in which the line carries
        // exactly the file's 307200 bytes, or 100%; 960 ticks give 50%.
        const double seconds = p.ticks_used() / 18.0;
        const double efficiency = seconds > 0 ? FILE_BYTES / (seconds * RATE) : 0;
        // Efficiency assumes the whole file arrived, so a failed run would distort the mean.
        if (both_complete && identical) {
            efficiency_sum += efficiency;
            ++completed;
        }
        std::printf("[ zmodem  ] %s%-40s status %d/%d  flipped %llu damaged %llu dropped %llu  "
                    "errors tx %d rx %d  %d ticks  efficiency %.1f%%\n",
                    c.window > 0 ? "window " : "", line.c_str(), p.sender_status(), p.receiver_status(),
                    static_cast<unsigned long long>(counts.bits_flipped),
                    static_cast<unsigned long long>(counts.bytes_damaged),
                    static_cast<unsigned long long>(counts.bytes_dropped),
                    p.sender().total_errors + p.sender().error_count, p.receiver().total_errors,
                    p.ticks_used(), 100 * efficiency);
    }
    // Rows that may fail can end with no complete transfer, and the mean would then divide by
    // zero.
    if (completed > 0) {
        std::printf("[ zmodem  ] %s: mean efficiency of %d complete transfers %.1f%%\n", c.why,
                    completed, 100 * efficiency_sum / completed);
    }
}

INSTANTIATE_TEST_SUITE_P(Zmodem, NoisyLine, ::testing::ValuesIn(kNoise));

TEST(ZmodemCleanLine, EfficiencyAtTheLineRate) {
    ScratchDir out("zclean-out");
    ScratchDir in("zclean-in");
    const std::string content = pattern_bytes(FILE_BYTES, 77);
    write_file(out.file("c.bin"), content);
    PairOptions o;
    o.send_name = out.file("c.bin");
    o.receive_name = in.path();
    o.line = "rate=11520";
    Pair p(o);
    ASSERT_TRUE(p.run_to_end(20000000));
    EXPECT_TRUE(p.both_complete());
    EXPECT_TRUE(read_file(in.file("c.bin")) == content);
    const double efficiency = FILE_BYTES / (p.ticks_used() / 18.0 * RATE);
    std::printf("[ zmodem  ] clean line at 11520 bytes/s: %d ticks, efficiency %.1f%%\n", p.ticks_used(),
                100 * efficiency);
}

}  // namespace
}  // namespace rurida::test
