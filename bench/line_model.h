// One direction of a simulated serial line: a transmit buffer in front of a
// wire of fixed byte rate, a fixed one-way delay, and seeded bit errors and
// byte drops. Pure bookkeeping with the time passed in, so the relay can run
// it against the real clock and a test against made-up instants.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rurida::bench {

struct LineParams {
    double rate = 0;           // bytes per second on the wire; 0: no pacing
    double latency_s = 0;      // one-way delay added after a byte has left the wire
    double ber = 0;            // probability that a data bit arrives flipped
    double drop = 0;           // probability that a byte is lost altogether
    std::uint64_t seed = 1;
    std::size_t buffer = 1024; // bytes the line takes ahead of the wire (UART queue)
};

// xoshiro256** seeded through splitmix64: fast, and the same seed gives the
// same errors on every machine.
class Rng {
public:
    explicit Rng(std::uint64_t seed) {
        for (auto& word : s_) {
            seed += 0x9E3779B97F4A7C15ULL;
            std::uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
            word = z ^ (z >> 31);
        }
    }
    [[nodiscard]] std::uint64_t next() {
        const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return result;
    }
    // Uniform in (0, 1]: never 0, so its logarithm is finite.
    [[nodiscard]] double unit() { return (static_cast<double>(next() >> 11) + 1.0) * 0x1.0p-53; }

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t s_[4];
};

// Distance to the next event of a Bernoulli stream with probability p per
// trial, drawn at once (geometric) instead of one draw per bit or byte.
class EventGap {
public:
    EventGap(double p, Rng& rng) : log_q_(p > 0 ? std::log1p(-p) : 0), rng_(rng) { redraw(); }
    // Trials left before the next event; UINT64_MAX when p is 0.
    [[nodiscard]] std::uint64_t left() const { return left_; }
    void skip(std::uint64_t n) { left_ -= n; }
    // The event has happened: draw the gap to the following one.
    void redraw() {
        if (log_q_ == 0) {
            left_ = UINT64_MAX;
            return;
        }
        const double gap = std::floor(std::log(rng_.unit()) / log_q_);
        left_ = gap >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(gap);
    }

private:
    double log_q_;
    Rng& rng_;
    std::uint64_t left_ = 0;
};

struct LineCounters {
    std::uint64_t bytes_in = 0;    // taken from the sending end
    std::uint64_t bytes_out = 0;   // handed to the receiving end
    std::uint64_t bit_errors = 0;  // bits flipped
    std::uint64_t bytes_hit = 0;   // bytes that arrived changed
    std::uint64_t drops = 0;       // bytes lost
};

class LineDirection {
public:
    // `stream` tells the two directions of one line apart under one seed.
    LineDirection(const LineParams& p, unsigned stream)
        : p_(p),
          ns_per_byte_(p.rate > 0 ? 1e9 / p.rate : 0),
          latency_ns_(p.latency_s * 1e9),
          rng_(p.seed * 2 + stream),
          bit_gap_(p.ber, rng_),
          drop_gap_(p.drop, rng_) {
        std::size_t want = 65536;
        if (p.rate > 0)
            want += p.buffer + static_cast<std::size_t>(p.rate * p.latency_s * 1.25);
        else if (p.latency_s > 0)
            want = std::size_t{16} << 20;
        std::size_t cap = 1;
        while (cap < want) cap <<= 1;
        data_.resize(cap);
        if (timed()) due_.resize(cap);
    }

    LineDirection(const LineDirection&) = delete;  // the gaps hold a reference to rng_
    LineDirection& operator=(const LineDirection&) = delete;

    [[nodiscard]] bool timed() const { return ns_per_byte_ > 0 || latency_ns_ > 0; }

    // Bytes the line takes now: what the transmit buffer still has room for.
    [[nodiscard]] std::size_t admit(std::int64_t now) const {
        std::size_t room = data_.size() - count_;
        if (ns_per_byte_ > 0) {
            const double waiting = std::ceil((last_depart_ - static_cast<double>(now)) / ns_per_byte_);
            const double free = static_cast<double>(p_.buffer) - (waiting > 0 ? waiting : 0);
            const std::size_t paced = free > 0 ? static_cast<std::size_t>(free) : 0;
            if (paced < room) room = paced;
        }
        return room;
    }

    // When admit() next reaches `want` bytes (at most the buffer size); -1 when
    // only the far end can make room.
    [[nodiscard]] std::int64_t next_admit(std::size_t want) const {
        if (ns_per_byte_ <= 0) return -1;
        if (want < 1) want = 1;
        if (want > p_.buffer) want = p_.buffer;
        const double t = last_depart_ - static_cast<double>(p_.buffer - want) * ns_per_byte_;
        return static_cast<std::int64_t>(std::ceil(t));
    }

    // Takes up to admit(now) bytes: each occupies the wire for 1/rate after the
    // one before it, then travels for the latency; errors hit it on the way.
    void accept(const std::uint8_t* bytes, std::size_t n, std::int64_t now) {
        if (n > data_.size() - count_) n = data_.size() - count_;
        const double t_now = static_cast<double>(now);
        if (last_depart_ < t_now) last_depart_ = t_now;
        for (std::size_t i = 0; i < n; ++i) {
            ++counters_.bytes_in;
            last_depart_ += ns_per_byte_;
            if (drop_gap_.left() == 0) {
                drop_gap_.redraw();
                ++counters_.drops;
                continue;
            }
            drop_gap_.skip(1);
            std::uint8_t b = bytes[i];
            bool hit = false;
            std::uint64_t bit = 0;  // bits of this byte already passed
            while (bit_gap_.left() < 8 - bit) {
                bit += bit_gap_.left();
                b = static_cast<std::uint8_t>(b ^ (1u << bit));
                ++bit;
                ++counters_.bit_errors;
                hit = true;
                bit_gap_.redraw();
            }
            bit_gap_.skip(8 - bit);
            if (hit) ++counters_.bytes_hit;
            const std::size_t at = (head_ + count_) & (data_.size() - 1);
            data_[at] = b;
            if (timed()) due_[at] = static_cast<std::int64_t>(std::ceil(last_depart_ + latency_ns_));
            ++count_;
        }
    }

    // Bytes at the front that have arrived by `now`, no more than lie
    // contiguously in the buffer; front() points at them.
    [[nodiscard]] std::size_t ready(std::int64_t now) const {
        std::size_t run = data_.size() - head_;
        if (run > count_) run = count_;
        if (!timed()) return run;
        std::size_t n = 0;
        while (n < run && due_[head_ + n] <= now) ++n;
        return n;
    }
    [[nodiscard]] const std::uint8_t* front() const { return data_.data() + head_; }
    void consume(std::size_t n) {
        head_ = (head_ + n) & (data_.size() - 1);
        count_ -= n;
        counters_.bytes_out += n;
    }

    // Arrival time of the front byte; -1 when nothing is on the line.
    [[nodiscard]] std::int64_t next_due() const {
        if (count_ == 0) return -1;
        return timed() ? due_[head_] : 0;
    }
    [[nodiscard]] std::size_t queued() const { return count_; }
    [[nodiscard]] const LineCounters& counters() const { return counters_; }

private:
    LineParams p_;
    double ns_per_byte_;
    double latency_ns_;
    Rng rng_;
    EventGap bit_gap_;
    EventGap drop_gap_;
    std::vector<std::uint8_t> data_;
    std::vector<std::int64_t> due_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    double last_depart_ = 0;
    LineCounters counters_;
};

}  // namespace rurida::bench
