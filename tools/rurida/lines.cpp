#include "lines.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "rurida32.h"
#include "zedive32.h"

namespace rurida::tool {

std::string dl_error_text(std::int32_t code) {
    switch (code) {
    case DL_ENOPORT: return "no such port";
    case DL_EHUNGUP: return "the peer hung up";
    case DL_EDEVICE: return "device error";
    case DL_EINUSE: return "port number in use";
    case DL_ESETTINGS: return "settings cannot be honoured";
    case DL_EOPEN: return "cannot be opened";
    case DL_ENOMEM: return "out of memory";
    default: break;
    }
    return "data-link error " + std::to_string(code);
}

std::string device_settings(const LineOptions& o) {
    std::string s = std::to_string(o.baud) + ",8";
    s += o.parity == "even" ? "E" : o.parity == "odd" ? "O" : "N";
    s += "1";
    if (o.flow != "none") s += "," + o.flow;
    return s;
}

namespace {

// Reads away what is waiting; false once the line has failed or hung up.
bool read_away(std::int32_t port) {
    LinkStatus status{};
    if (dl_status(port, &status) != DL_OK) return false;
    std::uint32_t waiting = status.words[DL_STATUS_RX_WAITING];
    std::uint8_t discard[256];
    while (waiting > 0) {
        const std::uint32_t n = waiting < sizeof discard ? waiting : sizeof discard;
        if (dl_read(port, static_cast<std::int32_t>(n), discard) != DL_OK) return false;
        waiting -= n;
    }
    return true;
}

}  // namespace

void Line::let_the_peer_finish(std::int32_t direction, std::int32_t protocol) {
    if (direction != XFER_SEND || protocol != XFER_PROTO_ZMODEM) return;
    if (!line_is_tty_) {
        // rz answers a late repeat of its ZFIN about 125 ms after the line
        // went quiet; a peer that has finished hangs up, which ends the wait
        // at once.
        constexpr std::int32_t kQuietTicks = 9;  // half a second
        constexpr std::int32_t kMostTicks = DL_TICKS_PER_SECOND;
        for (std::int32_t waited = 0; waited < kMostTicks; waited += kQuietTicks) {
            if (dl_wait(port_, kQuietTicks) != DL_OK) return;
            LinkStatus status{};
            if (dl_status(port_, &status) != DL_OK || status.words[DL_STATUS_RX_WAITING] == 0) return;
            if (!read_away(port_)) return;
        }
        return;
    }
    // A terminal raises no SIGPIPE in the peer and does not hang up when it
    // exits: what is left is to see the "OO" out of the device (a pty holds
    // written bytes until its master reads them, and closing may drop them)
    // and to keep a late answer of the receiver from reaching whatever reads
    // the terminal next.
    constexpr auto kPoll = std::chrono::milliseconds(2);
    constexpr int kQuietPolls = 20;   // 40 ms with nothing arriving
    constexpr int kMostPolls = 500;   // a second at most
    int quiet = 0;
    for (int polls = 0; polls < kMostPolls && quiet < kQuietPolls; ++polls) {
        LinkStatus status{};
        if (dl_status(port_, &status) != DL_OK) return;
        const bool unsent = status.words[DL_STATUS_TX_UNSENT] != 0;
        if (status.words[DL_STATUS_RX_WAITING] != 0) {
            if (!read_away(port_)) return;
            quiet = 0;
        } else if (!unsent) {
            ++quiet;
        }
        std::this_thread::sleep_for(kPoll);
    }
}

void Line::announce(std::int32_t direction, std::int32_t protocol) {
    if (protocol != XFER_PROTO_ZMODEM) return;
    const char* text = direction == XFER_SEND ? "rz\r" : line_is_tty_ ? "rz waiting to receive." : nullptr;
    if (text == nullptr) return;
    if (dl_write(port_, static_cast<std::int32_t>(std::strlen(text)), text) != DL_OK) return;
    // The engine's first step empties the port's queue and the device's
    // output: the text must be past both by then. A serial device counts
    // what it holds, but not its transmitter's last bytes; a pty hands
    // written bytes to its master a moment after the write, and until then
    // they can be flushed away.
    const int unsent = line_is_tty_ ? DL_STATUS_TX_UNSENT : DL_STATUS_TX_WAITING;
    for (int waited_ms = 0; waited_ms < 1000; waited_ms += 2) {
        LinkStatus s{};
        if (dl_status(port_, &s) != DL_OK || s.words[unsent] == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (line_is_tty_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace rurida::tool
