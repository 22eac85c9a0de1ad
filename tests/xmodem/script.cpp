/*
 * Drives TransferFiles by hand over a scripted port and builds the blocks to compare its output
 * with. The constructor runs INIT, step() and settle() run STEP, and the destructor runs CLOSE,
 * all on the one control block b_. Tests feed input, settle, then take the output; time moves only
 * through advance().
 */
#include "xmodem/script.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "datalink/test_port.h"
#include "support/pair.h"
#include "xmodem/crc16.h"

namespace rurida::test {
Bytes make_block(std::uint8_t number, const Bytes& data, Check check) {
    Bytes out;
    out.push_back(data.size() == 1024 ? 0x02 : 0x01);
    out.push_back(number);
    // Block 1 carries 0xFE here, block 0 carries 0xFF.
    out.push_back(static_cast<std::uint8_t>(0xFF - number));
    out.insert(out.end(), data.begin(), data.end());
    if (check == Check::SUM) {
        std::uint8_t sum = 0;
        // The sum wraps modulo 256: 0xFF + 0x02 gives 0x01.
        for (std::uint8_t byte : data) sum = static_cast<std::uint8_t>(sum + byte);
        out.push_back(sum);
    } else {
        const std::uint16_t crc = xmodem::crc16_of(data.data(), data.size());
        // The CRC goes high byte first.
        out.push_back(static_cast<std::uint8_t>(crc >> 8));
        out.push_back(static_cast<std::uint8_t>(crc));
    }
    return out;
}

Bytes padded(const std::string& content, std::size_t size) {
    Bytes out(content.begin(), content.end());
    // Content longer than size is cut to size, not rejected.
    out.resize(size, 0);
    return out;
}

Bytes to_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string printable(const Bytes& bytes) {
    std::string out;
    // Two hex digits, a space and the terminating zero.
    char hex[4];
    for (std::size_t i = 0; i < bytes.size() && i < 48; ++i) {
        std::snprintf(hex, sizeof hex, "%02x ", bytes[i]);
        out += hex;
    }
    if (bytes.size() > 48) out += "... (" + std::to_string(bytes.size()) + " bytes)";
    return out;
}

ScriptedEngine::ScriptedEngine(std::uint32_t direction, std::int32_t protocol,
                               const std::string& name, std::int32_t port)
    : direction_(direction), protocol_(protocol), port_(port) {
    // Manual time starts before INIT, so no real time passes during a script.
    dl_clock_manual(1);
    EXPECT_EQ(zedive::test::open_script_port(port_), DL_OK);
    EXPECT_EQ(TransferFiles(XFER_OP_INIT, port_, direction_, protocol_, name.c_str(), &b_), 0);
}

ScriptedEngine::~ScriptedEngine() {
    // The transfer closes while its port is still open.
    TransferFiles(XFER_OP_CLOSE, port_, direction_, protocol_, "", &b_);
    dl_close(port_);
    dl_clock_manual(0);
}

void ScriptedEngine::feed(const Bytes& bytes) { zedive::test::feed(port_, bytes); }

Bytes ScriptedEngine::take() {
    Bytes out = zedive::test::take_written(port_);
    zedive::test::set_room(port_, DL_TX_QUEUE_SIZE);
    return out;
}

std::size_t ScriptedEngine::input_left() const { return zedive::test::input_left(port_); }

std::int32_t ScriptedEngine::step() {
    return TransferFiles(XFER_OP_STEP, port_, direction_, protocol_, "", &b_);
}

std::int32_t ScriptedEngine::settle(int max_steps) {
    for (int i = 0; i < max_steps && b_.status == XFER_RUNNING; ++i) {
        const XferControlBlock before = b_;
        step();
        // With no new input or ticks, a step that changed nothing means the engine is waiting, so
        // settle stops early.
        if (same_apart_from_time(before, b_)) break;
    }
    return b_.status;
}

void ScriptedEngine::advance(std::int32_t ticks) { dl_clock_advance(ticks); }

}  // namespace rurida::test
