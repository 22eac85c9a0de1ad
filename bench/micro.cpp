// Micro-benchmarks of the hot loops of a transfer: the two CRCs and the scan
// for bytes to escape, each against the kernel it replaced, and one
// 1024-byte ZMODEM data subpacket encoded through the byte layer and decoded
// back, on a scripted port so no system call is counted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
// Each kernel against the one it replaced, over a 50-byte batch, a 1024-byte
// block and 64 KiB, and over a block in runs as the engines take it.

// The CRC-32 helper before: slicing by eight.
struct Slice8 {
    std::array<std::array<std::uint32_t, 256>, 8> t{};
    Slice8() {
        for (std::size_t i = 0; i < 256; ++i) t[0][i] = zmodem::CRC32_TABLE[i];
        for (std::size_t k = 1; k < 8; ++k) {
            for (std::size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
        }
    }
    [[nodiscard]] std::uint32_t run(std::uint32_t crc, const std::uint8_t* data, std::size_t length) const {
        const auto le32 = [](const std::uint8_t* p) {
            return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                   static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
        };
        for (; length >= 8; data += 8, length -= 8) {
            const std::uint32_t low = crc ^ le32(data);
            const std::uint32_t high = le32(data + 4);
            crc = t[7][low & 0xFFu] ^ t[6][(low >> 8) & 0xFFu] ^ t[5][(low >> 16) & 0xFFu] ^ t[4][low >> 24] ^
                  t[3][high & 0xFFu] ^ t[2][(high >> 8) & 0xFFu] ^ t[1][(high >> 16) & 0xFFu] ^ t[0][high >> 24];
        }
        for (; length != 0; ++data, --length) crc = zmodem::crc32_update(crc, *data);
        return crc;
    }
};
const Slice8 SLICE8;

// Bytes 0 stands for what the engines hand over: a 1024-byte block in runs
// of 1 to 50 bytes (the byte layer's batches, cut where bytes are escaped).
std::vector<std::size_t> batch_runs() {
    std::mt19937 gen(50);
    std::vector<std::size_t> runs;
    for (std::size_t total = 0; total < BLOCK;) {
        const std::size_t n = std::min<std::size_t>(1 + gen() % 50, BLOCK - total);
        runs.push_back(n);
        total += n;
    }
    return runs;
}

template <typename Kernel>
void crc_bench(benchmark::State& state, Kernel kernel) {
    if (state.range(0) == 0) {
        const auto data = random_block(BLOCK);
        const auto runs = batch_runs();
        for (auto _ : state) {
            const std::uint8_t* p = data.data();
            for (const std::size_t n : runs) {
                benchmark::DoNotOptimize(kernel(p, n));
                p += n;
            }
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * BLOCK);
        return;
    }
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const auto data = random_block(n);
    for (auto _ : state) benchmark::DoNotOptimize(kernel(data.data(), n));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n));
}

#define CRC_SIZES ArgName("bytes")->Arg(0)->Arg(50)->Arg(1024)->Arg(65536)

// Before: the engines and the helper took the CRC-16 one byte at a time.
void BM_Crc16_OldBytes(benchmark::State& state) {
    crc_bench(state, [](const std::uint8_t* p, std::size_t n) {
        std::uint16_t crc = 0;
        for (std::size_t i = 0; i < n; ++i) crc = xmodem::crc16_update(crc, p[i]);
        return crc;
    });
}
BENCHMARK(BM_Crc16_OldBytes)->CRC_SIZES;

void BM_Crc16_Run(benchmark::State& state) {
    crc_bench(state, [](const std::uint8_t* p, std::size_t n) { return xmodem::crc16_run(0, p, n); });
}
BENCHMARK(BM_Crc16_Run)->CRC_SIZES;

void BM_Crc32_OldBytes(benchmark::State& state) {
    crc_bench(state, [](const std::uint8_t* p, std::size_t n) {
        std::uint32_t crc = zmodem::CRC32_INIT;
        for (std::size_t i = 0; i < n; ++i) crc = zmodem::crc32_update(crc, p[i]);
        return crc;
    });
}
BENCHMARK(BM_Crc32_OldBytes)->CRC_SIZES;

void BM_Crc32_OldSlice8(benchmark::State& state) {
    crc_bench(state, [](const std::uint8_t* p, std::size_t n) { return SLICE8.run(zmodem::CRC32_INIT, p, n); });
}
BENCHMARK(BM_Crc32_OldSlice8)->CRC_SIZES;

void BM_Crc32_Tables(benchmark::State& state) {
    crc_bench(state, [](const std::uint8_t* p, std::size_t n) {
        return zmodem::kernels::crc32_tables(zmodem::CRC32_INIT, p, n);
    });
}
BENCHMARK(BM_Crc32_Tables)->ArgName("bytes")->Arg(0)->Arg(50)->Arg(64)->Arg(128)->Arg(256)->Arg(1024)->Arg(65536);

void BM_Crc32_Fold(benchmark::State& state) {
    if (!zmodem::kernels::crc32_fold_available()) {
        state.SkipWithError("no carry-less multiply on this processor");
        return;
    }
    crc_bench(state, [](const std::uint8_t* p, std::size_t n) {
        return zmodem::kernels::crc32_fold(zmodem::CRC32_INIT, p, n);
    });
}
BENCHMARK(BM_Crc32_Fold)->ArgName("bytes")->Arg(0)->Arg(50)->Arg(64)->Arg(128)->Arg(256)->Arg(1024)->Arg(65536);

void BM_Crc32_FoldWide(benchmark::State& state) {
    if (!zmodem::kernels::crc32_fold_wide_available()) {
        state.SkipWithError("no 512-bit carry-less multiply on this processor");
        return;
    }
    crc_bench(state, [](const std::uint8_t* p, std::size_t n) {
        return zmodem::kernels::crc32_fold_wide(zmodem::CRC32_INIT, p, n);
    });
}
BENCHMARK(BM_Crc32_FoldWide)->ArgName("bytes")->Arg(0)->Arg(256)->Arg(512)->Arg(1024)->Arg(65536);

// What the library uses: the folding kernel from its threshold on, where it can.
void BM_Crc32_Run(benchmark::State& state) {
    crc_bench(state, [](const std::uint8_t* p, std::size_t n) { return zmodem::crc32_run(zmodem::CRC32_INIT, p, n); });
}
BENCHMARK(BM_Crc32_Run)->CRC_SIZES;

// --- the escape scan ---------------------------------------------------------------
// A 1024-byte block escaped into a buffer with room for all of it: random
// data (about one byte in 43 escaped) and every value in turn (6 in 256).

// Before: a table lookup and a store per byte.
std::size_t escape_bytes_old(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    std::size_t used = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t byte = in[i];
        if (zmodem::ESCAPED[byte]) {
            out[used++] = zmodem::ZDLE;
            out[used++] = static_cast<std::uint8_t>(byte ^ zmodem::ESCAPE_XOR);
        } else {
            out[used++] = byte;
        }
    }
    return used;
}

// Now: a word at a time up to the next byte to escape, the clean run copied whole.
std::size_t escape_runs(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    std::size_t taken = 0;
    return zmodem::escape_into(in, n, out, 2 * n, taken);
}

std::vector<std::uint8_t> every_value_block() {
    std::vector<std::uint8_t> v(BLOCK);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(i);
    return v;
}

template <std::size_t (*Escape)(const std::uint8_t*, std::size_t, std::uint8_t*)>
void BM_Escape(benchmark::State& state) {
    const auto data = state.range(0) == 0 ? random_block(BLOCK) : every_value_block();
    std::vector<std::uint8_t> out(2 * BLOCK);
    std::size_t used = 0;
    for (auto _ : state) {
        used = Escape(data.data(), data.size(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    std::vector<std::uint8_t> want(2 * BLOCK);
    if (used != escape_bytes_old(data.data(), data.size(), want.data()) ||
        !std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(used), want.begin())) {
        state.SkipWithError("escaped bytes differ");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * BLOCK);
    state.counters["line_bytes"] = static_cast<double>(used);
}
BENCHMARK_TEMPLATE(BM_Escape, escape_bytes_old)->ArgName("every_value")->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(BM_Escape, escape_runs)->ArgName("every_value")->Arg(0)->Arg(1);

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
