/*
 * Turns ZMODEM headers and subpackets into wire bytes, and turns a byte stream back into a list of
 * frames. The encoders compute the CRC over the plain bytes and escape only on the way out. The
 * decoder is a state machine fed one byte at a time, so a frame may be split anywhere between
 * calls. When a header or subpacket is complete, its finishing method checks the CRC, appends the
 * frame, damaged or not, and, except after a hex header, picks the next state. Both directions
 * share the CRC steps.
 */
#include "wire.h"

#include <cstdio>
#include <sstream>

namespace rurida::test::zwire {
namespace {

// Bitwise forms of both CRCs, deliberately not the library's tables.
std::uint16_t crc16_step(std::uint16_t crc, std::uint8_t byte) {
    // The byte enters at the top because this CRC shifts left, most significant bit first.
    crc ^= static_cast<std::uint16_t>(byte << 8);
    for (int i = 0; i < 8; ++i) {
        crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// The caller supplies the all-ones start and the final inversion. The decoder needs the register
// without that inversion for its residue check.
std::uint32_t crc32_step(std::uint32_t crc, std::uint8_t byte) {
    crc ^= byte;
    for (int i = 0; i < 8; ++i) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    return crc;
}

// XON and XOFF, with or without the high bit, must be escaped because the decoder drops them when
// they arrive raw. A raw 0x18 would itself start an escape.
bool must_escape(std::uint8_t b) {
    return b == 0x10 || b == 0x11 || b == 0x13 || b == 0x18 || b == 0x91 || b == 0x93;
}

void put_escaped(Bytes& out, std::uint8_t b) {
    if (must_escape(b)) {
        out.push_back(ZDLE);
        out.push_back(static_cast<std::uint8_t>(b ^ 0x40));
    } else {
        out.push_back(b);
    }
}

Bytes header_bytes(std::uint8_t type, std::uint32_t argument) {
    // The argument goes least significant byte first: 2048 (0x800) becomes 0, 8, 0, 0, and a zf0
    // value lands in the last byte.
    return {type, static_cast<std::uint8_t>(argument), static_cast<std::uint8_t>(argument >> 8),
            static_cast<std::uint8_t>(argument >> 16), static_cast<std::uint8_t>(argument >> 24)};
}

void put_crc(Bytes& out, const Bytes& covered, bool crc32_on) {
    if (crc32_on) {
        const std::uint32_t crc = crc32(covered.data(), covered.size());
        // CRC-32 goes out low byte first, CRC-16 high byte first. With these orders, running the
        // CRC on over its own bytes ends in a fixed value, which the decoder tests for.
        for (int i = 0; i < 4; ++i) put_escaped(out, static_cast<std::uint8_t>(crc >> (8 * i)));
    } else {
        const std::uint16_t crc = crc16(covered.data(), covered.size());
        put_escaped(out, static_cast<std::uint8_t>(crc >> 8));
        put_escaped(out, static_cast<std::uint8_t>(crc));
    }
}

// Only lower-case digits count, so a header with upper-case ones is recorded as damaged.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

const char* type_name(std::uint8_t type) {
    // Indexed by the type's value, so the order must follow the Type enum: ZACK is 3, the fourth
    // name.
    static const char* const names[] = {
        "ZRQINIT", "ZRINIT", "ZSINIT", "ZACK", "ZFILE", "ZSKIP", "ZNAK", "ZABORT", "ZFIN",
        "ZRPOS", "ZDATA", "ZEOF", "ZFERR", "ZCRC", "ZCHALLENGE", "ZCOMPL", "ZCAN", "ZFREECNT"};
    return type < sizeof names / sizeof names[0] ? names[type] : "Z?";
}

std::uint16_t crc16(const std::uint8_t* data, std::size_t length) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) crc = crc16_step(crc, data[i]);
    return crc;
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t length) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i) crc = crc32_step(crc, data[i]);
    return ~crc;
}

Bytes hex_header(std::uint8_t type, std::uint32_t argument) {
    const Bytes h = header_bytes(type, argument);
    const std::uint16_t crc = crc16(h.data(), h.size());
    char text[32];
    // Ten digits for the five header bytes, then four for the CRC, high byte first. After the
    // four-byte prefix the first CRC digit stands at index 14 of the result.
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%04x", h[0], h[1], h[2], h[3], h[4], crc);
    Bytes out = {'*', '*', ZDLE, 'B'};
    for (int i = 0; i < 14; ++i) out.push_back(static_cast<std::uint8_t>(text[i]));
    out.push_back(0x0D);
    out.push_back(0x8A);
    return out;
}

Bytes bin_header(std::uint8_t type, std::uint32_t argument, bool crc32_on) {
    const Bytes h = header_bytes(type, argument);
    Bytes out = {'*', '*', ZDLE, static_cast<std::uint8_t>(crc32_on ? 'C' : 'A')};
    for (std::uint8_t b : h) put_escaped(out, b);
    put_crc(out, h, crc32_on);
    return out;
}

Bytes subpacket(const Bytes& data, std::uint8_t end, bool crc32_on) {
    Bytes out;
    for (std::uint8_t b : data) put_escaped(out, b);
    // No escaped byte becomes 'h' to 'k' (0x18 turns into 0x58, for instance), so ZDLE with one of
    // those letters can only be an end.
    out.push_back(ZDLE);
    out.push_back(end);
    Bytes covered = data;
    // The CRC covers the end byte but not the ZDLE before it.
    covered.push_back(end);
    put_crc(out, covered, crc32_on);
    return out;
}

// For example, name "a", length 10 and mtime 8 give "a", NUL, "10 10", NUL: the length is decimal,
// the time octal.
Bytes file_info(const std::string& name, std::int64_t length, std::uint32_t mtime) {
    Bytes out = bytes_of(name);
    out.push_back(0);
    append(out, bytes_of(std::to_string(length)));
    out.push_back(' ');
    char octal[16];
    std::snprintf(octal, sizeof octal, "%o", mtime);
    append(out, bytes_of(octal));
    out.push_back(0);
    return out;
}

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

void append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

std::string Frame::describe() const {
    std::ostringstream out;
    if (kind == HEADER) {
        out << type_name(type) << " " << argument << " (" << format << ")";
    } else {
        out << "subpacket " << data.size() << " " << static_cast<char>(end);
    }
    if (!intact) out << " DAMAGED";
    return out.str();
}

void Decoder::feed(const Bytes& bytes) {
    for (std::uint8_t b : bytes) feed(b);
}

void Decoder::stray_byte(std::uint8_t byte) {
    ++stray_;
    if (byte == 'O') ++stray_o_;
    if (byte == CAN) ++stray_can_;
}

void Decoder::feed(std::uint8_t byte) {
    switch (state_) {
    case State::HUNT:
        if (byte == '*') {
            pads_ = 1;
            state_ = State::PAD;
        } else {
            stray_byte(byte);
        }
        return;
    case State::PAD:
        if (byte == '*') {
            ++pads_;
        } else if (byte == ZDLE) {
            state_ = State::FORMAT;
        } else {
            // The run of pads led to no frame, so its held-back stars are counted as stray now.
            for (int i = 0; i < pads_; ++i) stray_byte('*');
            stray_byte(byte);
            state_ = State::HUNT;
        }
        return;
    case State::FORMAT:
        format_ = static_cast<char>(byte);
        body_.clear();
        hex_.clear();
        escape_ = false;
        if (byte == 'B') {
            state_ = State::HEX;
        } else if (byte == 'A' || byte == 'C') {
            crc_left_ = byte == 'A' ? 2 : 4;
            state_ = State::BIN;
        } else {
            stray_byte(byte);
            state_ = State::HUNT;
        }
        return;
    case State::HEX:
        hex_.push_back(static_cast<char>(byte));
        if (hex_.size() == 14) state_ = State::HEX_CR;
        return;
    case State::HEX_CR:
        // The state is set first because finish_header leaves it alone for hex headers. The header
        // is recorded even when the CR is missing.
        state_ = byte == 0x0D ? State::HEX_LF : State::HUNT;
        finish_header();
        if (byte != 0x0D) stray_byte(byte);
        return;
    case State::HEX_LF:
        state_ = State::HUNT;
        if (byte != 0x8A && byte != 0x0A) stray_byte(byte);
        return;
    case State::BIN:
    case State::DATA:
    case State::DATA_CRC: {
        // Dropped before the escape check, so flow control between ZDLE and its partner does not
        // break the pair.
        if (byte == 0x11 || byte == 0x13 || byte == 0x91 || byte == 0x93) return;
        std::uint8_t value = byte;
        bool end_pair = false;
        if (escape_) {
            escape_ = false;
            // End letters count only within data; in a header or a CRC the same pair is an
            // ordinary value.
            if (state_ == State::DATA && byte >= 'h' && byte <= 'k') {
                end_pair = true;
            } else if (byte == 'l') {
                value = 0x7F;
            } else if (byte == 'm') {
                value = 0xFF;
            } else if ((byte & 0x60) == 0x40) {
                value = static_cast<std::uint8_t>(byte ^ 0x40);
            }
        } else if (byte == ZDLE) {
            escape_ = true;
            return;
        }
        if (state_ == State::BIN) {
            body_.push_back(value);
            // Complete at 7 bytes with CRC-16 or 9 with CRC-32; crc_left_ holds the CRC's size and
            // is not counted down.
            if (body_.size() == 5 + crc_left_) finish_header();
        } else if (state_ == State::DATA) {
            if (end_pair) {
                end_ = byte;
                crc_bytes_.clear();
                state_ = State::DATA_CRC;
            } else {
                body_.push_back(value);
            }
        } else {
            crc_bytes_.push_back(value);
            if (crc_bytes_.size() == (data_format_ == 'C' ? 4u : 2u)) finish_subpacket();
        }
        return;
    }
    }
}

void Decoder::finish_header() {
    Frame f;
    f.kind = Frame::HEADER;
    f.format = format_;
    Bytes h;
    if (format_ == 'B') {
        for (std::size_t i = 0; i + 1 < hex_.size(); i += 2) {
            const int hi = hex_value(hex_[i]);
            const int lo = hex_value(hex_[i + 1]);
            if (hi < 0 || lo < 0) f.intact = false;
            // A bad digit still yields a byte, so the later bytes keep their places and a damaged
            // header still shows a type and argument.
            h.push_back(static_cast<std::uint8_t>((hi & 15) << 4 | (lo & 15)));
        }
        if (f.intact) f.intact = crc16(h.data(), h.size()) == 0;
    } else {
        h = body_;
        if (format_ == 'A') {
            f.intact = crc16(h.data(), h.size()) == 0;
        } else {
            std::uint32_t reg = 0xFFFFFFFFu;
            for (std::uint8_t b : h) reg = crc32_step(reg, b);
            // The value the uninverted CRC-32 register reaches after intact data followed by its
            // own CRC.
            f.intact = reg == 0xDEBB20E3u;
        }
    }
    f.type = h.empty() ? 0 : h[0];
    if (h.size() >= 5) {
        f.argument = static_cast<std::uint32_t>(h[1]) | static_cast<std::uint32_t>(h[2]) << 8 |
                     static_cast<std::uint32_t>(h[3]) << 16 | static_cast<std::uint32_t>(h[4]) << 24;
    }
    frames_.push_back(f);
    if (format_ != 'B') {
        // After a damaged header the decoder hunts again, so data behind it is not read as
        // subpackets.
        const bool data_follows = f.intact && (f.type == ZFILE || f.type == ZDATA || f.type == ZSINIT);
        state_ = data_follows ? State::DATA : State::HUNT;
        data_format_ = format_;
        body_.clear();
        escape_ = false;
    }
}

void Decoder::finish_subpacket() {
    Frame f;
    f.kind = Frame::SUBPACKET;
    f.format = data_format_;
    f.data = body_;
    f.end = end_;
    Bytes covered = body_;
    covered.push_back(end_);
    covered.insert(covered.end(), crc_bytes_.begin(), crc_bytes_.end());
    if (data_format_ == 'C') {
        std::uint32_t reg = 0xFFFFFFFFu;
        for (std::uint8_t b : covered) reg = crc32_step(reg, b);
        f.intact = reg == 0xDEBB20E3u;
    } else {
        f.intact = crc16(covered.data(), covered.size()) == 0;
    }
    frames_.push_back(f);
    body_.clear();
    escape_ = false;
    // After ZCRCG or ZCRCQ more data is expected, even if this subpacket was damaged. A header
    // sent at that point is therefore taken for data.
    state_ = (end_ == ZCRCE || end_ == ZCRCW) ? State::HUNT : State::DATA;
}

std::vector<std::string> Decoder::headers() const {
    std::vector<std::string> out;
    for (const Frame& f : frames_) {
        // Damaged headers are listed too, without a mark; only describe() shows the damage.
        if (f.kind == Frame::HEADER) out.push_back(std::string(type_name(f.type)) + " " + std::to_string(f.argument));
    }
    return out;
}

}  // namespace rurida::test::zwire
