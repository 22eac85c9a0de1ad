// Whole transfers between a sending and a receiving engine on two scripted
// ports, the test carrying every byte between them and recording the line in
// both directions. How much a port takes per step decides how many steps a
// transfer needs, never a byte on the line; with room to spare a step moves a
// whole subpacket or block on either side.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "datalink/test_port.h"
#include "rurida32.h"
#include "support/pair.h"
#include "zedive32.h"

namespace rurida::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace script = zedive::test;

constexpr std::int32_t SEND_PORT = 720;
constexpr std::int32_t RECEIVE_PORT = 721;
constexpr std::size_t FILE_BYTES = 40 * 1024;

struct Recorded {
    Bytes forward;  // sender to receiver
    Bytes back;
    int sender_steps = 0;    // steps that wrote something
    int receiver_steps = 0;  // steps that took input
    std::int32_t sender_status = -1;
    std::int32_t receiver_status = -1;
    std::string received;
};

// Runs the transfer with `room` bytes of transmit room on both ports before
// every step; the clock moves a tick whenever a round changes nothing.
Recorded record(std::int32_t protocol, std::uint32_t room, const std::string& content) {
    Recorded r;
    const ScratchDir dir("whole_line_" + std::to_string(protocol) + "_" + std::to_string(room));
    const std::string out = dir.path() + "in/";
    write_file(dir.file("f.bin"), content);
    // The file's time goes on the line in the header block and ZFILE.
    EXPECT_TRUE(set_mtime(dir.file("f.bin"), 1700000000));
    std::filesystem::create_directory(out);
    // A single-file XMODEM receiver is given the file, the batch receivers a directory.
    const bool batch = protocol == XFER_PROTO_ZMODEM || protocol == XFER_PROTO_YMODEM;
    const std::string receive_name = batch ? out : out + "f.bin";

    dl_clock_manual(1);
    EXPECT_EQ(script::open_script_port(SEND_PORT), DL_OK);
    EXPECT_EQ(script::open_script_port(RECEIVE_PORT), DL_OK);
    XferControlBlock tx{};
    XferControlBlock rx{};
    EXPECT_EQ(TransferFiles(XFER_OP_INIT, SEND_PORT, XFER_SEND, protocol, dir.file("f.bin").c_str(), &tx), 0);
    EXPECT_EQ(TransferFiles(XFER_OP_INIT, RECEIVE_PORT, XFER_RECEIVE, protocol, receive_name.c_str(), &rx), 0);
    for (int round = 0; round < 400000; ++round) {
        if (tx.status != XFER_RUNNING && rx.status != XFER_RUNNING) break;
        const XferControlBlock tx_before = tx;
        const XferControlBlock rx_before = rx;
        script::set_room(SEND_PORT, room);
        script::set_room(RECEIVE_PORT, room);
        const std::size_t input_before = script::input_left(RECEIVE_PORT);
        if (tx.status == XFER_RUNNING) zelkxfer_sendfiles(protocol, &tx);
        if (rx.status == XFER_RUNNING) zelkxfer_getfiles(protocol, &rx);
        if (script::input_left(RECEIVE_PORT) != input_before) ++r.receiver_steps;
        const Bytes forward = script::take_written(SEND_PORT);
        const Bytes back = script::take_written(RECEIVE_PORT);
        if (!forward.empty()) ++r.sender_steps;
        r.forward.insert(r.forward.end(), forward.begin(), forward.end());
        r.back.insert(r.back.end(), back.begin(), back.end());
        script::feed(RECEIVE_PORT, forward);
        script::feed(SEND_PORT, back);
        if (forward.empty() && back.empty() && same_apart_from_time(tx_before, tx) &&
            same_apart_from_time(rx_before, rx)) {
            dl_clock_advance(1);
        }
    }
    r.sender_status = tx.status;
    r.receiver_status = rx.status;
    TransferFiles(XFER_OP_CLOSE, SEND_PORT, XFER_SEND, protocol, "", &tx);
    TransferFiles(XFER_OP_CLOSE, RECEIVE_PORT, XFER_RECEIVE, protocol, "", &rx);
    dl_close(SEND_PORT);
    dl_close(RECEIVE_PORT);
    dl_clock_manual(0);
    r.received = read_file(out + "f.bin");
    return r;
}

struct LineCase {
    const char* why;
    std::int32_t protocol;
    std::size_t unit;  // data bytes of a subpacket or block
};
const LineCase kLineCases[] = {
    {"ZMODEM, subpackets of 1024", XFER_PROTO_ZMODEM, 1024},
    {"YMODEM, 1K blocks", XFER_PROTO_YMODEM, 1024},
    {"XMODEM-1K", XFER_PROTO_XMODEM_1K, 1024},
    {"XMODEM-CRC, 128-byte blocks", XFER_PROTO_XMODEM_CRC, 128},
};

TEST(WholeLine, RoomPerStepChangesNoByteAndAmpleRoomMovesAWholeUnitAStep) {
    const std::string content = pattern_bytes(FILE_BYTES, 16);
    for (const LineCase& c : kLineCases) {
        SCOPED_TRACE(c.why);
        const Recorded ample = record(c.protocol, DL_TX_QUEUE_SIZE, content);
        ASSERT_EQ(ample.sender_status, XFER_COMPLETE);
        ASSERT_EQ(ample.receiver_status, XFER_COMPLETE);
        ASSERT_EQ(ample.received.size(), content.size());
        EXPECT_TRUE(ample.received == content);
        // One step per unit and a few for the exchanges around the data; a
        // step of one 50-byte batch would need about 21 per KiB.
        const int units = static_cast<int>(FILE_BYTES / c.unit);
        EXPECT_LE(ample.sender_steps, units + units / 8 + 20);
        EXPECT_LE(ample.receiver_steps, 3 * units + 20);
        for (const std::uint32_t room : {7u, 50u, 1029u}) {
            SCOPED_TRACE("room " + std::to_string(room));
            const Recorded small = record(c.protocol, room, content);
            EXPECT_EQ(small.sender_status, XFER_COMPLETE);
            EXPECT_EQ(small.receiver_status, XFER_COMPLETE);
            EXPECT_TRUE(small.forward == ample.forward) << "line to the receiver differs";
            EXPECT_TRUE(small.back == ample.back) << "line to the sender differs";
        }
    }
}

}  // namespace
}  // namespace rurida::test
