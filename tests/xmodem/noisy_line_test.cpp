// The block engines on a noisy cable (bit errors and lost bytes): a transfer
// either ends complete with an identical file or ends with a failure status;
// complete with a damaged file never happens with CRC-16.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/pair.h"

namespace rurida::test {
namespace {

namespace fs = std::filesystem;

struct NoisyCase {
    std::int32_t protocol;
    const char* line_without_seed;
};
const NoisyCase kNoisyCases[] = {
    {XFER_PROTO_XMODEM_CRC, "rate=11520,ber=3e-5,drop=1e-5"},
    {XFER_PROTO_XMODEM_1K, "rate=11520,ber=1e-5,drop=1e-5"},
    {XFER_PROTO_YMODEM, "rate=11520,ber=1e-5,drop=5e-6"},
};

TEST(NoisyLine, CrcTransfersEndIdenticalOrWithAFailureStatus) {
    const std::string content = pattern_bytes(24 * 1024 + 100, 77);
    for (const NoisyCase& c : kNoisyCases) {
        int complete = 0;
        for (int seed = 1; seed <= 12; ++seed) {
            const std::string line = std::string(c.line_without_seed) + ",seed=" + std::to_string(seed);
            SCOPED_TRACE("protocol " + std::to_string(c.protocol) + " line " + line);
            ScratchDir dir("xn");
            fs::create_directories(dir.file("out/"));
            write_file(dir.file("n.bin"), content);
            const bool batch = c.protocol == XFER_PROTO_YMODEM;
            PairOptions o;
            o.protocol = c.protocol;
            o.send_name = dir.file("n.bin");
            o.receive_name = batch ? dir.file("out/") : dir.file("out/n.bin");
            o.line = line.c_str();
            Pair p(o);
            ASSERT_TRUE(p.run_to_end(20000000));
            if (p.receiver_status() != XFER_COMPLETE) {
                EXPECT_TRUE(p.receiver_status() == XFER_LINE_FAILURE || p.receiver_status() == XFER_GAVE_UP ||
                            p.receiver_status() == XFER_CANCELLED)
                    << describe(p.receiver());
                continue;
            }
            // Single files keep the zero fill of their last block.
            std::string expected = content;
            const std::size_t block = c.protocol == XFER_PROTO_XMODEM_CRC ? 128 : 1024;
            if (!batch) expected.resize((content.size() + block - 1) / block * block, '\0');
            EXPECT_TRUE(read_file(dir.file("out/n.bin")) == expected) << "complete, yet the file differs";
            ++complete;
        }
        EXPECT_GT(complete, 0) << "protocol " << c.protocol << ": no run got through, the noise proves nothing";
    }
}

struct OneKCase {
    std::int32_t protocol;
    int seed;
};
// At 11520 B/s and a bit error rate of 1e-4 a 1K block is damaged more than
// half the time. With these seeds some block needs six copies or more: seed
// 13 the first one, seed 5 the 48th.
const OneKCase kOneKCases[] = {
    {XFER_PROTO_XMODEM_1K, 1}, {XFER_PROTO_XMODEM_1K, 5}, {XFER_PROTO_XMODEM_1K, 13},
    {XFER_PROTO_YMODEM, 1},    {XFER_PROTO_YMODEM, 5},    {XFER_PROTO_YMODEM, 13},
};

TEST(NoisyLine, OneKBlocksGetThroughALineThatDamagesMostOfThem) {
    const std::string content = pattern_bytes(64 * 1024, 5);
    for (const OneKCase& c : kOneKCases) {
        const std::string line = "rate=11520,ber=1e-4,seed=" + std::to_string(c.seed);
        SCOPED_TRACE("protocol " + std::to_string(c.protocol) + " line " + line);
        ScratchDir dir("x1k");
        fs::create_directories(dir.file("out/"));
        write_file(dir.file("n.bin"), content);
        PairOptions o;
        o.protocol = c.protocol;
        o.send_name = dir.file("n.bin");
        o.receive_name = c.protocol == XFER_PROTO_YMODEM ? dir.file("out/") : dir.file("out/n.bin");
        o.line = line.c_str();
        Pair p(o);
        ASSERT_TRUE(p.run_to_end(20000000));
        EXPECT_TRUE(p.both_complete());
        EXPECT_TRUE(read_file(dir.file("out/n.bin")) == content) << "the file is not whole";
        EXPECT_GT(p.receiver().total_errors + p.receiver().error_count, 20) << "the line did little damage";
    }
}

// A line that damages every block still ends, on both sides, once the
// receiver's budget of errors is spent: about 21 tries of a second each.
TEST(NoisyLine, ALineThatLetsNoBlockThroughEndsBothSides) {
    ScratchDir dir("x1k-dead");
    fs::create_directories(dir.file("out/"));
    write_file(dir.file("n.bin"), pattern_bytes(8 * 1024, 6));
    PairOptions o;
    o.protocol = XFER_PROTO_XMODEM_1K;
    o.send_name = dir.file("n.bin");
    o.receive_name = dir.file("out/n.bin");
    o.line = "rate=11520,ber=3e-3,seed=2";
    Pair p(o);
    ASSERT_TRUE(p.run_to_end(20000000));
    EXPECT_EQ(p.receiver_status(), XFER_GAVE_UP) << describe(p.receiver());
    EXPECT_EQ(p.sender_status(), XFER_LINE_FAILURE) << describe(p.sender());
    EXPECT_EQ(p.receiver().byte_count, 0);
    EXPECT_LT(p.ticks_used(), 30 * 18) << "the budget should be spent within half a minute";
}

}  // namespace
}  // namespace rurida::test
