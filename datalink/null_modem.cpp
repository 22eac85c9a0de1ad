// The in-memory null-modem cable: two ports joined back to back. Each
// direction has the sending end's transmit queue and the receiving end's
// receive buffer; bytes move from one to the other when there is room at the
// far end (hardware flow control), at once on a perfect cable, or paced,
// delayed and damaged by a line model. All state of a cable is under one
// mutex, never held while a thread sleeps, so each end can run on its own
// thread.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "datalink/byte_ring.h"
#include "datalink/clock.h"
#include "datalink/line_model.h"
#include "datalink/port.h"
#include "datalink/port_table.h"

namespace zedive {
namespace {

// Bytes an end can hold received and on the wire towards it.
constexpr std::size_t RX_CAPACITY = 16384;
constexpr std::uint64_t PS_PER_NS = 1000;

struct InFlight {
    std::uint64_t arrival_ps;
    std::uint8_t byte;
};

struct Direction {
    Direction(const LineModel& model, std::uint64_t stream)
        : deep(std::max<std::uint64_t>(model.queue, 1)), deep_on(model.queue > 0), noise(model, stream) {}
    ByteRing tx{DL_TX_QUEUE_SIZE};  // the sending end's transmit queue
    // The line model's queue ahead of the paced part (deep_on), filled from
    // tx at once; the paced part takes its bytes from here then.
    ByteRing deep;
    bool deep_on;
    // The receiving end's receive buffer. Flow control stops the line at
    // RX_CAPACITY; the extra room takes what a closing end still queues.
    ByteRing rx{RX_CAPACITY + DL_TX_QUEUE_SIZE};
    std::uint64_t rx_version = 0;   // changes whenever rx does
    ReportedInput reported;         // of the receiving end's waits
    std::deque<InFlight> wire;      // sent, not yet arrived (line model only)
    std::uint64_t line_free_ps = 0; // when the line can start the next byte
    LineNoise noise;
};

class Cable {
public:
    Cable(const LineModel& model, bool modelled)
        : modelled_(modelled),
          dir_{Direction(model, 0), Direction(model, 1)},
          epoch_ns_(clock::now_ns()) {
        byte_ps_ = model.rate > 0 ? static_cast<std::uint64_t>(1e12 / model.rate) : 0;
        latency_ps_ = static_cast<std::uint64_t>(model.latency_ms * 1e9);
    }

    // End `side` sends on dir_[side] and receives on dir_[1 - side].
    std::int32_t status(int side, LinkStatus& status) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_[side]) return DL_ENOPORT;
        advance();
        const Direction& in = dir_[1 - side];
        fill_status(status, static_cast<std::uint32_t>(in.rx.size()),
                    static_cast<std::uint32_t>(dir_[side].tx.size()));
        if (in.rx.empty() && peer_gone(side)) return DL_EHUNGUP;
        return DL_OK;
    }

    std::int32_t read(int side, std::int32_t count, std::uint8_t* buffer) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_[side]) return DL_ENOPORT;
        advance();
        Direction& in = dir_[1 - side];
        if (count == 0) return DL_OK;
        if (static_cast<std::size_t>(count) > in.rx.size()) {
            return in.rx.empty() && peer_gone(side) ? DL_EHUNGUP : DL_EUNDERRUN;
        }
        in.rx.pop(buffer, static_cast<std::size_t>(count));
        ++in.rx_version;
        advance();  // the room just made lets queued bytes across
        wake_.notify_all();
        return DL_OK;
    }

    // Bytes arriving meanwhile go behind the shown ones, never over them.
    std::int32_t peek(int side, const std::uint8_t*& bytes, std::uint32_t& count) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_[side]) return DL_ENOPORT;
        advance();
        const ByteRing& in = dir_[1 - side].rx;
        std::size_t contiguous = 0;
        bytes = in.front(contiguous);
        count = static_cast<std::uint32_t>(contiguous);
        return count == 0 && peer_gone(side) ? DL_EHUNGUP : DL_OK;
    }

    std::int32_t consume(int side, std::uint32_t count) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_[side]) return DL_ENOPORT;
        ByteRing& in = dir_[1 - side].rx;
        if (count > in.size()) return DL_EUNDERRUN;
        in.pop(nullptr, count);
        advance();  // the room just made lets queued bytes across
        wake_.notify_all();
        return DL_OK;
    }

    std::int32_t write(int side, std::int32_t count, const std::uint8_t* buffer) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_[side]) return DL_ENOPORT;
        if (peer_gone(side)) return DL_EHUNGUP;
        advance();
        Direction& out = dir_[side];
        if (static_cast<std::size_t>(count) > out.tx.room()) return DL_EQUEUEFULL;
        if (modelled_ && out.tx.empty() && out.deep.empty()) {
            // An idle line starts the first byte now, not when it last went idle.
            out.line_free_ps = std::max(out.line_free_ps, now_ps());
        }
        out.tx.push(buffer, static_cast<std::size_t>(count));
        advance();
        wake_.notify_all();
        return DL_OK;
    }

    std::int32_t purge(int side, std::int32_t which) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_[side]) return DL_ENOPORT;
        advance();
        if (which == 0 || which == 2) {
            dir_[1 - side].rx.clear();
            ++dir_[1 - side].rx_version;
        }
        if (which == 1 || which == 2) dir_[side].tx.clear();
        wake_.notify_all();
        return DL_OK;
    }

    std::int32_t wait(int side, std::int32_t ticks, const Port::Gather& gather) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!open_[side]) return DL_ENOPORT;
        const std::uint64_t start_tick = clock::now_ticks();
        const std::uint64_t real_end = clock::monotonic_ns() + clock::wait_limit_ns(ticks, gather.limit_ns);
        advance();
        const std::size_t queued_at_start = dir_[side].tx.size();
        const bool gathering = !clock::is_manual() && gather.bytes > 1 && gather.ns > 0;
        // Input waiting at the start ends the wait at once, gathering or not,
        // unless the queue is full and an earlier wait returned for it.
        Direction& in = dir_[1 - side];
        bool input_at_start = !in.rx.empty();
        if (input_at_start && !in.reported.ends_wait(in.rx_version, queued_at_start == DL_TX_QUEUE_SIZE)) {
            input_at_start = false;
        }
        const std::uint64_t version_at_start = in.rx_version;
        std::uint64_t gather_end = 0;  // set once the first byte has arrived
        for (;;) {
            advance();
            if (!open_[side]) return DL_ENOPORT;
            const std::size_t waiting = in.rx.size();
            if (peer_gone(side)) return DL_OK;
            if (waiting != 0 && (input_at_start || in.rx_version != version_at_start)) {
                if (!gathering || input_at_start || waiting >= gather.bytes) return DL_OK;
                if (gather_end == 0) gather_end = clock::monotonic_ns() + gather.ns;
            }
            input_at_start = false;
            if (dir_[side].tx.size() < queued_at_start) return DL_OK;  // room opened
            if (clock::now_ticks() - start_tick >= static_cast<std::uint64_t>(ticks)) return DL_OK;
            const std::uint64_t real_now = clock::monotonic_ns();
            if (real_now >= real_end) return DL_OK;
            if (gather_end != 0 && real_now >= gather_end) return DL_OK;
            std::uint64_t sleep_ns = (gather_end != 0 ? std::min(real_end, gather_end) : real_end) - real_now;
            if (clock::is_manual()) {
                // The manual clock moves without telling us: look again soon.
                sleep_ns = std::min<std::uint64_t>(sleep_ns, 1000000);
            } else if (gather_end != 0) {
                // Gathering: the model brings the bytes up to date on waking,
                // so there is no need to wake for each one.
            } else if (const auto next = next_event_ns()) {
                sleep_ns = std::min(sleep_ns, *next);
            }
            wake_.wait_for(lock, std::chrono::nanoseconds(std::max<std::uint64_t>(sleep_ns, 1000)));
        }
    }

    // Hands what the closing end still queues to the line as if sent at
    // once, so that a final reply is not lost to the close.
    void close_end(int side) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_[side]) return;
        advance();
        Direction& out = dir_[side];
        while (!out.wire.empty()) deliver_front(out);
        if (out.deep_on) out.tx.move_to(out.deep);
        while (!out.deep.empty() || !out.tx.empty()) {
            std::uint8_t byte = out.deep.empty() ? out.tx.pop() : out.deep.pop();
            if (modelled_ && !out.noise.pass(byte, counts_)) continue;
            if (!modelled_) ++counts_.bytes_carried;
            out.rx.push(byte);
            ++out.rx_version;
        }
        open_[side] = false;
        dir_[1 - side].tx.clear();  // nobody will read what was sent to this end
        dir_[1 - side].deep.clear();
        dir_[1 - side].wire.clear();
        dir_[1 - side].rx.clear();
        wake_.notify_all();
    }

    std::int32_t line_counts(DlLineCounts& counts) {
        std::lock_guard<std::mutex> lock(mutex_);
        advance();
        counts = counts_;
        return DL_OK;
    }

private:
    [[nodiscard]] bool peer_gone(int side) const { return !open_[1 - side]; }

    [[nodiscard]] std::uint64_t now_ps() const {
        return (clock::now_ns() - epoch_ns_) * PS_PER_NS;
    }

    void deliver_front(Direction& d) {
        d.rx.push(d.wire.front().byte);
        ++d.rx_version;
        d.wire.pop_front();
    }

    // Brings both directions up to the present moment.
    void advance() {
        if (!modelled_) {
            for (int side = 0; side < 2; ++side) {
                if (!open_[1 - side]) continue;
                Direction& d = dir_[side];
                const std::size_t room = RX_CAPACITY - std::min(RX_CAPACITY, d.rx.size());
                const std::size_t moved = d.tx.move_to(d.rx, room);
                counts_.bytes_carried += moved;
                if (moved != 0) ++d.rx_version;
            }
            return;
        }
        const std::uint64_t now = now_ps();
        for (int side = 0; side < 2; ++side) {
            Direction& d = dir_[side];
            if (!open_[1 - side]) continue;
            while (!d.wire.empty() && d.wire.front().arrival_ps <= now) deliver_front(d);
            if (d.deep_on) d.tx.move_to(d.deep);
            ByteRing& source = d.deep_on ? d.deep : d.tx;
            while (!source.empty()) {
                if (d.rx.size() + d.wire.size() >= RX_CAPACITY) {
                    // Flow control holds the line; it restarts from now.
                    d.line_free_ps = std::max(d.line_free_ps, now);
                    break;
                }
                const std::uint64_t done = d.line_free_ps + byte_ps_;
                if (done > now) break;
                d.line_free_ps = done;
                std::uint8_t byte = source.pop();
                if (d.deep_on && !d.tx.empty()) d.tx.move_to(d.deep);
                if (!d.noise.pass(byte, counts_)) continue;
                d.wire.push_back({done + latency_ps_, byte});
            }
            while (!d.wire.empty() && d.wire.front().arrival_ps <= now) deliver_front(d);
        }
    }

    // Real nanoseconds until the model next moves a byte, if it will.
    [[nodiscard]] std::optional<std::uint64_t> next_event_ns() const {
        if (!modelled_) return std::nullopt;
        const std::uint64_t now = now_ps();
        std::optional<std::uint64_t> next;
        for (const Direction& d : dir_) {
            std::optional<std::uint64_t> at;
            if (!d.wire.empty()) at = d.wire.front().arrival_ps;
            if (!d.tx.empty() || !d.deep.empty()) {
                const std::uint64_t done = d.line_free_ps + byte_ps_;
                at = at ? std::min(*at, done) : done;
            }
            if (at) {
                const std::uint64_t in = *at > now ? (*at - now) / PS_PER_NS + 1 : 0;
                next = next ? std::min(*next, in) : in;
            }
        }
        return next;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool modelled_;
    Direction dir_[2];
    bool open_[2] = {true, true};
    std::uint64_t epoch_ns_;
    std::uint64_t byte_ps_ = 0;
    std::uint64_t latency_ps_ = 0;
    DlLineCounts counts_{};
};

class CableEnd final : public Port {
public:
    CableEnd(std::shared_ptr<Cable> cable, int side) : cable_(std::move(cable)), side_(side) {}

    std::int32_t status(LinkStatus& s) override { return cable_->status(side_, s); }
    std::int32_t read(std::int32_t count, std::uint8_t* buffer) override {
        return cable_->read(side_, count, buffer);
    }
    std::int32_t peek(const std::uint8_t*& bytes, std::uint32_t& count) override {
        return cable_->peek(side_, bytes, count);
    }
    std::int32_t consume(std::uint32_t count) override { return cable_->consume(side_, count); }
    std::int32_t write(std::int32_t count, const std::uint8_t* buffer) override {
        return cable_->write(side_, count, buffer);
    }
    std::int32_t purge(std::int32_t which) override { return cable_->purge(side_, which); }
    std::int32_t wait(std::int32_t ticks, const Gather& gather) override {
        return cable_->wait(side_, ticks, gather);
    }
    std::int32_t close() override {
        cable_->close_end(side_);
        return DL_OK;
    }
    std::int32_t line_counts(DlLineCounts& counts) override { return cable_->line_counts(counts); }

private:
    std::shared_ptr<Cable> cable_;
    int side_;
};

}  // namespace
}  // namespace zedive

extern "C" ZEDIVE32_API int32_t DL_CALL dl_open_null_modem(int32_t port_a, int32_t port_b,
                                                   const char *line) {
    using namespace zedive;
    if (port_a < 0 || port_b < 0 || port_a == port_b) return DL_EINVAL;
    LineModel model;
    if (const std::int32_t rc = parse_line_model(line, model); rc != DL_OK) return rc;
    if (is_open(port_a) || is_open(port_b)) return DL_EINUSE;
    const bool modelled = line != nullptr && *line != '\0';
    auto cable = std::make_shared<Cable>(model, modelled);
    return insert_pair(port_a, std::make_shared<CableEnd>(cable, 0), port_b,
                       std::make_shared<CableEnd>(cable, 1));
}
