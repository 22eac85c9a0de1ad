// The turn of a block and its answer on a descriptor port (a socketpair, the
// test holding the far end): what each side has put on the line, and what it
// asked of the device, when the step that heard the other side ends.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "datalink/io_counts.h"
#include "rurida32.h"
#include "support/pair.h"
#include "xmodem/block_protocol.h"
#include "xmodem/script.h"
#include "zedive32.h"

namespace rurida::test {
namespace {

using namespace rurida::xmodem;

constexpr std::int32_t kPort = 60;

// The far end's reads give up after 20 s: a sender that stops cannot hang the test.
struct SocketPair {
    int ours = -1;
    int far = -1;
    SocketPair() {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0) {
            ours = sv[0];
            far = sv[1];
            const timeval limit{20, 0};
            (void)setsockopt(far, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        }
    }
    ~SocketPair() {
        if (ours >= 0) close(ours);
        if (far >= 0) close(far);
    }
};

[[nodiscard]] int waiting_at(int fd) {
    int n = -1;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

[[nodiscard]] Bytes read_exactly(int fd, std::size_t n) {
    Bytes got(n);
    std::size_t have = 0;
    while (have < n) {
        const ssize_t r = read(fd, got.data() + have, n - have);
        if (r <= 0) break;
        have += static_cast<std::size_t>(r);
    }
    got.resize(have);
    return got;
}

void send_bytes(int fd, const Bytes& bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// --- the sender in the blocking loop -------------------------------------------------

// The receiver of a stop-and-wait transfer, played inside the sender's own
// progress reports, which follow every step that took a new block: that block
// must then be on the line, whole, or the step left it held in the port's
// queue for the loop's next wait. The report reads and answers it.
struct FarReceiver {
    int fd = -1;
    std::string content;  // of the file, whole blocks
    std::size_t data = 0;  // bytes per block
    Check check = Check::CRC;
    std::int32_t answered = 0;
    std::string failure;
    [[nodiscard]] std::int32_t blocks() const { return static_cast<std::int32_t>(content.size() / data); }
    [[nodiscard]] Bytes block(std::int32_t number) const {
        const auto at = content.begin() + static_cast<std::ptrdiff_t>((number - 1) * data);
        const Bytes field(at, at + static_cast<std::ptrdiff_t>(data));
        return make_block(static_cast<std::uint8_t>(number), field, check);
    }
};
FarReceiver* far_receiver = nullptr;

std::int32_t RURIDA32_CALL answer_block(std::int32_t, const char*, std::int32_t, std::int32_t block_number,
                                       std::int32_t, std::int32_t) {
    FarReceiver& r = *far_receiver;
    if (block_number <= r.answered) return 0;
    const Bytes want = r.block(block_number);
    const int waiting = waiting_at(r.fd);
    if (waiting != static_cast<int>(want.size())) {
        r.failure = "block " + std::to_string(block_number) + ": " + std::to_string(waiting) +
                    " bytes on the line when the step that formed it ended";
        return 1;  // cancels
    }
    if (read_exactly(r.fd, want.size()) != want) {
        r.failure = "block " + std::to_string(block_number) + " differs";
        return 1;
    }
    r.answered = block_number;
    // After the last block the sender writes EOT in the step that reads this
    // ACK; the second ACK is already there for the step after.
    const Bytes answer = block_number == r.blocks() ? Bytes{ACK, ACK} : Bytes{ACK};
    if (write(r.fd, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) {
        r.failure = "the answer could not be written";
        return 1;
    }
    return 0;
}

struct StopAndWaitCase {
    const char* why;
    std::int32_t protocol;
    std::uint8_t start;
    std::size_t data;  // bytes per block
    Check check;
};
const StopAndWaitCase kStopAndWaitCases[] = {
    {"1K blocks with CRC-16", XFER_PROTO_XMODEM_1K, START_CRC, 1024, Check::CRC},
    {"128-byte blocks with the checksum", XFER_PROTO_XMODEM, NAK, 128, Check::SUM},
};

// Writes gathered for a streaming sender would hold each block until the
// loop's next wait: a step later, and after another look at the line, than
// the receiver that waits for it could have had it.
TEST(BlockTurn, TheBlockAnAnswerReleasesIsOnTheLineWhenThatStepEnds) {
    ScratchDir dir("block_turn");
    for (const StopAndWaitCase& c : kStopAndWaitCases) {
        SCOPED_TRACE(c.why);
        constexpr std::int32_t kBlocks = 12;
        FarReceiver receiver;
        receiver.content = pattern_bytes(c.data * kBlocks, 7);
        receiver.data = c.data;
        receiver.check = c.check;
        write_file(dir.file("f.bin"), receiver.content);
        SocketPair line;
        ASSERT_GE(line.ours, 0);
        ASSERT_EQ(dl_open_fd(kPort, line.ours, line.ours), DL_OK);
        receiver.fd = line.far;
        far_receiver = &receiver;
        send_bytes(line.far, Bytes{c.start});

        const std::int32_t result =
            zelkxfer_files(kPort, XFER_SEND, c.protocol, dir.file("f.bin").c_str(), answer_block);
        far_receiver = nullptr;
        EXPECT_EQ(receiver.failure, "");
        EXPECT_EQ(receiver.answered, kBlocks);
        EXPECT_EQ(result, XFER_COMPLETE);
        EXPECT_EQ(read_exactly(line.far, 1), Bytes{EOT});
        EXPECT_EQ(dl_close(kPort), DL_OK);
    }
}

// A sender that streams (the receiver asked with "G") answers to nothing
// until EOT: its blocks still gather into large writes.
TEST(BlockTurn, AStreamingSendersBlocksStillGatherIntoLargeWrites) {
    ScratchDir dir("block_stream");
    constexpr std::size_t kBlocks = 64;
    constexpr std::size_t kBlockBytes = 3 + 1024 + 2;
    const std::string content = pattern_bytes(1024 * kBlocks, 8);
    write_file(dir.file("f.bin"), content);
    SocketPair line;
    ASSERT_GE(line.ours, 0);
    ASSERT_EQ(dl_open_fd(kPort, line.ours, line.ours), DL_OK);
    send_bytes(line.far, Bytes{START_STREAM});
    Bytes got;
    std::thread receiver([&] {
        got = read_exactly(line.far, kBlocks * kBlockBytes + 1);
        const std::uint8_t ack = ACK;
        (void)!write(line.far, &ack, 1);
    });
    const std::uint64_t writes_before = zedive::test::io_counts().writes;
    const std::int32_t result =
        zelkxfer_files(kPort, XFER_SEND, XFER_PROTO_XMODEM_1K_G, dir.file("f.bin").c_str(), nullptr);
    const std::uint64_t writes = zedive::test::io_counts().writes - writes_before;
    receiver.join();
    EXPECT_EQ(result, XFER_COMPLETE);
    ASSERT_EQ(got.size(), kBlocks * kBlockBytes + 1);
    EXPECT_EQ(got.back(), EOT);
    for (std::size_t i = 0; i < kBlocks; ++i) {
        const Bytes data(got.begin() + static_cast<std::ptrdiff_t>(i * kBlockBytes + 3),
                         got.begin() + static_cast<std::ptrdiff_t>(i * kBlockBytes + 3 + 1024));
        ASSERT_EQ(std::string(data.begin(), data.end()), content.substr(i * 1024, 1024)) << "block " << i + 1;
    }
    // One write per block and the EOT would be 65.
    EXPECT_LE(writes, kBlocks * 3 / 4) << "the blocks went out one write each, or nearly";
    EXPECT_EQ(dl_close(kPort), DL_OK);
}

// --- the receiver, stepped ----------------------------------------------------------

// The step that takes a block's last byte answers it; asking the port for
// room the way a status query does would read the emptied receive buffer's
// device again first, a system call ahead of the answer on every block.
TEST(BlockTurn, TheReceiverAnswersAWholeBlockAfterOneReadOfTheDevice) {
    ScratchDir dir("block_answer");
    SocketPair line;
    ASSERT_GE(line.ours, 0);
    ASSERT_EQ(dl_open_fd(kPort, line.ours, line.ours), DL_OK);
    XferControlBlock b{};
    // As the blocking loop steps: after a wait that input ended.
    const auto step = [&] {
        (void)dl_wait(kPort, 1);
        return TransferFiles(XFER_OP_STEP, kPort, XFER_RECEIVE, XFER_PROTO_XMODEM_1K, "", &b);
    };
    const std::string out = dir.file("got.bin");
    ASSERT_EQ(TransferFiles(XFER_OP_INIT, kPort, XFER_RECEIVE, XFER_PROTO_XMODEM_1K, out.c_str(), &b), 0);
    ASSERT_EQ(TransferFiles(XFER_OP_STEP, kPort, XFER_RECEIVE, XFER_PROTO_XMODEM_1K, "", &b), XFER_RUNNING);
    ASSERT_EQ(read_exactly(line.far, 1), Bytes{START_CRC});

    const std::string content = pattern_bytes(2048, 9);
    for (std::uint8_t number = 1; number <= 2; ++number) {
        SCOPED_TRACE("block " + std::to_string(number));
        const auto at = content.begin() + (number - 1) * 1024;
        send_bytes(line.far, make_block(number, Bytes(at, at + 1024), Check::CRC));
        (void)dl_wait(kPort, 1);
        const zedive::test::IoCounts before = zedive::test::io_counts();
        ASSERT_EQ(TransferFiles(XFER_OP_STEP, kPort, XFER_RECEIVE, XFER_PROTO_XMODEM_1K, "", &b), XFER_RUNNING);
        const zedive::test::IoCounts after = zedive::test::io_counts();
        EXPECT_EQ(waiting_at(line.far), 1);
        EXPECT_EQ(read_exactly(line.far, 1), Bytes{ACK});
        EXPECT_EQ(after.reads - before.reads, 1u) << "the device was read again before the answer";
        EXPECT_EQ(after.writes - before.writes, 1u);
    }
    send_bytes(line.far, Bytes{EOT});
    for (int i = 0; i < 100 && waiting_at(line.far) < 1; ++i) (void)step();
    EXPECT_EQ(read_exactly(line.far, 1), Bytes{NAK});
    send_bytes(line.far, Bytes{EOT});
    std::int32_t status = XFER_RUNNING;
    for (int i = 0; i < 100 && status == XFER_RUNNING; ++i) status = step();
    EXPECT_EQ(status, XFER_COMPLETE);
    EXPECT_EQ(read_exactly(line.far, 1), Bytes{ACK});
    TransferFiles(XFER_OP_CLOSE, kPort, XFER_RECEIVE, XFER_PROTO_XMODEM_1K, "", &b);
    EXPECT_EQ(read_file(out), content);
    EXPECT_EQ(dl_close(kPort), DL_OK);
}

}  // namespace
}  // namespace rurida::test
