/*
 * Drives ZMODEM engines over scripted ports and a hand-advanced clock, either one engine against
 * bytes a test makes up or a sender and a receiver joined to each other. Each step lets an engine
 * act, then empties its port and decodes what it wrote, so tests can compare headers and frames.
 * The clock is advanced only on request or once the engines have settled, which keeps timeouts
 * independent of the host's speed. A byte filter for the joined case swaps the receiver's ZRINIT
 * for one with other capabilities.
 */
#include "harness.h"

#include <cstddef>
#include <cstring>
#include <sstream>

#include "datalink/test_port.h"
#include "support/pair.h"
#include "zmodem/engine_states.h"

namespace rurida::test {
namespace {

constexpr std::int32_t RELAY_TX_PORT = 40;
constexpr std::int32_t RELAY_RX_PORT = 41;

// Restores the full transmit room as well, as if the line had drained, so room used by earlier
// output does not hold back the engine's next step.
zwire::Bytes take_port(std::int32_t port) {
    zwire::Bytes out = zedive::test::take_written(port);
    zedive::test::set_room(port, DL_TX_QUEUE_SIZE);
    return out;
}

void step_engine(bool sending, XferControlBlock& b) {
    if (b.status != XFER_RUNNING) return;
    if (sending) {
        zelkxfer_sendfiles(XFER_PROTO_ZMODEM, &b);
    } else {
        zelkxfer_getfiles(XFER_PROTO_ZMODEM, &b);
    }
}

}  // namespace

std::string describe_zmodem(const XferControlBlock& b) {
    std::ostringstream out;
    out << zmodem::zmodem_state_name(b.state) << "(" << b.state << ")";
    if (b.state >= 40) out << "/" << zmodem::zmodem_state_name(b.substate) << "(" << b.substate << ")";
    out << " status " << b.status << " byte_count " << b.byte_count << " errors " << b.error_count
        << " retries " << b.retry_count << " file \"" << b.file_name << "\"";
    return out.str();
}

std::string outcome_name(std::uint8_t outcome) {
    switch (outcome) {
    case XF_OUTCOME_NONE: return "NONE";
    case XF_OUTCOME_DONE: return "DONE";
    case XF_OUTCOME_SKIPPED: return "SKIPPED";
    case XF_OUTCOME_REFUSED: return "REFUSED";
    case XF_OUTCOME_SHORT: return "SHORT";
    default: return std::to_string(outcome);
    }
}

// The header number carries ZF0 in its top byte: 16777216 is 0x01000000, so ZF0 is 1. ASSERT_EQ
// leaves only this function on a mismatch; the calling test carries on unless it checks for a
// fatal failure.
void open_first_file(Scripted& s, std::uint32_t position) {
    ASSERT_EQ(s.next_header(), "ZRQINIT 0");
    s.send(zwire::hex_header(zwire::ZRINIT, RECEIVER_ZRINIT));
    ASSERT_EQ(s.next_header(), "ZFILE 16777216");
    s.run();
    s.send(zwire::hex_header(zwire::ZRPOS, position));
    s.run();
}

Scripted::Scripted(bool sending, const std::string& name, std::int32_t port)
    : sending_(sending), port_(port) {
    // The clock must be manual before the engine starts, so that no real time enters its timers.
    // The checks are EXPECT because ASSERT cannot return from a constructor.
    dl_clock_manual(1);
    EXPECT_EQ(zedive::test::open_script_port(port_), DL_OK);
    EXPECT_EQ(TransferFiles(XFER_OP_INIT, port_, sending ? XFER_SEND : XFER_RECEIVE,
                            XFER_PROTO_ZMODEM, name.c_str(), &b_),
              0);
}

Scripted::~Scripted() {
    TransferFiles(XFER_OP_CLOSE, port_, sending_ ? XFER_SEND : XFER_RECEIVE, XFER_PROTO_ZMODEM, "", &b_);
    dl_close(port_);
    dl_clock_manual(0);
}

// The same bytes go two ways: wire_ decodes the whole history, while fresh_ holds them raw until
// take() empties it.
void Scripted::collect() {
    const zwire::Bytes bytes = take_port(port_);
    wire_.feed(bytes);
    fresh_.insert(fresh_.end(), bytes.begin(), bytes.end());
}

void Scripted::step() {
    const std::uint8_t before = b_.file_outcome;
    step_engine(sending_, b_);
    collect();
    // An outcome is recorded when it changes to something other than NONE, so DONE, NONE, DONE
    // gives two entries while a DONE that persists over several steps gives one.
    if (b_.file_outcome != before && b_.file_outcome != XF_OUTCOME_NONE) {
        const char* slash = std::strrchr(b_.file_name, '/');
        outcomes_.push_back(outcome_name(b_.file_outcome) + " " + (slash != nullptr ? slash + 1 : b_.file_name));
    }
}

// Steps until one step neither writes a byte nor changes the block apart from its time fields. The
// clock stands still meanwhile, so an engine waiting for a timeout counts as settled.
void Scripted::run(int max_steps) {
    for (int i = 0; i < max_steps && b_.status == XFER_RUNNING; ++i) {
        const XferControlBlock before = b_;
        const std::size_t seen = fresh_.size();
        step();
        if (same_apart_from_time(before, b_) && fresh_.size() == seen) return;
    }
}

void Scripted::send(const zwire::Bytes& bytes) { zedive::test::feed(port_, bytes); }

// The ticks pass in one jump, with no engine step in between.
void Scripted::advance(std::int32_t ticks) {
    dl_clock_advance(ticks);
    run();
}

zwire::Bytes Scripted::take() {
    zwire::Bytes out;
    out.swap(fresh_);
    return out;
}

// Shares headers_seen_ with next_header(), so a header handed out by one is not returned by the
// other.
std::vector<std::string> Scripted::new_headers() {
    const std::vector<std::string> all = wire_.headers();
    std::vector<std::string> out(all.begin() + static_cast<std::ptrdiff_t>(headers_seen_), all.end());
    headers_seen_ = all.size();
    return out;
}

std::string Scripted::next_header(int max_ticks) {
    for (int tick = 0; tick <= max_ticks; ++tick) {
        run();
        const std::vector<std::string> all = wire_.headers();
        // Looked at before the status, so headers written by an engine that has just ended still
        // come out, one per call.
        if (all.size() > headers_seen_) return all[headers_seen_++];
        if (b_.status != XFER_RUNNING) break;
        dl_clock_advance(1);
    }
    return "(none)";
}

Relayed::Relayed(const std::string& send_name, const std::string& receive_name,
                 std::uint32_t receive_options) {
    dl_clock_manual(1);
    EXPECT_EQ(zedive::test::open_script_port(RELAY_TX_PORT), DL_OK);
    EXPECT_EQ(zedive::test::open_script_port(RELAY_RX_PORT), DL_OK);
    EXPECT_EQ(TransferFiles(XFER_OP_INIT, RELAY_TX_PORT, XFER_SEND, XFER_PROTO_ZMODEM,
                            send_name.c_str(), &tx_),
              0);
    EXPECT_EQ(TransferFiles(XFER_OP_INIT, RELAY_RX_PORT, XFER_RECEIVE, XFER_PROTO_ZMODEM,
                            receive_name.c_str(), &rx_),
              0);
    // Replaces just the option bits and keeps the other flags as INIT left them.
    rx_.flags = (rx_.flags & ~XF_OPTIONS) | receive_options;
}

Relayed::~Relayed() {
    TransferFiles(XFER_OP_CLOSE, RELAY_TX_PORT, XFER_SEND, XFER_PROTO_ZMODEM, "", &tx_);
    TransferFiles(XFER_OP_CLOSE, RELAY_RX_PORT, XFER_RECEIVE, XFER_PROTO_ZMODEM, "", &rx_);
    dl_close(RELAY_TX_PORT);
    dl_close(RELAY_RX_PORT);
    dl_clock_manual(0);
}

::testing::AssertionResult Relayed::run_to_end(int max_rounds) {
    for (int round = 0; round < max_rounds; ++round) {
        if (tx_.status != XFER_RUNNING && rx_.status != XFER_RUNNING) {
            return ::testing::AssertionSuccess();
        }
        const XferControlBlock tx_before = tx_;
        const XferControlBlock rx_before = rx_;
        step_engine(true, tx_);
        step_engine(false, rx_);
        // Cleared before the comparison below, so this flag alone does not pass for progress.
        tx_.flags &= ~XF_FILE_DONE;
        rx_.flags &= ~XF_FILE_DONE;
        zwire::Bytes forward = take_port(RELAY_TX_PORT);
        zwire::Bytes back = take_port(RELAY_RX_PORT);
        // Judged before the hooks run, since a hook may empty or hold back the bytes. The wires
        // are fed here too, so they record what each engine wrote, not what the other side
        // received.
        const bool moved = !forward.empty() || !back.empty();
        tx_wire_.feed(forward);
        rx_wire_.feed(back);
        if (to_receiver) to_receiver(forward);
        if (to_sender) to_sender(back);
        zedive::test::feed(RELAY_RX_PORT, forward);
        zedive::test::feed(RELAY_TX_PORT, back);
        // Time passes only in an idle round; otherwise timeouts could expire while data is still
        // flowing.
        if (!moved && same_apart_from_time(tx_before, tx_) && same_apart_from_time(rx_before, rx_)) {
            dl_clock_advance(1);
        }
    }
    return ::testing::AssertionFailure() << "still running after " << max_rounds
                                         << " rounds: sender " << describe_zmodem(tx_)
                                         << ", receiver " << describe_zmodem(rx_);
}

// Passes other bytes through and holds back whatever may be a hex header until all of it is there,
// as a header can be split over several calls. The 20 bytes are the four of the prefix, 14 hex
// digits (type, four data bytes, CRC-16) and CR LF.
void ZrinitRewriter::operator()(zwire::Bytes& bytes) {
    static const std::uint8_t prefix[] = {'*', '*', zwire::ZDLE, 'B'};
    constexpr std::size_t HEX_HEADER = 20;
    held_.insert(held_.end(), bytes.begin(), bytes.end());
    bytes.clear();
    while (!held_.empty()) {
        std::size_t match = 0;
        while (match < held_.size() && match < sizeof prefix && held_[match] == prefix[match]) ++match;
        // A mismatch releases a single byte and tries again from the next: with three '*' before
        // ZDLE 'B', the first goes out and the other two begin the header. If held_ ends inside
        // the prefix there is no mismatch yet, and the length check below waits.
        if (match < sizeof prefix && match < held_.size()) {
            bytes.push_back(held_.front());  // not a hex header here
            held_.erase(held_.begin());
            continue;
        }
        if (held_.size() < HEX_HEADER) return;  // wait for the rest of it
        zwire::Decoder d;
        d.feed(zwire::Bytes(held_.begin(), held_.begin() + HEX_HEADER));
        zwire::Bytes header(held_.begin(), held_.begin() + HEX_HEADER);
        // Other headers and damaged ones go on unchanged. The ZRINIT is built anew so that its CRC
        // fits the new capability byte.
        if (d.frames().size() == 1 && d.frames()[0].intact && d.frames()[0].type == zwire::ZRINIT) {
            header = zwire::hex_header(zwire::ZRINIT, zwire::zf0(zf0_));
        }
        bytes.insert(bytes.end(), header.begin(), header.end());
        held_.erase(held_.begin(), held_.begin() + HEX_HEADER);
    }
}

}  // namespace rurida::test
