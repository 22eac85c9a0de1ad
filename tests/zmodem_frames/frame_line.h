// A control block on a scripted port for the frame layer tests: the test
// sets the room the port offers on each call and feeds the input in chunks
// of chosen sizes, and reads back every line byte the layer produced.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "datalink/test_port.h"
#include "rurida32.h"
#include "zedive32.h"

namespace rurida::test::frames {

using Bytes = std::vector<std::uint8_t>;

// Bytes from text; "\x18" and friends spelled in the literal.
inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Hex rendering for failure messages.
std::string hex_of(const Bytes& bytes);

class FrameLine {
public:
    explicit FrameLine(std::int32_t port);
    ~FrameLine();
    FrameLine(const FrameLine&) = delete;
    FrameLine& operator=(const FrameLine&) = delete;

    XferControlBlock b{};
    Bytes buffer = Bytes(1024);
    // Gives the block a buffer of `size` bytes in place of the 1024.
    void resize_buffer(std::size_t size);

    // --- transmitter side ---
    // Drives zm_send_frame until it returns 0 or -1, offering `room` bytes of
    // transmit room before every call, so every (room+1)-th put is refused.
    // Returns the last result; `calls` counts the calls made.
    int send(std::uint32_t room, int* calls = nullptr, int max_calls = 100000);
    // Every byte handed to the byte layer so far: written ones and the open batch.
    [[nodiscard]] Bytes line();
    // Lengths of the writes seen by send(), in order.
    std::vector<std::size_t> writes;

    // --- receiver side ---
    // Starts a frame: a header, or a subpacket of at most `limit` data bytes.
    void await_header();
    void await_subpacket(std::int32_t limit);
    // Feeds `input` `chunk` bytes at a time, each chunk only once the
    // previous one is used up, calling zm_receive_frame until it returns
    // something other than ZRF_WAIT. ZRF_WAIT once the input is used up.
    std::int32_t receive(const Bytes& input, std::size_t chunk);
    // Bytes the receiver took in the last receive(), from this input and
    // from what an earlier one left unread.
    [[nodiscard]] std::size_t consumed() const { return consumed_; }

private:
    std::int32_t port_;
    Bytes written_;
    std::size_t consumed_ = 0;
};

}  // namespace rurida::test::frames
