// Bytes per second and system calls per MB through a pty pair, the writer
// on the master (dl_open_fd) and the reader on the slave (dl_open_device),
// each on its own thread, moving 50 bytes per data-link call the way the
// byte layer does: a status query, then one write or read of a batch. The
// writer gathers its writes as the transfer library's blocking loop asks it
// to; the "Ungathered" run shows what the same calls cost without that.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "datalink/io_counts.h"
#include "link/byte_layer.h"
#include "link/port.h"
#include "rurida32.h"
#include "zedive32.h"

namespace {

constexpr std::int32_t WRITER = 900;
constexpr std::int32_t READER = 901;
constexpr std::size_t BATCH = 50;
constexpr std::size_t TOTAL = (16u << 20) / BATCH * BATCH;  // whole batches, about 16 MiB

struct PtyPair {
    PtyPair() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        ok = dl_open_fd(WRITER, master, master) == DL_OK &&
             dl_open_device(READER, ptsname(master), "115200,8N1") == DL_OK;
    }
    ~PtyPair() {
        (void)dl_close(READER);
        (void)dl_close(WRITER);
        if (master >= 0) close(master);
    }
    int master = -1;
    bool ok = false;
};

double cpu_seconds() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Waits until the port's transmit queue has gone to the descriptor.
void drain(std::int32_t port) {
    LinkStatus s{};
    while (dl_status(port, &s) == DL_OK && s.words[DL_STATUS_TX_WAITING] != 0) {
        (void)dl_wait(port, 1);
    }
}

void write_side() {
    std::vector<std::uint8_t> chunk(BATCH, 0x5A);
    std::size_t sent = 0;
    LinkStatus s{};
    while (sent < TOTAL) {
        if (dl_status(WRITER, &s) != DL_OK) return;
        const std::uint32_t room = s.words[DL_STATUS_TX_QUEUE_SIZE] - s.words[DL_STATUS_TX_WAITING];
        if (room < BATCH) {
            (void)dl_wait(WRITER, 1);
            continue;
        }
        if (dl_write(WRITER, BATCH, chunk.data()) != DL_OK) return;
        sent += BATCH;
    }
    drain(WRITER);
}

std::size_t read_side() {
    std::uint8_t buffer[BATCH];
    std::size_t got = 0;
    LinkStatus s{};
    while (got < TOTAL) {
        (void)dl_read(READER, 0, buffer);
        if (dl_status(READER, &s) != DL_OK) break;
        const std::uint32_t waiting = s.words[DL_STATUS_RX_WAITING];
        if (waiting == 0) {
            (void)dl_wait(READER, 1);
            continue;
        }
        const std::uint32_t n = waiting < BATCH ? waiting : BATCH;
        if (dl_read(READER, static_cast<std::int32_t>(n), buffer) != DL_OK) break;
        got += n;
    }
    return got;
}

void report(benchmark::State& state, double cpu, std::uint64_t bytes) {
    const zedive::test::IoCounts io = zedive::test::io_counts();
    const double mb = static_cast<double>(bytes) / 1e6;
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["reads/MB"] = static_cast<double>(io.reads) / mb;
    state.counters["writes/MB"] = static_cast<double>(io.writes) / mb;
    state.counters["other_calls/MB"] = static_cast<double>(io.others) / mb;
    state.counters["syscalls/MB"] = static_cast<double>(io.reads + io.writes + io.others) / mb;
    state.counters["cpu_s/MB"] = cpu / mb;
}

// Runs `send` on a thread of its own against `receive` on this one, over a
// fresh pty pair, and reports bytes, system calls and CPU time. `expect` is
// what `receive` must count.
template <typename Send, typename Receive>
void run_pair(benchmark::State& state, Send send, Receive receive, std::size_t expect, bool gather = true) {
    PtyPair pty;
    if (!pty.ok) {
        state.SkipWithError("no pty");
        return;
    }
    (void)dl_gather_writes(WRITER, gather ? 1 : 0);
    std::uint64_t bytes = 0;
    double cpu = 0;
    zedive::test::reset_io_counts();
    for (auto _ : state) {
        const double cpu_start = cpu_seconds();
        std::thread writer(send);
        const std::size_t got = receive();
        writer.join();
        cpu += cpu_seconds() - cpu_start;
        if (got != expect) state.SkipWithError("short transfer");
        bytes += got;
    }
    report(state, cpu, bytes);
}

void BM_PtyFiftyByteCalls(benchmark::State& state) { run_pair(state, write_side, read_side, TOTAL); }
BENCHMARK(BM_PtyFiftyByteCalls)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PtyFiftyByteCallsUngathered(benchmark::State& state) {
    run_pair(state, write_side, read_side, TOTAL, false);
}
BENCHMARK(BM_PtyFiftyByteCallsUngathered)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same through the byte layer itself, one byte per call as the engines use it.
void byte_layer_send() {
    XferControlBlock b{};
    b.port = WRITER;
    rurida::link::start_timer(b, rurida::link::TX_TIMER, 1000);
    for (std::size_t sent = 0; sent < TOTAL;) {
        const int r = rurida::link::xfer_put_byte(b, static_cast<std::uint8_t>(sent));
        if (r == rurida::link::BYTE_DONE) {
            ++sent;
        } else if (r == rurida::link::BYTE_FAILED) {
            return;
        } else if (b.tx_limit == 0 && b.tx_count == 0 &&
                   b.link_status.words[DL_STATUS_TX_WAITING] >= DL_TX_QUEUE_SIZE) {
            (void)dl_wait(WRITER, 1);
        }
    }
    while (rurida::link::xfer_send_now(b, 0) != rurida::link::BYTE_DONE) {
        (void)dl_wait(WRITER, 1);
    }
    drain(WRITER);
}

std::size_t byte_layer_receive() {
    XferControlBlock b{};
    b.port = READER;
    rurida::link::start_timer(b, rurida::link::RX_TIMER, 1000);
    std::size_t got = 0;
    while (got < TOTAL + 1) {
        std::uint8_t byte = 0;
        const int r = rurida::link::xfer_get_byte(b, byte);
        if (r == rurida::link::BYTE_DONE) {
            ++got;
        } else if (r == rurida::link::BYTE_FAILED) {
            break;
        } else if (b.rx_index >= b.rx_count) {
            (void)dl_wait(READER, 1);
        }
    }
    return got;
}

void BM_PtyByteLayer(benchmark::State& state) {
    run_pair(state, byte_layer_send, byte_layer_receive, TOTAL + 1);
}
BENCHMARK(BM_PtyByteLayer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
