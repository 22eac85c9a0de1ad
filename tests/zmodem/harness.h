// Test harnesses for the ZMODEM engines on scripted ports and the manual
// clock: one engine whose far end the test plays, and two engines joined by
// a relay that lets the test rewrite or damage the bytes in flight.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rurida32.h"
#include "wire.h"

namespace rurida::test {

// "ZS_AWAIT(50)/ZS_READ(46) status 4 ..." for failure messages.
std::string describe_zmodem(const XferControlBlock& b);

// One engine on a scripted port; the test feeds its input and reads what it
// wrote, decoded.
class Scripted {
public:
    Scripted(bool sending, const std::string& name, std::int32_t port = 30);
    ~Scripted();
    Scripted(const Scripted&) = delete;
    Scripted& operator=(const Scripted&) = delete;

    XferControlBlock& block() { return b_; }
    [[nodiscard]] std::int32_t status() const { return b_.status; }
    // One step (nothing when the transfer has ended).
    void step();
    // Steps until a step changes nothing (block apart from its timers, bytes
    // written) or the transfer ends; at most max_steps.
    void run(int max_steps = 5000);
    // Feeds bytes as if the peer had sent them.
    void send(const zwire::Bytes& bytes);
    // Moves the manual clock, then runs.
    void advance(std::int32_t ticks);
    // Everything written so far, decoded.
    [[nodiscard]] const zwire::Decoder& wire() const { return wire_; }
    // Bytes written since the last call of take().
    [[nodiscard]] zwire::Bytes take();
    // Headers written since the last call of new_headers().
    [[nodiscard]] std::vector<std::string> new_headers();
    // Runs until the engine has written a header (or max rounds without one).
    [[nodiscard]] std::string next_header(int max_ticks = 0);
    // Every file outcome a step left, with the name the block held at the end
    // of that step ("SKIPPED f.bin"): a file's outcome must be seen together
    // with its own name, before the next file replaces it.
    [[nodiscard]] const std::vector<std::string>& outcomes() const { return outcomes_; }

private:
    void collect();

    bool sending_;
    std::int32_t port_;
    XferControlBlock b_{};
    zwire::Decoder wire_;
    zwire::Bytes fresh_;
    std::size_t headers_seen_ = 0;
    std::vector<std::string> outcomes_;
};

// The ZRINIT argument of the receiver a test plays to a sender: ZF0 (the
// top byte) is full duplex, overlapped I/O, break and CRC-32; a buffer size
// of 0 lets the sender stream.
constexpr std::uint32_t RECEIVER_ZRINIT = 0x27000000;

// Plays the receiver from the sender's ZRQINIT through its first ZFILE and
// asks for the data at `position` with a ZRPOS.
void open_first_file(Scripted& s, std::uint32_t position);

// "DONE", "SKIPPED", "REFUSED", "SHORT" ("NONE" for 0, the number otherwise).
std::string outcome_name(std::uint8_t outcome);

// While it lives, the directory cannot be written by this process: its mode
// is 0555, and a process running as root acts as nobody (the file modes do
// not stop root).
class Unwritable {
public:
    explicit Unwritable(const std::string& dir);
    ~Unwritable();
    Unwritable(const Unwritable&) = delete;
    Unwritable& operator=(const Unwritable&) = delete;
    [[nodiscard]] bool active() const { return active_; }
    // False on a host where this process cannot be kept out of a directory
    // of its own (Windows under wine, whose access checks let the owner in).
    [[nodiscard]] static bool supported();

private:
    std::string dir_;
    bool dropped_ = false;
    bool active_ = false;
};

// While it lives, the file cannot be opened by this process, though a
// search still finds it: on POSIX one descriptor number is left free below
// the limit (the search takes it; root is not stopped by file modes), on
// Windows the file is held open sharing nothing.
class Unopenable {
public:
    explicit Unopenable(const std::string& path);
    ~Unopenable();
    Unopenable(const Unopenable&) = delete;
    Unopenable& operator=(const Unopenable&) = delete;
    [[nodiscard]] bool ok() const { return ok_; }

private:
    std::uint64_t saved_[2] = {};  // the descriptor limit, or the held HANDLE
    bool ok_ = false;
};

// Sender and receiver engines on two scripted ports, joined by a relay that
// passes every byte through a hook the test may set.
class Relayed {
public:
    using Hook = std::function<void(zwire::Bytes&)>;
    Relayed(const std::string& send_name, const std::string& receive_name,
            std::uint32_t receive_options = XF_RESUME);
    ~Relayed();
    Relayed(const Relayed&) = delete;
    Relayed& operator=(const Relayed&) = delete;

    Hook to_receiver;  // bytes of the sender, before the receiver gets them
    Hook to_sender;    // bytes of the receiver, before the sender gets them

    XferControlBlock& sender() { return tx_; }
    XferControlBlock& receiver() { return rx_; }
    const zwire::Decoder& sender_wire() const { return tx_wire_; }
    const zwire::Decoder& receiver_wire() const { return rx_wire_; }
    ::testing::AssertionResult run_to_end(int max_rounds = 400000);

private:
    XferControlBlock tx_{};
    XferControlBlock rx_{};
    zwire::Decoder tx_wire_;
    zwire::Decoder rx_wire_;
};

// Rewrites the ZF0 of every ZRINIT hex header passing through (headers may
// arrive split across pieces), leaving all other bytes as they are.
class ZrinitRewriter {
public:
    explicit ZrinitRewriter(std::uint8_t zf0) : zf0_(zf0) {}
    void operator()(zwire::Bytes& bytes);

private:
    std::uint8_t zf0_;
    zwire::Bytes held_;
};

}  // namespace rurida::test
