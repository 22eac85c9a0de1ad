// Whole transfers through ZEDIVE32's COM ports: the blocking calls of the
// transfer library on both ends of two COM ports joined by a line (under
// wine, two ptys that socat joins), each end on its own thread, on the real
// clock.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "datalink/win32/com_lines.h"
#include "rurida32.h"
#include "support/pair.h"
#include "zedive32.h"

namespace {

using dltest::com_line;
using rurida::test::pattern_bytes;
using rurida::test::read_file;
using rurida::test::ScratchDir;
using rurida::test::write_file;

// Sends one patterned file across two joined COM ports, first from A to B and then from B to A,
// and compares the copy with the original. Each pass opens and purges both ports, runs the
// blocking send on a second thread while the test's own thread receives, and closes the ports
// after both calls have returned.
constexpr std::int32_t A = 950;
constexpr std::int32_t B = 951;

struct Direction {
    const char* why;
    int protocol;
    bool a_sends;
    std::size_t length;
};

TEST(ComLine, WholeFilesCrossEitherWay) {
    const std::string a_name = com_line(0);
    const std::string b_name = com_line(1);
    if (b_name.empty()) GTEST_SKIP() << "RURIDA_COM_LINES names no two joined COM ports";
    const Direction directions[] = {
        {"ZMODEM from the first port", XFER_PROTO_ZMODEM, true, 300000},
        {"ZMODEM from the second port", XFER_PROTO_ZMODEM, false, 200001},
    };
    for (const Direction& d : directions) {
        SCOPED_TRACE(d.why);
        ScratchDir from("com_line_from");
        ScratchDir to("com_line_to");
        const std::string content = pattern_bytes(d.length, static_cast<std::uint32_t>(d.length));
        write_file(from.file("sent.bin"), content);
        ASSERT_EQ(dl_open_device(A, a_name.c_str(), "115200,8N1"), DL_OK);
        ASSERT_EQ(dl_open_device(B, b_name.c_str(), "115200,8N1"), DL_OK);
        (void)dl_purge(A, 2);
        (void)dl_purge(B, 2);
        const std::int32_t sending = d.a_sends ? A : B;
        const std::int32_t receiving = d.a_sends ? B : A;
        // Starts at -1 so that a result the sender never stored cannot pass for the 0 that is
        // checked below.
        std::int32_t sent = -1;
        std::thread sender([&] {
            sent = zelkxfer_files(sending, XFER_SEND, d.protocol, from.file("sent.bin").c_str(), nullptr);
        });
        const std::int32_t received = zelkxfer_files(receiving, XFER_RECEIVE, d.protocol, to.path().c_str(), nullptr);
        // The join comes before sent is read and before the ports close: the thread writes sent by
        // reference and uses the port until its call returns.
        sender.join();
        EXPECT_EQ(sent, 0);
        EXPECT_EQ(received, 0);
        // The receiver was given only a directory, so the name sent.bin has to come across with
        // the transfer.
        EXPECT_TRUE(read_file(to.file("sent.bin")) == content) << "the file arrived whole under its name";
        EXPECT_EQ(dl_close(A), DL_OK);
        EXPECT_EQ(dl_close(B), DL_OK);
    }
}

}  // namespace
