// Micro-benchmarks of the hot loops of a transfer: the two CRCs over a block,
// and one 1024-byte ZMODEM data subpacket encoded through the byte layer and
// decoded back, on a scripted port so no system call is counted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "datalink/test_port.h"
#include "rurida32.h"
#include "xmodem/crc16.h"
#include "zedive32.h"
#include "zmodem/frame_format.h"
#include "zmodem/frame_receiver.h"
#include "zmodem/frame_transmitter.h"

namespace {

using namespace rurida;

constexpr std::int32_t TX_PORT = 31;
constexpr std::int32_t RX_PORT = 32;
constexpr std::size_t BLOCK = 1024;

std::vector<std::uint8_t> random_block(std::size_t n) {
    std::mt19937 gen(1024);
    std::vector<std::uint8_t> v(n);
    for (auto& byte : v) byte = static_cast<std::uint8_t>(gen());
    return v;
}

// --- CRCs ----------------------------------------------------------------------

// The engines take the CRC one byte at a time as the bytes pass.
void BM_Crc16Update(benchmark::State& state) {
    const auto data = random_block(BLOCK);
    for (auto _ : state) {
        std::uint16_t crc = 0;
        for (std::uint8_t byte : data) crc = xmodem::crc16_update(crc, byte);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * BLOCK);
}
BENCHMARK(BM_Crc16Update);

void BM_Crc16Of(benchmark::State& state) {
    const auto data = random_block(BLOCK);
    for (auto _ : state) benchmark::DoNotOptimize(xmodem::crc16_of(data.data(), data.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * BLOCK);
}
BENCHMARK(BM_Crc16Of);

void BM_Crc32Update(benchmark::State& state) {
    const auto data = random_block(BLOCK);
    for (auto _ : state) {
        std::uint32_t crc = zmodem::CRC32_INIT;
        for (std::uint8_t byte : data) crc = zmodem::crc32_update(crc, byte);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * BLOCK);
}
BENCHMARK(BM_Crc32Update);

void BM_Crc32Of(benchmark::State& state) {
    const auto data = random_block(BLOCK);
    for (auto _ : state) benchmark::DoNotOptimize(zmodem::crc32_of(data.data(), data.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * BLOCK);
}
BENCHMARK(BM_Crc32Of);

// --- ZMODEM subpackets -----------------------------------------------------------

struct Block {
    explicit Block(std::int32_t port) : port_(port) {
        if (zedive::test::open_script_port(port) != DL_OK) ok = false;
        b.port = port;
        b.buffer = buffer.data();
        b.buffer_size = static_cast<std::int32_t>(buffer.size());
        b.rx_timeout = 180;
        b.tx_timeout = 90;
        b.file_handle = -1;
    }
    ~Block() { dl_close(port_); }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    XferControlBlock b{};
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(BLOCK);
    bool ok = true;

private:
    std::int32_t port_;
};

// A ZCRCG data subpacket of the buffer, as the sender sets it up.
void set_subpacket(XferControlBlock& b, bool crc32) {
    b.payload = b.buffer;
    b.payload_len = b.buffer_size;
    b.prefix_len = 0;
    b.suffix_len = 0;
    b.frame_end = zmodem::ZCRCG;
    b.flags &= ~(XF_FRAME_HEX | XF_FRAME_CRC32);
    b.flags |= XF_FRAME_NEW | XF_FRAME_CRC | (crc32 ? XF_FRAME_CRC32 : 0u);
}

// zm_send_frame ends its call after each 50-byte batch, as in a transfer.
[[nodiscard]] bool encode(Block& t) {
    zedive::test::set_room(TX_PORT, DL_TX_QUEUE_SIZE);
    int sent = 1;
    while (sent == 1) sent = zmodem::zm_send_frame(t.b);
    return sent == 0;
}

std::vector<std::uint8_t> line_of(Block& t) {
    std::vector<std::uint8_t> line = zedive::test::take_written(TX_PORT);
    line.insert(line.end(), t.b.tx_buf, t.b.tx_buf + t.b.tx_count);
    return line;
}

// The line bytes of one subpacket of `data`; empty when encoding failed.
std::vector<std::uint8_t> encoded_line(const std::vector<std::uint8_t>& data, bool crc32) {
    Block t(TX_PORT);
    std::copy(data.begin(), data.end(), t.buffer.begin());
    set_subpacket(t.b, crc32);
    if (!t.ok || !encode(t)) return {};
    return line_of(t);
}

void BM_EncodeSubpacket(benchmark::State& state) {
    const bool crc32 = state.range(0) != 0;
    const auto data = random_block(BLOCK);
    const std::size_t line_bytes = encoded_line(data, crc32).size();
    Block t(TX_PORT);
    std::copy(data.begin(), data.end(), t.buffer.begin());
    for (auto _ : state) {
        set_subpacket(t.b, crc32);
        if (!encode(t)) {
            state.SkipWithError("zm_send_frame failed");
            break;
        }
        // The scripted port keeps what it was given: take it, as a line would.
        benchmark::DoNotOptimize(zedive::test::take_written(TX_PORT));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * BLOCK);
    state.counters["line_bytes"] = static_cast<double>(line_bytes);
}
BENCHMARK(BM_EncodeSubpacket)->ArgName("crc32")->Arg(0)->Arg(1);

void BM_DecodeSubpacket(benchmark::State& state) {
    const bool crc32 = state.range(0) != 0;
    const auto data = random_block(BLOCK);
    const std::vector<std::uint8_t> line = encoded_line(data, crc32);
    if (line.empty()) {
        state.SkipWithError("zm_send_frame failed");
        return;
    }
    Block r(RX_PORT);
    for (auto _ : state) {
        zedive::test::feed(RX_PORT, line);
        r.b.rx_format = crc32 ? zmodem::ZBIN32 : zmodem::ZBIN;
        r.b.rx_limit = r.b.buffer_size;
        r.b.flags |= XF_RX_RESTART | XF_RX_SUBPACKET;
        std::int32_t result = zmodem::ZRF_WAIT;
        while (result == zmodem::ZRF_WAIT) result = zmodem::zm_receive_frame(r.b);
        if (result != zmodem::ZCRCG) {
            state.SkipWithError("subpacket not decoded");
            break;
        }
    }
    if (!std::equal(data.begin(), data.end(), r.buffer.begin())) state.SkipWithError("decoded data differ");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * BLOCK);
    state.counters["line_bytes"] = static_cast<double>(line.size());
}
BENCHMARK(BM_DecodeSubpacket)->ArgName("crc32")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
