#include "term_autostart.h"

namespace rurida::tool {

namespace {

// ZPAD ZPAD ZDLE 'B', then the type: '0' and '0' (ZRQINIT) or '1' (ZRINIT).
constexpr char kStart[] = {'*', '*', '\x18', 'B', '0'};
constexpr std::size_t kStartLength = sizeof kStart;

// True when `held` can still grow into a header.
bool could_begin(const std::string& held) {
    for (std::size_t i = 0; i < held.size() && i < kStartLength; ++i) {
        if (held[i] != kStart[i]) return false;
    }
    return held.size() <= kStartLength || held[kStartLength] == '0' || held[kStartLength] == '1';
}

}  // namespace

AutostartDetector::Result AutostartDetector::feed(const std::uint8_t* data, std::size_t size) {
    Result r;
    for (std::size_t i = 0; i < size; ++i) {
        held_ += static_cast<char>(data[i]);
        // A byte that breaks the header frees the oldest held byte; the rest
        // may still begin one ("***" ZDLE ...).
        while (!held_.empty() && !could_begin(held_)) {
            r.shown += held_[0];
            held_.erase(0, 1);
        }
        if (held_.size() == kStartLength + 1) {
            r.found = held_.back() == '0' ? Autostart::remote_sends : Autostart::remote_receives;
            r.used = i + 1;
            held_.clear();
            return r;
        }
    }
    r.used = size;
    return r;
}

std::string AutostartDetector::release() {
    std::string out;
    out.swap(held_);
    return out;
}

}  // namespace rurida::tool
