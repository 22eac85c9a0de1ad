/*
 * Drives one end of a transfer in a thread, so that a test can make its blocking call on the other
 * end. The constructor takes over the clock, opens the cable, initialises the block and starts the
 * thread; run() then steps the engine and advances the clock whenever a step was idle. While the
 * thread lives it alone writes the block, and finish() joins it before closing the transfer and
 * reading the status. Atomics carry the start, end and stop signals between the two threads.
 */
#include "driver/peer.h"

#include <chrono>
#include <cstddef>
#include <cstring>

#include <gtest/gtest.h>

namespace rurida::test {
namespace {

// The bytes from timers up to rx_block_number, and those from link_status on, are left out: a step
// that altered only these must count as idle, or the clock would not advance.
bool same_apart_from_time(const XferControlBlock& a, const XferControlBlock& b) {
    constexpr std::size_t begin = offsetof(XferControlBlock, timers);
    constexpr std::size_t end = offsetof(XferControlBlock, rx_block_number);
    constexpr std::size_t status = offsetof(XferControlBlock, link_status);
    const auto* pa = reinterpret_cast<const unsigned char*>(&a);
    const auto* pb = reinterpret_cast<const unsigned char*>(&b);
    return std::memcmp(pa, pb, begin) == 0 && std::memcmp(pa + end, pb + end, status - end) == 0;
}

}  // namespace

Peer::Peer(std::int32_t local_port, std::int32_t peer_port, std::int32_t direction, std::int32_t protocol,
           const std::string& name, const char* line)
    : local_port_(local_port), peer_port_(peer_port), direction_(direction), protocol_(protocol) {
    dl_clock_manual(1);
    EXPECT_EQ(dl_open_null_modem(local_port, peer_port, line), DL_OK);
    EXPECT_EQ(TransferFiles(XFER_OP_INIT, peer_port, static_cast<std::uint32_t>(direction), protocol,
                            name.c_str(), &block_),
              0);
    thread_ = std::thread([this] { run(); });
    // The peer's first step purges its queues: what the side under test sends
    // must come after it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!started_.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
}

Peer::~Peer() {
    finish();
    dl_close(local_port_);
    dl_close(peer_port_);
    dl_clock_manual(0);
}

void Peer::run() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!stop_.load()) {
        bool progressed = false;
        if (block_.status == XFER_RUNNING) {
            const XferControlBlock before = block_;
            TransferFiles(XFER_OP_STEP, peer_port_, static_cast<std::uint32_t>(direction_), protocol_, "",
                          &block_);
            // Cleared before the comparison, so a step that raised only this flag still counts as
            // idle.
            block_.flags &= ~XF_FILE_DONE;
            progressed = !same_apart_from_time(before, block_);
            started_.store(true);
        } else {
            ended_.store(true);
        }
        if (!progressed) {
            // The clock keeps moving after the peer has ended, so the side
            // under test always reaches an end of its own.
            dl_wait(peer_port_, 1);
            dl_clock_advance(1);
            ticks_.fetch_add(1);
        }
        if (ended_.load() && std::chrono::steady_clock::now() > deadline) break;
    }
}

std::int32_t Peer::finish() {
    // A second call, such as the destructor's after an explicit finish(), must not join the thread
    // again.
    if (finished_) return block_.status;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ended_.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop_.store(true);
    thread_.join();
    finished_ = true;
    // Comes after the join, since run() hands the same block to the engine.
    TransferFiles(XFER_OP_CLOSE, peer_port_, static_cast<std::uint32_t>(direction_), protocol_, "", &block_);
    return block_.status;
}

}  // namespace rurida::test
