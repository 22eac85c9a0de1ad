// Block sender against block receiver on a null-modem cable, every protocol
// number and the file sizes around the block boundaries.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/batch_cases.h"
#include "support/pair.h"

namespace rurida::test {
namespace {

namespace fs = std::filesystem;

// The two numbers that send a header block in front of each file. Name, length and time travel
// only there, so this also decides whether the receiver is given a directory or a complete path.
bool batch(std::int32_t protocol) { return protocol == XFER_PROTO_YMODEM || protocol == XFER_PROTO_YMODEM_G; }
// Only the single-file numbers matter here, since a batch file is cut to its announced length. A
// number other than the two named counts as 1K.
std::size_t block_size(std::int32_t protocol) {
    return protocol == XFER_PROTO_XMODEM_CRC || protocol == XFER_PROTO_XMODEM ? 128 : 1024;
}

// Without a header block the receiver keeps the zero fill of the last block.
std::string expected_single(const std::string& sent, std::size_t block) {
    std::string out = sent;
    // Rounds up to whole blocks: 129 bytes in blocks of 128 give (129 + 127) / 128 = 2 blocks, so
    // 256 bytes with 127 zeros at the end. An exact multiple gains nothing, and size 0 stays 0.
    out.resize((sent.size() + block - 1) / block * block, '\0');
    return out;
}

struct Sizes {
    std::int32_t protocol;
    std::size_t size;
};

class EveryProtocolAndSize : public ::testing::TestWithParam<Sizes> {};

TEST_P(EveryProtocolAndSize, ReceivedFileEqualsTheSentOne) {
    const auto [protocol, size] = GetParam();
    ScratchDir dir("xp");
    fs::create_directories(dir.file("out/"));
    const std::string content = pattern_bytes(size, static_cast<std::uint32_t>(size + protocol));
    write_file(dir.file("f.bin"), content);
    // Set before the transfer starts, because the header block has to carry it; only the batch
    // branch below checks that it arrived.
    ASSERT_TRUE(set_mtime(dir.file("f.bin"), 1000000000));  // 2001-09-09 01:46:40 UTC, an even second
    PairOptions o;
    o.protocol = protocol;
    o.send_name = dir.file("f.bin");
    // A batch receiver takes the file's name from the header block and needs only the directory. A
    // single-file transfer carries no name, so the caller gives the whole path.
    o.receive_name = batch(protocol) ? dir.file("out/") : dir.file("out/f.bin");
    Pair p(o);
    ASSERT_TRUE(p.run_to_end(40000000));
    EXPECT_TRUE(p.both_complete());
    const std::string got = dir.file("out/f.bin");
    if (batch(protocol)) {
        EXPECT_TRUE(read_file(got) == content) << "batch file differs, size " << fs::file_size(got);
        EXPECT_EQ(mtime_of(got), 1000000000);
        EXPECT_EQ(p.files_done(), 1);
    } else if (size == 0) {
        // The receiver creates a single file when the first block arrives, so with no block there
        // is nothing to create. A batch creates the empty file, because its header block announces
        // it.
        EXPECT_FALSE(fs::exists(got)) << "an empty single file is an EOT alone";
    } else {
        EXPECT_TRUE(read_file(got) == expected_single(content, block_size(protocol)))
            << "single file differs, size " << fs::file_size(got);
    }
    // The cable is clean, so an error counted here means the two engines misread each other, even
    // if a repeat then made the file whole.
    EXPECT_EQ(p.sender().error_count + p.sender().total_errors, 0);
}

std::vector<Sizes> every_protocol_and_size() {
    std::vector<Sizes> cases;
    // Seven numbers times eight sizes: nothing, one byte, and one byte either side of both block
    // sizes.
    for (std::int32_t protocol : {0, 1, 2, 3, 4, 5, 7}) {
        for (std::size_t size : {0, 1, 127, 128, 129, 1023, 1024, 1025}) cases.push_back({protocol, size});
    }
    // Block numbers past 255: 300 blocks of 128 and of 1024 bytes.
    cases.push_back({XFER_PROTO_XMODEM, 300 * 128 + 1});
    // One byte short of 300 blocks, so the announced length must cut off a single fill byte. The
    // number byte wraps to 0 at block 256, the number a header block carries, and ends at 300 -
    // 256 = 44.
    cases.push_back({XFER_PROTO_YMODEM, 300 * 1024 - 1});
    // A few MiB, streaming and not.
    cases.push_back({XFER_PROTO_YMODEM_G, 3 * 1024 * 1024 + 17});
    // Exactly 2048 blocks: no fill at all, and the number byte wraps eight times.
    cases.push_back({XFER_PROTO_XMODEM_1K, 2 * 1024 * 1024});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Block, EveryProtocolAndSize, ::testing::ValuesIn(every_protocol_and_size()),
                         [](const ::testing::TestParamInfo<Sizes>& info) {
                             // The test framework needs a different name for each case, such as
                             // p3_1025, so a number and size pair may be listed only once.
                             return std::string("p").append(std::to_string(info.param.protocol)) +
                                    "_" + std::to_string(info.param.size);
                         });

// --- the two sides with different numbers --------------------------------------------

struct MixCase {
    const char* why;
    std::int32_t send, receive;
    std::size_t block;  // block size of the result's zero fill, 0 for a batch
};
// The sender's number decides the block size and whether there is a header block; the receiver's
// start character decides the check and whether blocks are acknowledged. That is why the block
// column follows the send column.
const MixCase kMixCases[] = {
    {"a checksum-only receiver: the sender follows its NAK", 0, 7, 128},
    {"a streaming receiver and a 128-byte sender: G with short blocks", 7, 4, 128},
    {"a non-streaming receiver: the streaming number sends with ACKs", 4, 0, 1024},
    {"YMODEM to a receiver numbered 0: the header block is recognised", 3, 0, 0},
    {"YMODEM received with the checksum keeps the name", 3, 7, 0},
    {"YMODEM-G to a non-streaming receiver", 5, 3, 0},
};

TEST(BlockPair, SidesWithDifferentNumbersAgreeThroughTheStartCharacter) {
    for (const MixCase& c : kMixCases) {
        SCOPED_TRACE(c.why);
        ScratchDir dir("xp-mix");
        fs::create_directories(dir.file("out/"));
        // 2500 is a multiple of neither block size: 20 blocks of 128 make 2560 bytes, 3 of 1024
        // make 3072. The length of the result therefore shows which blocks were sent.
        const std::string content = pattern_bytes(2500, 5);
        write_file(dir.file("m.bin"), content);
        PairOptions o;
        o.protocol = c.send;
        o.receive_protocol = c.receive;
        o.send_name = dir.file("m.bin");
        o.receive_name = c.block == 0 ? dir.file("out/") : dir.file("out/m.bin");
        Pair p(o);
        ASSERT_TRUE(p.run_to_end());
        EXPECT_TRUE(p.both_complete());
        const std::string expected = c.block == 0 ? content : expected_single(content, c.block);
        EXPECT_TRUE(read_file(dir.file("out/m.bin")) == expected);
    }
}

// --- batches ------------------------------------------------------------------------------

struct BatchFile {
    const char* name;
    std::size_t size;
    long long mtime;
};
// The sizes cover a part block, an empty file in the middle of the batch, several blocks and
// exactly one 1K block.
const BatchFile kBatch[] = {
    {"a.bin", 1000, 770473840},   // 1994-06-01 12:30:40
    {"empty.txt", 0, 825595200},  // 1996-02-29 12:00:00
    {"c.dat", 5000, 978307198},   // 2000-12-31 23:59:58
    {"d", 1024, 1700000000},
};

TEST(BlockPair, BatchesKeepNamesLengthsAndTimes) {
    for (std::int32_t send : {3, 5}) {
        for (std::int32_t receive : {3, 5, 7}) {
            SCOPED_TRACE("send " + std::to_string(send) + " receive " + std::to_string(receive));
            ScratchDir dir("xp-batch");
            fs::create_directories(dir.file("src/"));
            fs::create_directories(dir.file("out/"));
            for (const BatchFile& f : kBatch) {
                // The size is also the seed, so the check after the transfer can build the same
                // content again without keeping it.
                write_file(dir.file("src/") + f.name, pattern_bytes(f.size, static_cast<std::uint32_t>(f.size)));
                ASSERT_TRUE(set_mtime(dir.file("src/") + f.name, f.mtime));
            }
            PairOptions o;
            o.protocol = send;
            o.receive_protocol = receive;
            o.send_name = dir.file("src/*");
            o.receive_name = dir.file("out/");
            Pair p(o);
            ASSERT_TRUE(p.run_to_end());
            EXPECT_TRUE(p.both_complete());
            EXPECT_EQ(p.files_done(), 4);
            // Counting the entries catches a file stored under an extra name; the loop below then
            // finds each expected name.
            std::size_t found = 0;
            for (const auto& e : fs::directory_iterator(dir.file("out/"))) {
                (void)e;
                ++found;
            }
            EXPECT_EQ(found, std::size(kBatch));
            for (const BatchFile& f : kBatch) {
                const std::string got = dir.file("out/") + f.name;
                EXPECT_TRUE(read_file(got) == pattern_bytes(f.size, static_cast<std::uint32_t>(f.size)))
                    << f.name;
                EXPECT_EQ(mtime_of(got), f.mtime) << f.name;
            }
        }
    }
}

// A disk that refuses the end of a file (the file size limit): the receiver
// cancels at EOT, and the sender, hearing two CAN in reply to its EOT, stops
// at once instead of sending EOT again until its retries run out.
TEST(BlockPair, DiskThatRefusesTheEndOfAFileEndsBothSidesWithinASecond) {
    if (!FileSizeLimit::supported()) GTEST_SKIP() << "this host has no file size limit";
    for (std::int32_t protocol : {XFER_PROTO_XMODEM_CRC, XFER_PROTO_YMODEM}) {
        SCOPED_TRACE(protocol);
        ScratchDir dir("xp-full");
        fs::create_directories(dir.file("out/"));
        write_file(dir.file("f.bin"), pattern_bytes(3000, 3));
        PairOptions o;
        o.protocol = protocol;
        o.send_name = dir.file("f.bin");
        o.receive_name = protocol == XFER_PROTO_YMODEM ? dir.file("out/") : dir.file("out/f.bin");
        Pair p(o);
        {
            // The limit starts after the 3000-byte source is written, which it would refuse too,
            // and the inner braces end it before the results are checked.
            const FileSizeLimit limit(2048);
            ASSERT_TRUE(limit.active());
            ASSERT_TRUE(p.run_to_end());
        }
        // Each side reports its own view: the receiver the file error, the sender only the cancel
        // it heard.
        EXPECT_EQ(p.receiver_status(), XFER_FILE_ERROR) << describe(p.receiver());
        EXPECT_EQ(p.sender_status(), XFER_CANCELLED) << describe(p.sender());
        EXPECT_LE(p.ticks_used(), DL_TICKS_PER_SECOND);
        // What the disk took before it refused is kept, not removed: 2048 of the 3000 bytes.
        EXPECT_EQ(fs::file_size(dir.file("out/f.bin")), 2048u);
    }
}

// --- what every batch engine does alike (support/batch_cases.h) ----------------------

TEST(BlockPair, LongNamesSharingTheirBeginningBecomeTwoFiles) {
    expect_long_names_sharing_their_beginning_become_two_files(XFER_PROTO_YMODEM);
}

// Times to the second through the header block, odd ones too.
TEST(BlockTimes, OddAndEvenSecondsArriveExactlyInEveryBatchProtocol) {
    for (const std::int32_t protocol : {XFER_PROTO_YMODEM, XFER_PROTO_YMODEM_G}) {
        expect_pair_keeps_the_seconds(protocol);
    }
}

}  // namespace
}  // namespace rurida::test
