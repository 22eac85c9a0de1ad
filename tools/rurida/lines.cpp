#include "lines.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "cancel.h"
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

std::string device_open_error(const LineOptions& o, const std::string& settings, std::int32_t code) {
    if (code == DL_ESETTINGS) {
        return "cannot configure " + o.device + " as " + settings + ": the device refuses these settings";
    }
    return "cannot open " + o.device + ": " + dl_error_text(code);
}

void say_listening(const LineOptions& o, bool quiet, const char* host, const char* service, bool ipv6) {
    if (quiet && o.service != "0") return;
    std::fprintf(stderr, ipv6 ? "rurida: listening on [%s]:%s\n" : "rurida: listening on %s:%s\n", host, service);
    std::fflush(stderr);
}

std::string socket_error(const LineOptions& o, SocketStep step, const std::string& reason) {
    const std::string why = (step == SocketStep::connect || step == SocketStep::accept) && cancel_requested()
                                ? std::string("cancelled")
                                : reason;
    switch (step) {
    case SocketStep::resolve: return "cannot resolve " + o.host + ": " + why;
    case SocketStep::connect: return "cannot connect to " + o.host + ":" + o.service + ": " + why;
    case SocketStep::resolve_listener:
        return "cannot listen on " + (o.host.empty() ? std::string("*") : o.host) + ": " + why;
    case SocketStep::listen: return "cannot listen on port " + o.service + ": " + why;
    case SocketStep::accept: break;
    }
    return "no connection accepted: " + why;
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
    // A late answer (to a ZFIN we sent twice) comes within about a round
    // trip of the first: the quiet is two of the last one the port measured
    // (our ZFIN to the receiver's) and 1 ms for the scheduling of both
    // sides, 40 ms where the port measured none. A clean end has no late
    // answer, and every millisecond here is one the session ends later.
    // The quiet is slept in one piece and judged at its end: input that came
    // meanwhile is read away and the quiet starts again.
    using Clock = std::chrono::steady_clock;
    constexpr auto kPoll = std::chrono::milliseconds(2);   // while our bytes leave
    LinkStatus at_end{};
    (void)dl_status(port_, &at_end);
    const std::int64_t round_trip_us = at_end.words[DL_STATUS_ROUND_TRIP_US];
    const auto quiet = std::chrono::microseconds(round_trip_us != 0 ? 2 * round_trip_us + 1000 : 40000);
    const auto end = Clock::now() + std::chrono::seconds(1);
    bool quiet_begun = false;
    Clock::time_point quiet_since{};
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
        LinkStatus status{};
        if (dl_status(port_, &status) != DL_OK) return;
        if (status.words[DL_STATUS_RX_WAITING] != 0) {
            if (!read_away(port_)) return;
            quiet_begun = false;
        } else if (status.words[DL_STATUS_TX_UNSENT] != 0) {
            quiet_begun = false;
        } else if (!quiet_begun) {
            quiet_begun = true;
            quiet_since = now;
        } else if (now - quiet_since >= quiet) {
            return;
        }
        std::this_thread::sleep_for(quiet_begun ? quiet - (now - quiet_since) : kPoll);
    }
}

void Line::announce(std::int32_t direction, std::int32_t protocol) {
    if (protocol != XFER_PROTO_ZMODEM) return;
    const char* text = direction == XFER_SEND ? "rz\r" : line_is_tty_ ? "rz waiting to receive." : nullptr;
    if (text == nullptr) return;
    // The transfer's first step purges our output; it does so here, before
    // the text, so that it finds only the text (a purge leaves a short write
    // onto an empty queue in the device) and not what a terminal session
    // wrote before, which would make it flush the device, text and all.
    (void)dl_purge(port_, 1);
    if (dl_write(port_, static_cast<std::int32_t>(std::strlen(text)), text) != DL_OK) return;
    // The engine's first step empties the port's queue: the text must have
    // left it by then. The device keeps it (a purge leaves a short write
    // onto an empty queue there), so nothing is waited for once it is in.
    for (int waited_ms = 0; waited_ms < 1000; waited_ms += 2) {
        LinkStatus s{};
        if (dl_status(port_, &s) != DL_OK || s.words[DL_STATUS_TX_WAITING] == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace rurida::tool
