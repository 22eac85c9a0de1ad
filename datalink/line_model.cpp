/*
 * Reads a line model from key=value text and applies its bit errors and byte losses. Instead of a
 * random draw for every bit, gap draws how many trials stay clean before the next hit, and pass
 * counts these down byte by byte, drawing again after a hit. Both kinds of damage draw from one
 * generator state, so the same model, stream and number of bytes repeat the same damage.
 */
#include "datalink/line_model.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zedive {
namespace {

constexpr std::uint64_t NEVER = UINT64_MAX;
constexpr std::uint64_t MAX_QUEUE = 1u << 30;

[[nodiscard]] bool parse_number(const std::string& text, double low, double high, double& out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The isfinite test matters for "nan": both range comparisons below are false for it, so it
    // would pass them.
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value)) return false;
    if (value < low || value > high) return false;
    out = value;
    return true;
}

[[nodiscard]] bool parse_seed(const std::string& text, std::uint64_t& out) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size()) return false;
    out = value;
    return true;
}

std::uint64_t splitmix(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

// A repeated key overwrites its earlier value, so the last one counts; model is written only once
// every item has passed.
std::int32_t parse_line_model(const char* text, LineModel& model) {
    LineModel parsed;
    if (text == nullptr || *text == '\0') {
        model = parsed;
        return DL_OK;
    }
    const std::string line(text);
    std::size_t begin = 0;
    while (begin <= line.size()) {
        std::size_t end = line.find(',', begin);
        if (end == std::string::npos) end = line.size();
        const std::string item = line.substr(begin, end - begin);
        const std::size_t eq = item.find('=');
        if (eq == std::string::npos) return DL_ESETTINGS;
        const std::string key = item.substr(0, eq);
        const std::string value = item.substr(eq + 1);
        bool ok = false;
        if (key == "rate") {
            ok = parse_number(value, 0, 1e9, parsed.rate);
        } else if (key == "latency") {
            ok = parse_number(value, 0, 3600000, parsed.latency_ms);
        } else if (key == "ber") {
            ok = parse_number(value, 0, 1, parsed.ber);
        } else if (key == "drop") {
            ok = parse_number(value, 0, 1, parsed.drop);
        } else if (key == "seed") {
            ok = parse_seed(value, parsed.seed);
        } else if (key == "queue") {
            ok = parse_seed(value, parsed.queue) && parsed.queue <= MAX_QUEUE;
        }
        if (!ok) return DL_ESETTINGS;
        begin = end + 1;
    }
    model = parsed;
    return DL_OK;
}

LineNoise::LineNoise(const LineModel& model, std::uint64_t stream)
    : state_(model.seed * 0x2545F4914F6CDD1Dull + stream), ber_(model.ber), drop_(model.drop) {
    bits_to_flip_ = gap(ber_);
    bytes_to_drop_ = gap(drop_);
}

double LineNoise::uniform() {
    // 53 random bits, shifted away from 0 so that the logarithm is finite.
    return (static_cast<double>(splitmix(state_) >> 11) + 1.0) * 0x1.0p-53;
}

// With probability 0.5 and a draw of 0.3, log(0.3) / log(0.5) is about 1.74, so one clean trial
// comes before the hit.
std::uint64_t LineNoise::gap(double probability) {
    if (probability <= 0) return NEVER;
    if (probability >= 1) return 0;
    // Geometric distribution: the number of clean trials before a hit.
    const double g = std::floor(std::log(uniform()) / std::log1p(-probability));
    // Converting a double of 2^64 or more to a 64-bit integer is undefined, so gaps close to that
    // limit become NEVER.
    return g >= 1.8e19 ? NEVER : static_cast<std::uint64_t>(g);
}

bool LineNoise::pass(std::uint8_t& byte, DlLineCounts& counts) {
    // A lost byte returns before the bit count is touched, so only kept bytes use up clean bits.
    if (bytes_to_drop_ == 0) {
        bytes_to_drop_ = gap(drop_);
        ++counts.bytes_dropped;
        return false;
    }
    if (bytes_to_drop_ != NEVER) --bytes_to_drop_;
    if (bits_to_flip_ >= 8) {
        if (bits_to_flip_ != NEVER) bits_to_flip_ -= 8;
    } else {
        std::uint8_t flips = 0;
        int bit = 0;
        // Each gap counts from the bit after the last flip. With 2 clean bits left and then gaps
        // of 3 and 4, bits 2 and 6 flip; the 4 does not fit in the one bit remaining, so 3 carry
        // over to the next byte.
        while (bits_to_flip_ < static_cast<std::uint64_t>(8 - bit)) {
            bit += static_cast<int>(bits_to_flip_);
            flips = static_cast<std::uint8_t>(flips | (1u << bit));
            ++bit;
            ++counts.bits_flipped;
            bits_to_flip_ = gap(ber_);
        }
        if (bits_to_flip_ != NEVER) bits_to_flip_ -= static_cast<std::uint64_t>(8 - bit);
        byte = static_cast<std::uint8_t>(byte ^ flips);
        ++counts.bytes_damaged;
    }
    ++counts.bytes_carried;
    return true;
}

}  // namespace zedive
