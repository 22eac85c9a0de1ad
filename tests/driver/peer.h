// The far end of a blocking transfer: an engine on the other end of a
// null-modem cable, stepped in a thread of its own on the manual clock. The
// peer moves the clock one tick whenever its step changed nothing and a short
// wait brought no input, so the line model and every timeout advance as fast
// as the two sides allow. A tick takes at least the 2 ms of real time that a
// wait on the manual clock lasts, so the peer's default timeouts are far
// longer than any pause of the side under test.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "rurida32.h"

namespace rurida::test {

class Peer {
public:
    // Opens the cable (local_port for the test, peer_port for the peer) and
    // starts the peer's engine in the given direction; returns after its
    // first step.
    Peer(std::int32_t local_port, std::int32_t peer_port, std::int32_t direction, std::int32_t protocol,
         const std::string& name, const char* line = nullptr);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Waits until the peer's transfer has ended (or a real-time limit of
    // 20 s passed), stops the thread, closes the transfer and returns its
    // status (4 when it never ended).
    std::int32_t finish();
    [[nodiscard]] const XferControlBlock& block() const { return block_; }
    [[nodiscard]] std::uint32_t ticks_advanced() const { return ticks_; }

private:
    void run();

    std::int32_t local_port_, peer_port_, direction_, protocol_;
    XferControlBlock block_{};
    std::atomic<bool> stop_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> ended_{false};
    std::atomic<std::uint32_t> ticks_{0};
    std::thread thread_;
    bool finished_ = false;
};

}  // namespace rurida::test
