// ZMODEM frames as bytes for the tests, written from the protocol's rules and
// independent of the library's frame layer: encoders for what a scripted
// peer sends, and a decoder for everything an engine wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rurida::test::zwire {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t ZDLE = 0x18;
inline constexpr std::uint8_t CAN = 0x18;

enum Type : std::uint8_t {
    ZRQINIT = 0, ZRINIT = 1, ZSINIT = 2, ZACK = 3, ZFILE = 4, ZSKIP = 5, ZNAK = 6, ZABORT = 7,
    ZFIN = 8, ZRPOS = 9, ZDATA = 10, ZEOF = 11, ZFERR = 12, ZCRC = 13, ZCHALLENGE = 14,
    ZCOMPL = 15, ZCAN = 16, ZFREECNT = 17,
};
enum End : std::uint8_t { ZCRCE = 'h', ZCRCG = 'i', ZCRCQ = 'j', ZCRCW = 'k' };

[[nodiscard]] const char* type_name(std::uint8_t type);

// The argument of a flags header whose ZF0 is `zf0`.
[[nodiscard]] constexpr std::uint32_t zf0(std::uint8_t value) {
    return static_cast<std::uint32_t>(value) << 24;
}

[[nodiscard]] std::uint16_t crc16(const std::uint8_t* data, std::size_t length);
[[nodiscard]] std::uint32_t crc32(const std::uint8_t* data, std::size_t length);

// "**" ZDLE "B", ten digits, four CRC digits, CR 0x8A.
[[nodiscard]] Bytes hex_header(std::uint8_t type, std::uint32_t argument);
// "**" ZDLE "A" (CRC-16) or "C" (CRC-32), escaped header and CRC.
[[nodiscard]] Bytes bin_header(std::uint8_t type, std::uint32_t argument, bool crc32);
// Escaped data, ZDLE end, escaped CRC of data and end byte.
[[nodiscard]] Bytes subpacket(const Bytes& data, std::uint8_t end, bool crc32);
// name NUL length SPACE octal-seconds NUL
[[nodiscard]] Bytes file_info(const std::string& name, std::int64_t length, std::uint32_t mtime);
[[nodiscard]] Bytes bytes_of(const std::string& text);
void append(Bytes& to, const Bytes& from);

struct Frame {
    enum Kind { HEADER, SUBPACKET } kind = HEADER;
    char format = 0;  // 'A', 'B' or 'C' (a subpacket: that of its header)
    bool intact = true;
    std::uint8_t type = 0;
    std::uint32_t argument = 0;
    Bytes data;           // subpacket data
    std::uint8_t end = 0;  // subpacket end
    [[nodiscard]] std::string describe() const;
};

// Decodes a byte stream fed in pieces of any size. Subpackets are expected
// after binary ZFILE, ZDATA and ZSINIT headers, until one ends with ZCRCE
// or ZCRCW. Bytes outside frames are counted.
class Decoder {
public:
    void feed(const Bytes& bytes);
    void feed(std::uint8_t byte);
    [[nodiscard]] const std::vector<Frame>& frames() const { return frames_; }
    // The header frames only, as "ZRQINIT 0" strings, for compact comparisons.
    [[nodiscard]] std::vector<std::string> headers() const;
    [[nodiscard]] int stray_o() const { return stray_o_; }      // "O" outside frames
    [[nodiscard]] int stray_can() const { return stray_can_; }  // CAN outside frames
    [[nodiscard]] std::size_t stray() const { return stray_; }  // all bytes outside frames
    [[nodiscard]] bool in_subpacket() const { return state_ == State::DATA; }

private:
    enum class State { HUNT, PAD, FORMAT, HEX, HEX_CR, HEX_LF, BIN, DATA, DATA_CRC };
    void finish_header();
    void finish_subpacket();
    void stray_byte(std::uint8_t byte);

    State state_ = State::HUNT;
    std::vector<Frame> frames_;
    char format_ = 0;
    char data_format_ = 0;
    Bytes body_;
    std::string hex_;
    bool escape_ = false;
    std::uint8_t end_ = 0;
    std::size_t crc_left_ = 0;
    Bytes crc_bytes_;
    int pads_ = 0;
    int stray_o_ = 0;
    int stray_can_ = 0;
    std::size_t stray_ = 0;
};

}  // namespace rurida::test::zwire
