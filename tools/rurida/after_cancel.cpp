#include "after_cancel.h"

#include "rurida32.h"
#include "xmodem/crc16.h"

namespace rurida::tool {

namespace {

constexpr std::uint8_t kSoh = 0x01;  // a 128-byte block follows
constexpr std::uint8_t kStx = 0x02;  // a 1024-byte block follows
constexpr std::uint8_t kEot = 0x04;
constexpr std::uint8_t kBackspace = 0x08;
constexpr std::uint8_t kCan = 0x18;

}  // namespace

AfterCancel::AfterCancel(std::int32_t protocol, std::int64_t now_ms)
    // YMODEM asks for CRC-16 only; the XMODEM variants that ask for it fall
    // back to the checksum when the sender never answers "C".
    : stream_(protocol == XFER_PROTO_ZMODEM),
      check_bytes_(protocol == XFER_PROTO_XMODEM                                      ? 1
                   : protocol == XFER_PROTO_YMODEM || protocol == XFER_PROTO_YMODEM_G ? 2
                                                                                      : 0),
      last_protocol_ms_(now_ms),
      last_byte_ms_(now_ms) {}

bool AfterCancel::watching(std::int64_t now_ms) const {
    if (stream_) return !stream_over_ && now_ms - last_byte_ms_ < kStreamGapMs;
    if (sender_cancelled_ && state_ != CANCELS) return false;
    return now_ms - last_protocol_ms_ < kWatchMs;
}

std::string AfterCancel::feed(const std::uint8_t* data, std::size_t size, std::int64_t now_ms) {
    std::string shown;
    if (!watching(now_ms)) {
        shown.swap(held_);
        shown.append(reinterpret_cast<const char*>(data), size);
        return shown;
    }
    if (stream_) {
        if (size > 0) last_byte_ms_ = now_ms;
        for (std::size_t i = 0; i < size; ++i) {
            if (stream_over_) {
                shown.append(reinterpret_cast<const char*>(data + i), size - i);
                break;
            }
            stream_byte(data[i], shown);
        }
        return shown;
    }
    if ((state_ == DATA || state_ == CHECK) && now_ms - last_byte_ms_ >= kBrokenBlockMs) state_ = HUNT;
    if (size > 0) last_byte_ms_ = now_ms;
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t c = data[i];
        switch (state_) {
        case DATA:
        case CHECK:
            if (block_byte(c)) {
                state_ = HUNT;
                unanswered_ = true;
                last_protocol_ms_ = now_ms;
            }
            break;
        case CANCELS:
            if (c == kCan) {
                // Two in a row are a cancel, as the receivers of both protocols take them.
                sender_cancelled_ = ++cans_ >= 2;
                break;
            }
            // The classic tools erase their CANs on a terminal with as many backspaces.
            if (sender_cancelled_ && c == kBackspace) break;
            // A lone CAN is no cancel: a ZMODEM header's ZDLE, say, which the
            // autostart must see.
            if (!sender_cancelled_) {
                shown += static_cast<char>(kCan);
                unanswered_ = false;
            }
            state_ = HUNT;
            hunt(c, shown);
            break;
        case HUNT: hunt(c, shown); break;
        }
    }
    return shown;
}

void AfterCancel::hunt(std::uint8_t c, std::string& shown) {
    if (!held_.empty()) {
        held_ += static_cast<char>(c);
        if (held_.size() < 3) return;
        // SOH|STX  n  255-n
        const auto n = static_cast<std::uint8_t>(held_[1]);
        const auto complement = static_cast<std::uint8_t>(held_[2]);
        if (n + complement == 0xFF) {
            start_block(static_cast<std::uint8_t>(held_[0]) == kSoh ? 128 : 1024);
            held_.clear();
            return;
        }
        // Not a header: its first byte is text, the others may begin one.
        const std::string rest = held_.substr(1);
        shown += held_[0];
        unanswered_ = false;
        held_.clear();
        for (const char r : rest) hunt(static_cast<std::uint8_t>(r), shown);
        return;
    }
    switch (c) {
    case kSoh:
    case kStx: held_ += static_cast<char>(c); return;
    case kEot:
        // The sender waits for our answer to its end of file.
        unanswered_ = true;
        last_protocol_ms_ = last_byte_ms_;
        return;
    case kCan:
        state_ = CANCELS;
        cans_ = 1;
        return;
    default:
        shown += static_cast<char>(c);
        unanswered_ = false;
        return;
    }
}

void AfterCancel::stream_byte(std::uint8_t byte, std::string& shown) {
    constexpr std::uint8_t kZdle = 0x18;
    pending_ += static_cast<char>(byte);
    const bool escaped = after_zdle_;
    after_zdle_ = !escaped && byte == kZdle;
    if (after_zdle_) return;
    if (crc_left_ > 0) {
        // A CRC byte, ZDLE and all when escaped.
        if (--crc_left_ == 0) {
            dropped_ += pending_.size();
            dropped_since_cancel_ += pending_.size();
            pending_.clear();
        }
        return;
    }
    // ZCRCE, ZCRCG, ZCRCQ, ZCRCW: the subpacket's end; a CRC-32 follows.
    if (escaped && byte >= 'h' && byte <= 'k') {
        crc_left_ = 4;
        return;
    }
    if (pending_.size() > kLongestSubpacket) {
        // Longer than any subpacket: the sender's output has ended.
        shown += pending_;
        pending_.clear();
        stream_over_ = true;
    }
}

void AfterCancel::start_block(std::size_t length) {
    state_ = DATA;
    data_left_ = length;
    sum_ = 0;
    crc_ = 0;
    check_seen_ = 0;
}

bool AfterCancel::block_byte(std::uint8_t byte) {
    if (state_ == DATA) {
        sum_ = static_cast<std::uint8_t>(sum_ + byte);
        crc_ = xmodem::crc16_update(crc_, byte);
        if (--data_left_ == 0) {
            // Two zero bytes more finish the register into the CRC to expect.
            crc_ = xmodem::crc16_update(xmodem::crc16_update(crc_, 0), 0);
            state_ = CHECK;
        }
        return false;
    }
    if (++check_seen_ == 2 || check_bytes_ == 1) return true;
    // Either check may follow: a byte that matches the checksum and not the
    // CRC's first byte ends the block.
    return check_bytes_ == 0 && byte == sum_ && byte != (crc_ >> 8);
}

std::string AfterCancel::release_if_quiet(std::int64_t now_ms) {
    std::string shown;
    if (stream_) {
        // The line paused after the last subpacket: what came since is text,
        // unless it is the start of a header (a ZMODEM frame begins "*" ZDLE
        // or "**" ZDLE).
        if (stream_over_ || now_ms - last_byte_ms_ < kHoldMs) return shown;
        if (!pending_.empty()) {
            const bool header = pending_.rfind("*\x18", 0) == 0 || pending_.rfind("**\x18", 0) == 0;
            if (header) {
                dropped_ += pending_.size();
            } else {
                shown.swap(pending_);
                stream_over_ = true;
            }
            pending_.clear();
        }
        return shown;
    }
    if (held_.empty() || (watching(now_ms) && now_ms - last_byte_ms_ < kHoldMs)) return shown;
    shown.swap(held_);
    unanswered_ = false;
    return shown;
}

bool AfterCancel::cancel_due(std::int64_t now_ms) {
    if (stream_) {
        if (repeats_ >= kRepeats || !watching(now_ms) || now_ms - last_protocol_ms_ < kQuietMs ||
            dropped_since_cancel_ < kStreamMissedBytes) {
            return false;
        }
        ++repeats_;
        dropped_since_cancel_ = 0;
        last_protocol_ms_ = now_ms;
        return true;
    }
    if (!unanswered_ || sender_cancelled_ || repeats_ >= kRepeats || !watching(now_ms) ||
        now_ms - last_byte_ms_ < kQuietMs) {
        return false;
    }
    ++repeats_;
    unanswered_ = false;
    last_protocol_ms_ = now_ms;
    return true;
}

}  // namespace rurida::tool
