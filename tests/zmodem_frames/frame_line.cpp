/*
 * Runs the frame sender and receiver call by call against a scripted port, so a test decides how
 * much room or input a call finds. send() gathers what the port took in written_, and line() adds
 * the batch still open in the control block. receive() derives the bytes used from what stays
 * unread. The control block points into buffer, so resizing one means updating the other.
 */
#include "frame_line.h"

#include <algorithm>
#include <cstdio>

#include "zmodem/frame_receiver.h"
#include "zmodem/frame_transmitter.h"

namespace rurida::test::frames {

namespace script = zedive::test;

std::string hex_of(const Bytes& bytes) {
    std::string s;
    char two[4];
    for (std::uint8_t byte : bytes) {
        // Two digits, a space and the terminating zero fill the four chars: 0x0A gives "0A ".
        std::snprintf(two, sizeof two, "%02X ", byte);
        s += two;
    }
    return s;
}

FrameLine::FrameLine(std::int32_t port) : port_(port) {
    dl_clock_manual(1);
    EXPECT_EQ(script::open_script_port(port_), DL_OK);
    b.port = port_;
    b.buffer = buffer.data();
    b.buffer_size = static_cast<std::int32_t>(buffer.size());
    b.rx_timeout = 180;
    b.tx_timeout = 90;
    b.file_handle = -1;
}

FrameLine::~FrameLine() {
    dl_close(port_);
    dl_clock_manual(0);
}

int FrameLine::send(std::uint32_t room, int* calls, int max_calls) {
    int result = 1;
    int n = 0;
    while (n < max_calls) {
        script::set_room(port_, room);
        result = zmodem::zm_send_frame(b);
        ++n;
        const Bytes w = script::take_written(port_);
        // One entry per call that wrote, with all the bytes of that call together.
        if (!w.empty()) {
            writes.push_back(w.size());
            written_.insert(written_.end(), w.begin(), w.end());
        }
        if (result != 1) break;
    }
    if (calls != nullptr) *calls = n;
    return result;
}

Bytes FrameLine::line() {
    const Bytes w = script::take_written(port_);
    written_.insert(written_.end(), w.begin(), w.end());
    Bytes all = written_;
    // Added to the copy only: in written_ the open batch would show up again once the port takes
    // it.
    all.insert(all.end(), b.tx_buf, b.tx_buf + b.tx_count);
    return all;
}

void FrameLine::resize_buffer(std::size_t size) {
    buffer.assign(size, 0);
    b.buffer = buffer.data();
    b.buffer_size = static_cast<std::int32_t>(size);
}

void FrameLine::await_header() {
    b.flags |= XF_RX_RESTART;
    // Still set from an earlier await_subpacket(), this flag would ask for a subpacket again.
    b.flags &= ~XF_RX_SUBPACKET;
}

void FrameLine::await_subpacket(std::int32_t limit) {
    b.flags |= XF_RX_RESTART | XF_RX_SUBPACKET;
    b.rx_limit = limit;
}

std::int32_t FrameLine::receive(const Bytes& input, std::size_t chunk) {
    std::size_t fed = 0;
    const auto unread = [&] { return script::input_left(port_) + (b.rx_count - b.rx_index); };
    const std::size_t unread_before = unread();
    std::int32_t result = zmodem::ZRF_WAIT;
    const auto layer_empty = [&] {
        return script::input_left(port_) == 0 && b.rx_index == b.rx_count;
    };
    for (int calls = 0; calls < 100000; ++calls) {
        if (layer_empty() && fed < input.size()) {
            const std::size_t n = std::min(chunk, input.size() - fed);
            script::feed(port_, input.data() + fed, n);
            fed += n;
        }
        result = zmodem::zm_receive_frame(b);
        if (result != zmodem::ZRF_WAIT) break;
        // Tested after the call, so empty input still gets one call, in which a timeout or link
        // error can show.
        if (fed == input.size() && layer_empty()) break;
    }
    // Counts leftovers from before: 3 unread, 10 fed and 4 unread now make 9 consumed.
    consumed_ = unread_before + fed - unread();
    return result;
}

}  // namespace rurida::test::frames
