// bench_driver_idle: processor time of a blocking transfer on a slow line,
// with and without the driver's one-tick port wait after idle steps.
//
//   bench_driver_idle [--mode both|wait|spin] [--size BYTES] [--protocol N]
//                     [--direction send|receive] [--line MODEL]
//
// The blocking call runs on the main thread over an in-memory null-modem
// cable with the line model (default "rate=11520": 115200 baud, 10 bits a
// byte); the peer engine runs in a second thread that sleeps on its port
// whenever a step did nothing, so its own cost stays out of the figures.
// Reported per mode: wall time, the blocking thread's processor time, and
// that time as a share of one core. RURIDA_DRIVER_NO_WAIT=1 in the
// environment is the same as --mode spin.
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "rurida32.h"
#include "transfer/driver.h"

namespace {

namespace fs = std::filesystem;

// The two ends of one cable: run_once opens them together, hands kPort to the blocking call and
// kPeerPort to the peer thread, and closes both before it returns, so a second mode can open them
// again.
constexpr std::int32_t kPort = 70;
constexpr std::int32_t kPeerPort = 71;

struct Options {
    std::string mode = "both";
    // At the default line rate of 11520 bytes per second, 262144 bytes take at least 22.8 s on the
    // wire, and mode "both" sends them twice.
    std::size_t size = 256 * 1024;
    std::int32_t protocol = XFER_PROTO_YMODEM;
    std::int32_t direction = XFER_RECEIVE;  // of the blocking call
    std::string line = "rate=11520";
};

// The clock counts the calling thread alone, so both readings of an interval must come from the
// thread being measured; the peer thread's time never enters the difference.
double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Compares two byte ranges: from the start up to timers, and from rx_block_number up to
// link_status. What lies between timers and rx_block_number, and everything from link_status on,
// is ignored. This relies on timers, rx_block_number and link_status being declared in that order;
// a member moved across one of these borders changes what counts as progress.
bool same_apart_from_time(const XferControlBlock& a, const XferControlBlock& b) {
    constexpr std::size_t begin = offsetof(XferControlBlock, timers);
    constexpr std::size_t end = offsetof(XferControlBlock, rx_block_number);
    constexpr std::size_t status = offsetof(XferControlBlock, link_status);
    const auto* pa = reinterpret_cast<const unsigned char*>(&a);
    const auto* pb = reinterpret_cast<const unsigned char*>(&b);
    return std::memcmp(pa, pb, begin) == 0 && std::memcmp(pa + end, pb + end, status - end) == 0;
}

// The defaults describe a failed run: if the cable can't be opened, run_once returns them nearly
// untouched, and identical == false makes main count a failure.
struct Run {
    std::int32_t result = -1;
    std::int32_t peer_status = -1;
    double wall = 0;
    double cpu = 0;
    bool identical = false;
};

Run run_once(const Options& o, bool idle_wait, const fs::path& root) {
    const fs::path out = root / "out";
    const fs::path in = root / "in";
    // Emptied for each run, so a file received in the previous mode can't pass the comparison at
    // the end.
    fs::remove_all(in);
    fs::create_directories(in);
    const std::string send_name = (out / "payload.bin").string();
    const std::string receive_name = in.string() + "/";

    Run r;
    if (dl_open_null_modem(kPort, kPeerPort, o.line.c_str()) != DL_OK) {
        std::fprintf(stderr, "cannot open the null-modem cable with \"%s\"\n", o.line.c_str());
        return r;
    }
    const std::int32_t peer_direction = o.direction == XFER_SEND ? XFER_RECEIVE : XFER_SEND;
    XferControlBlock peer{};
    TransferFiles(XFER_OP_INIT, kPeerPort, static_cast<std::uint32_t>(peer_direction), o.protocol,
                  peer_direction == XFER_SEND ? send_name.c_str() : receive_name.c_str(), &peer);
    std::atomic<bool> stop{false};
    std::thread peer_thread([&] {
        while (!stop.load() && peer.status == XFER_RUNNING) {
            const XferControlBlock before = peer;
            TransferFiles(XFER_OP_STEP, kPeerPort, static_cast<std::uint32_t>(peer_direction), o.protocol, "",
                          &peer);
            // Cleared after each step and before the comparison, so a step that did nothing but
            // raise this flag still counts as idle and leads to the wait.
            peer.flags &= ~XF_FILE_DONE;
            if (same_apart_from_time(before, peer)) dl_wait(kPeerPort, 1);
        }
    });

    rurida::transfer::DriverOptions driver;
    driver.idle_wait = idle_wait;
    const auto wall_start = std::chrono::steady_clock::now();
    // Read after the wall clock starts, and read again before it stops, so the processor interval
    // lies inside the wall interval.
    const double cpu_start = thread_cpu_seconds();
    r.result = rurida::transfer::run_blocking(
        kPort, o.direction, o.protocol, o.direction == XFER_SEND ? send_name.c_str() : receive_name.c_str(),
        driver);
    r.cpu = thread_cpu_seconds() - cpu_start;
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();

    // A peer still running after the blocking call ended has lost its partner.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (peer.status == XFER_RUNNING && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop.store(true);
    // The join has to precede the close calls below: until the thread ends, it may still be
    // stepping this control block and waiting on kPeerPort.
    peer_thread.join();
    r.peer_status = peer.status;
    TransferFiles(XFER_OP_CLOSE, kPeerPort, static_cast<std::uint32_t>(peer_direction), o.protocol, "", &peer);
    dl_close(kPort);
    dl_close(kPeerPort);

    std::ifstream a(out / "payload.bin", std::ios::binary);
    std::ifstream b(in / "payload.bin", std::ios::binary);
    const std::string sa((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
    const std::string sb((std::istreambuf_iterator<char>(b)), std::istreambuf_iterator<char>());
    // A file that can't be opened reads as an empty string, so two missing files would compare
    // equal; the size check rejects that for any nonzero size.
    r.identical = sa.size() == o.size && sa == sb;
    return r;
}

int usage() {
    std::fprintf(stderr,
                 "usage: bench_driver_idle [--mode both|wait|spin] [--size BYTES] [--protocol N]\n"
                 "                         [--direction send|receive] [--line MODEL]\n");
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // Applied before the arguments are parsed, so an explicit --mode overrides the environment.
    if (const char* off = std::getenv("RURIDA_DRIVER_NO_WAIT"); off != nullptr && std::strcmp(off, "1") == 0) {
        o.mode = "spin";
    }
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Every option takes a value, so a lone last argument ends in usage. A bad value for
        // --mode or --direction also gets there, by matching none of the branches.
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        if (arg == "--mode" && (value == "both" || value == "wait" || value == "spin")) {
            o.mode = value;
        } else if (arg == "--size") {
            o.size = static_cast<std::size_t>(std::strtoull(value.c_str(), nullptr, 10));
        } else if (arg == "--protocol") {
            o.protocol = std::atoi(value.c_str());
        } else if (arg == "--direction" && (value == "send" || value == "receive")) {
            o.direction = value == "send" ? XFER_SEND : XFER_RECEIVE;
        } else if (arg == "--line") {
            o.line = value;
        } else {
            return usage();
        }
    }

    // The process id keeps benchmarks running at the same time out of each other's files.
    const fs::path root = fs::temp_directory_path() / ("bench_driver_idle." + std::to_string(::getpid()));
    fs::create_directories(root / "out");
    {
        // The enclosing block closes the stream, which flushes the payload to disk before run_once
        // has it sent.
        std::ofstream payload(root / "out" / "payload.bin", std::ios::binary);
        // State of a xorshift generator. It must not start at zero, since the shifts and XORs
        // would then yield zero forever. The fixed start gives each mode and each invocation the
        // same bytes for a given size.
        std::uint32_t x = 2463534242u;
        for (std::size_t i = 0; i < o.size; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            payload.put(static_cast<char>(x >> 24));
        }
    }

    std::vector<bool> modes;
    // "both" passes this test and the next, giving true then false; "wait" leaves only true and
    // "spin" only false.
    if (o.mode != "spin") modes.push_back(true);
    if (o.mode != "wait") modes.push_back(false);
    std::printf("%zu bytes, protocol %d, blocking call %s, line \"%s\"\n", o.size, o.protocol,
                o.direction == XFER_SEND ? "sending" : "receiving", o.line.c_str());
    std::printf("%-10s %8s %8s %10s %9s %6s %s\n", "mode", "result", "peer", "wall s", "cpu s", "core", "file");
    int failures = 0;
    for (bool wait : modes) {
        const Run r = run_once(o, wait, root);
        // The share is processor time over wall time: 0.5 s in a 25 s run prints 2.0%. Wall time
        // stays 0 when the cable did not open, hence the guard on the division.
        std::printf("%-10s %8d %8d %10.2f %9.3f %5.1f%% %s\n", wait ? "wait" : "spin", r.result, r.peer_status,
                    r.wall, r.cpu, r.wall > 0 ? 100.0 * r.cpu / r.wall : 0.0,
                    r.identical ? "identical" : "DIFFERS");
        // The peer's status is printed but doesn't decide the outcome; the blocking call's result
        // and the file comparison do.
        if (r.result != XFER_COMPLETE || !r.identical) ++failures;
    }
    fs::remove_all(root);
    return failures == 0 ? 0 : 1;
}
