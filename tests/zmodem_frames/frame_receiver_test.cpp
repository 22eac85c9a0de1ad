// The frame receiver against crafted line bytes: every case is fed in chunks
// of 1, 2, 5 and 50 bytes and all at once, with the same outcome each time.
// Then the receive timer on the manual clock, the end after our own ZFIN,
// and frames of the transmitter decoded back.
#include "zmodem/frame_receiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "frame_line.h"
#include "xmodem/crc16.h"
#include "zmodem/frame_format.h"
#include "zmodem/frame_transmitter.h"

namespace {

using namespace rurida::zmodem;
using rurida::test::frames::Bytes;
using rurida::test::frames::cat;
using rurida::test::frames::FrameLine;
using rurida::test::frames::hex_of;
using rurida::test::frames::text;

constexpr std::int32_t PORT = 620;
constexpr std::int32_t PEER_PORT = 621;
constexpr std::size_t ALL = std::numeric_limits<std::size_t>::max();
constexpr std::uint8_t CAN = 0x18;

// The escape rule written out here, apart from the library's.
Bytes escaped(const Bytes& bytes) {
    Bytes out;
    for (std::uint8_t byte : bytes) {
        const bool esc = byte == 0x10 || byte == 0x11 || byte == 0x13 || byte == 0x18 ||
                         byte == 0x91 || byte == 0x93;
        if (esc) {
            out.push_back(0x18);
            out.push_back(static_cast<std::uint8_t>(byte ^ 0x40));
        } else {
            out.push_back(byte);
        }
    }
    return out;
}

// The escaped CRC bytes of `covered` as a frame carries them.
Bytes crc16_tail(const Bytes& covered) {
    const std::uint16_t crc = rurida::xmodem::crc16_of(covered.data(), covered.size());
    return escaped({static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)});
}
Bytes crc32_tail(const Bytes& covered) {
    const std::uint32_t crc = crc32_of(covered.data(), covered.size());
    return escaped({static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8),
                    static_cast<std::uint8_t>(crc >> 16), static_cast<std::uint8_t>(crc >> 24)});
}

// Data escaped, ZDLE end, CRC of data and end.
Bytes subpacket(const Bytes& data, std::uint8_t end, bool crc32) {
    Bytes covered = data;
    covered.push_back(end);
    return cat({escaped(data), {0x18, end}, crc32 ? crc32_tail(covered) : crc16_tail(covered)});
}

Bytes hex_header(const std::string& digits) {
    return cat({text("**\x18" "B"), text(digits), {0x0D, 0x8A}});
}
const Bytes kZrinit = hex_header("0100000027fed4");
const Bytes kZrinitHeader = {ZRINIT, 0, 0, 0, 0x27};
const Bytes kZdata0 = {ZDATA, 0, 0, 0, 0};
const Bytes kZdata16 = {0x2A, 0x2A, 0x18, 0x41, 0x0A, 0, 0, 0, 0, 0x46, 0xAE};
const Bytes kZdata32 = {0x2A, 0x2A, 0x18, 0x43, 0x0A, 0, 0, 0, 0, 0xBC, 0xEF, 0x92, 0x8C};
const Bytes kOddHeader = {ZDATA, 0x18, 0x10, 0x93, 0x00};

struct RxCase {
    const char* why;
    Bytes input;
    char subpacket_format;  // 0: await a header; else the format a subpacket follows
    std::int32_t limit;     // subpacket: the largest data length accepted
    std::int32_t result;
    Bytes decoded;          // header bytes, or subpacket data
    std::int32_t rx_limit;  // checked when the result is a header or a subpacket end
    std::size_t consumed;   // input bytes taken, ALL for every one
    std::size_t buffer = 1024;  // bytes of the receiving buffer
};

// 8 KiB and one byte more of every byte value, as terminal programs' senders
// and lrzsz's sz -8 fill their subpackets.
const Bytes k8k = [] {
    Bytes data(8192 + 1);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    return data;
}();
const Bytes k8kData(k8k.begin(), k8k.end() - 1);

const RxCase kCases[] = {
    // --- headers ---
    {"ZRINIT hex header", kZrinit, 0, 0, ZRF_HEADER, kZrinitHeader, 7, ALL},
    {"noise and a broken prefix before the header", cat({text("x\r\n*z*\x18Q"), kZrinit}), 0, 0,
     ZRF_HEADER, kZrinitHeader, 7, ALL},
    {"three ZPAD, ZDLE, A: CRC-16 binary header", cat({{0x2A}, kZdata16}), 0, 0, ZRF_HEADER,
     kZdata0, 5, ALL},
    {"CRC-32 binary header", kZdata32, 0, 0, ZRF_HEADER, kZdata0, 5, ALL},
    {"escaped argument bytes and CRC-16 byte",
     {0x2A, 0x2A, 0x18, 0x41, 0x0A, 0x18, 0x58, 0x18, 0x50, 0x18, 0xD3, 0x00, 0xD6, 0x18, 0x51}, 0,
     0, ZRF_HEADER, kOddHeader, 5, ALL},
    {"escaped argument bytes, CRC-32",
     {0x2A, 0x2A, 0x18, 0x43, 0x0A, 0x18, 0x58, 0x18, 0x50, 0x18, 0xD3, 0x00, 0x65, 0xEA, 0x75,
      0x5F},
     0, 0, ZRF_HEADER, kOddHeader, 5, ALL},
    {"a raw control byte in a binary header is taken as it came",
     cat({text("**\x18" "A"), {0x0A, 0x0D, 0, 0, 0}, crc16_tail({0x0A, 0x0D, 0, 0, 0})}), 0, 0,
     ZRF_HEADER, {0x0A, 0x0D, 0, 0, 0}, 5, ALL},
    {"XON, XOFF and ZDLE XON inside a binary header are dropped",
     {0x2A, 0x2A, 0x18, 0x41, 0x0A, 0x11, 0x00, 0x18, 0x13, 0x00, 0x93, 0x00, 0x00, 0x46, 0xAE}, 0,
     0, ZRF_HEADER, kZdata0, 5, ALL},
    {"\"*\" XON ZDLE B is no header: the XON resynchronises",
     cat({{0x2A, 0x11, 0x18}, text("B0100000027fed4\r\x8a")}), 0, 0, ZRF_WAIT, {}, 0, ALL},
    {"\"*\" ZDLE XON B is a header", cat({{0x2A, 0x18, 0x11}, text("B0100000027fed4\r\x8a")}), 0,
     0, ZRF_HEADER, kZrinitHeader, 7, ALL},
    {"XON among the hex digits is ignored", hex_header("01000\x11" "00027fed4"), 0, 0, ZRF_HEADER,
     kZrinitHeader, 7, ALL},
    {"upper-case digits are rejected at the first of them", hex_header("0100000027FED4"), 0, 0,
     ZRF_BAD, {}, 0, 15},
    {"hex CRC mismatch shows at the fourteenth digit", hex_header("0100000027fed5"), 0, 0, ZRF_BAD,
     {}, 0, 18},
    {"hex header ended by a byte other than CR: that byte is consumed",
     cat({text("**\x18" "B0100000027fed4x*")}), 0, 0, ZRF_HEADER, kZrinitHeader, 7, 19},
    {"CR, LF and XON after a hex header: the XON is left for the next hunt",
     cat({kZrinit, {0x11}}), 0, 0, ZRF_HEADER, kZrinitHeader, 7, 20},
    {"CRC-16 binary header with a bad CRC", {0x2A, 0x2A, 0x18, 0x41, 0x0A, 0, 0, 0, 0, 0x46, 0xAF},
     0, 0, ZRF_BAD, {}, 0, ALL},
    {"CRC-32 binary header with a bad CRC",
     {0x2A, 0x2A, 0x18, 0x43, 0x0A, 0, 0, 0, 0, 0xBC, 0xEF, 0x92, 0x8D}, 0, 0, ZRF_BAD, {}, 0, ALL},
    {"a frame end inside a header is damage, not a subpacket",
     {0x2A, 0x2A, 0x18, 0x41, 0x0A, 0x00, 0x18, 0x68, 0x00, 0x00}, 0, 0, ZRF_BAD, {}, 0, 8},
    // --- CAN runs ---
    {"hunt: four CAN and one more byte cancel", {CAN, CAN, CAN, CAN, 'x', 'y'}, 0, 0, ZRF_CANCEL,
     {}, 0, 5},
    {"hunt: three CAN and a ZPAD: the ZPAD starts a header", cat({{CAN, CAN, CAN}, kZrinit}), 0, 0,
     ZRF_HEADER, kZrinitHeader, 7, ALL},
    {"after ZPAD the prefix's ZDLE counts: ZPAD, four CAN, one more byte",
     {0x2A, CAN, CAN, CAN, CAN, 'x'}, 0, 0, ZRF_CANCEL, {}, 0, 6},
    {"ZPAD and three CAN break off; the header after them counts",
     cat({{0x2A, CAN, CAN, CAN, 'x'}, kZrinit}), 0, 0, ZRF_HEADER, kZrinitHeader, 7, ALL},
    {"inside a binary header: ZDLE ZDLE, three CAN, one more byte",
     {0x2A, 0x2A, 0x18, 0x41, 0x0A, CAN, CAN, CAN, CAN, CAN, 'x'}, 0, 0, ZRF_CANCEL, {}, 0, 11},
    {"the ten CAN of the cancel sequence", Bytes(10, CAN), 0, 0, ZRF_CANCEL, {}, 0, 5},
    {"a CAN among hex digits is a bad digit", text("**\x18" "B01\x18\x18\x18\x18\x18"), 0, 0,
     ZRF_BAD, {}, 0, 7},
    // --- subpackets ---
    {"exactly rx_limit data bytes", subpacket(text("abcd"), ZCRCW, false), 'A', 4, ZCRCW,
     text("abcd"), 4, ALL},
    {"one byte more is overlong as soon as it arrives", subpacket(text("abcde"), ZCRCW, false), 'A',
     4, ZRF_OVERLONG, {}, 0, 5},
    {"ZDLE l, ZDLE m, ZDLE X and a raw CR",
     cat({{0x18, 0x6C, 0x18, 0x6D, 0x18, 0x58, 0x0D, 0x18, ZCRCG},
          crc16_tail({0x7F, 0xFF, 0x18, 0x0D, ZCRCG})}),
     'A', 1024, ZCRCG, {0x7F, 0xFF, 0x18, 0x0D}, 4, ALL},
    {"ZDLE XON X stores 0x58: the escape is forgotten and the CRC fails",
     cat({{0x18, 0x11, 0x58, 0x18, ZCRCE}, crc16_tail({0x18, ZCRCE})}), 'A', 1024, ZRF_BAD, {}, 0,
     ALL},
    {"flow control bytes in data are dropped, with or without high bit",
     cat({{'a', 0x11, 'b', 0x93, 'c', 0x91, 0x13, 0x18, ZCRCQ}, crc16_tail(text("abcj"))}), 'A',
     1024, ZCRCQ, text("abc"), 3, ALL},
    {"empty ZCRCE subpacket, CRC-16", {0x18, 0x68, 0xED, 0xAE}, 'A', 1024, ZCRCE, {}, 0, ALL},
    {"empty ZCRCE subpacket, CRC-32", {0x18, 0x68, 0xE7, 0x06, 0x6B, 0x18, 0xD1}, 'C', 1024, ZCRCE,
     {}, 0, ALL},
    {"CRC-32 subpacket with escaped bytes",
     {0x18, 0x58, 0x18, 0x50, 0x18, 0xD3, 0x7F, 0xFF, 0x90, 0x98, 0x18, 0x51, 0x18, 0x53, 0x18,
      0xD1, 0x2A, 0x0D, 0x18, 0x69, 0x42, 0xC9, 0x1B, 0x4E},
     'C', 1024, ZCRCG,
     {0x18, 0x10, 0x93, 0x7F, 0xFF, 0x90, 0x98, 0x11, 0x13, 0x91, 0x2A, 0x0D}, 12, ALL},
    {"subpacket with a bad CRC-32", {'a', 0x18, 0x6B, 0, 0, 0, 0}, 'C', 1024, ZRF_BAD, {}, 0, ALL},
    {"a second frame end among the CRC bytes is damage", {'a', 0x18, 0x6B, 0x18, 0x6B, 0, 0}, 'A',
     1024, ZRF_BAD, {}, 0, 5},
    {"no subpacket after a hex header: the first non-digit is bad",
     subpacket(text("xyz"), ZCRCW, false), 'B', 1024, ZRF_BAD, {}, 0, 1},
    // --- 8 KiB subpackets in an 8 KiB buffer ---
    {"8 KiB of every byte value, CRC-32", subpacket(k8kData, ZCRCG, true), 'C', 8192, ZCRCG, k8kData,
     8192, ALL, 8192},
    {"8 KiB, CRC-16", subpacket(k8kData, ZCRCW, false), 'A', 8192, ZCRCW, k8kData, 8192, ALL, 8192},
    {"8 KiB and one byte more is overlong at that byte", subpacket(k8k, ZCRCG, true), 'C', 8192,
     ZRF_OVERLONG, {}, 0, escaped(k8k).size(), 8192},
    {"8 KiB into a 1 KiB buffer is overlong at byte 1025", subpacket(k8kData, ZCRCW, true), 'C', 8192,
     ZRF_OVERLONG, {}, 0, escaped(Bytes(k8k.begin(), k8k.begin() + 1025)).size()},
};

struct Outcome {
    std::int32_t result;
    Bytes decoded;
    std::int32_t rx_limit;
    std::size_t consumed;
    bool operator==(const Outcome&) const = default;
};

std::string describe(const Outcome& o) {
    return std::string(frame_result_name(o.result)) + " [" + hex_of(o.decoded) +
           "] rx_limit " + std::to_string(o.rx_limit) + " consumed " + std::to_string(o.consumed);
}

Outcome run_case(const RxCase& c, std::size_t chunk) {
    FrameLine r(PORT);
    if (c.buffer != r.buffer.size()) r.resize_buffer(c.buffer);
    if (c.subpacket_format != 0) {
        r.b.rx_format = c.subpacket_format;
        r.await_subpacket(c.limit);
    } else {
        r.await_header();
    }
    Outcome o{r.receive(c.input, chunk), {}, 0, r.consumed()};
    if (o.result == ZRF_HEADER) {
        o.decoded.assign(r.b.rx_header, r.b.rx_header + HEADER_BYTES);
        o.rx_limit = r.b.rx_limit;
    } else if (o.result >= ZCRCE && o.result <= ZCRCW) {
        o.decoded.assign(r.buffer.begin(), r.buffer.begin() + r.b.rx_limit);
        o.rx_limit = r.b.rx_limit;
    }
    // rx_len never passes the buffer or the limit of a subpacket.
    EXPECT_LE(r.b.rx_len, r.b.buffer_size);
    return o;
}

TEST(FrameReceiver, DecodesTheSameWhateverTheChunks) {
    for (const RxCase& c : kCases) {
        SCOPED_TRACE(c.why);
        const Outcome expected{c.result, c.decoded, c.rx_limit,
                               c.consumed == ALL ? c.input.size() : c.consumed};
        for (std::size_t chunk : {ALL, std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{50}}) {
            const Outcome got = run_case(c, chunk == ALL ? c.input.size() : chunk);
            EXPECT_EQ(got, expected) << "chunk " << chunk << ": got " << describe(got)
                                     << ", expected " << describe(expected);
        }
    }
}

TEST(FrameReceiver, SubpacketLimitNeverPassesTheBuffer) {
    for (const std::size_t size : {std::size_t{1024}, std::size_t{8192}}) {
        SCOPED_TRACE(size);
        FrameLine r(PORT);
        r.resize_buffer(size);
        r.b.rx_format = ZBIN;
        r.await_subpacket(20000);
        const Bytes data(size + 1, 'a');
        EXPECT_EQ(r.receive(subpacket(data, ZCRCW, false), 64), ZRF_OVERLONG);
        EXPECT_EQ(r.b.rx_len, static_cast<std::int32_t>(size));
    }
}

TEST(FrameReceiver, ByteByByteReturnsWaitUntilTheLastByte) {
    FrameLine r(PORT);
    r.await_header();
    for (std::size_t i = 0; i < kZrinit.size(); ++i) {
        zedive::test::feed(PORT, &kZrinit[i], 1);
        std::int32_t result = ZRF_WAIT;
        // The first call fetches the byte, the second decodes it.
        for (int call = 0; call < 2 && result == ZRF_WAIT; ++call) result = zm_receive_frame(r.b);
        EXPECT_EQ(result, i + 1 < kZrinit.size() ? ZRF_WAIT : ZRF_HEADER)
            << "byte " << i << " in " << zrx_state_name(r.b.rx_state);
    }
}

TEST(FrameReceiver, ReceiveTimeoutCountsFromTheLastByte) {
    FrameLine r(PORT);
    r.await_header();
    EXPECT_EQ(r.receive({}, 1), ZRF_WAIT);
    dl_clock_advance(r.b.rx_timeout - 1);
    EXPECT_EQ(r.receive(text("noise"), 1), ZRF_WAIT) << "one tick before the timeout";
    for (int i = 0; i < 3; ++i) {
        dl_clock_advance(r.b.rx_timeout - 1);
        EXPECT_EQ(r.receive({'*'}, 1), ZRF_WAIT) << "every byte restarts the timer";
    }
    dl_clock_advance(r.b.rx_timeout - 1);
    EXPECT_EQ(r.receive({}, 1), ZRF_WAIT);
    dl_clock_advance(1);
    EXPECT_EQ(r.receive({}, 1), ZRF_ERROR);
    EXPECT_EQ(r.b.link_error, 0);
    // A restart gives the next frame a fresh timer.
    r.await_header();
    EXPECT_EQ(r.receive({}, 1), ZRF_WAIT);
}

TEST(FrameReceiver, HexHeaderWithCrWaitsForOneMoreByte) {
    FrameLine r(PORT);
    r.await_header();
    const Bytes without_lf(kZrinit.begin(), kZrinit.end() - 1);
    EXPECT_EQ(r.receive(without_lf, ALL), ZRF_WAIT);
    dl_clock_advance(r.b.rx_timeout - 1);
    EXPECT_EQ(r.receive({}, 1), ZRF_WAIT);
    dl_clock_advance(1);
    EXPECT_EQ(r.receive({}, 1), ZRF_ERROR) << "the header was correct, but its end never came";
}

TEST(FrameReceiver, LinkFailureIsAnError) {
    FrameLine r(PORT);
    r.await_header();
    zedive::test::fail_next(PORT, zedive::test::Call::STATUS, DL_EHUNGUP);
    EXPECT_EQ(r.receive({}, 1), ZRF_ERROR);
    EXPECT_EQ(r.b.link_error, DL_EHUNGUP);
}

// Inside a subpacket the bytes come in runs from the port's buffer: the
// timeout still counts from the last byte, and a port that fails is an error.
TEST(FrameReceiver, InsideASubpacketTheTimeoutCountsFromTheLastByteToo) {
    FrameLine r(PORT);
    r.b.rx_format = ZBIN32;
    r.await_subpacket(1024);
    const Bytes line = subpacket(text("runs of data"), ZCRCW, true);
    EXPECT_EQ(r.receive(Bytes(line.begin(), line.begin() + 5), ALL), ZRF_WAIT);
    for (int i = 0; i < 3; ++i) {
        dl_clock_advance(r.b.rx_timeout - 1);
        EXPECT_EQ(r.receive({'a'}, 1), ZRF_WAIT) << "every run restarts the timer";
    }
    dl_clock_advance(r.b.rx_timeout - 1);
    EXPECT_EQ(r.receive({}, 1), ZRF_WAIT) << "one tick before the timeout";
    dl_clock_advance(1);
    EXPECT_EQ(r.receive({}, 1), ZRF_ERROR);
    EXPECT_EQ(r.b.link_error, 0);

    r.await_subpacket(1024);
    zedive::test::fail_next(PORT, zedive::test::Call::PEEK, DL_EHUNGUP);
    EXPECT_EQ(r.receive({}, 1), ZRF_ERROR);
    EXPECT_EQ(r.b.link_error, DL_EHUNGUP);
}

// The bytes waiting may lie in two pieces (a receive ring's wrap, the end of
// one read from the device and the next): a header and the subpackets after
// it decode the same wherever the split falls, inside an escape pair and
// among the CRC bytes included, and a split costs one more call, never a
// wait for input that is already there.
TEST(FrameReceiver, DecodesTheSameWhereverTheWaitingBytesAreSplit) {
    // Escapes at both ends of the data and next to the frame end; CRC bytes
    // that need escaping show up somewhere among the lengths below.
    const Bytes first = cat({{0x18, 0x11}, k8kData, {0x93, 0x18}});
    for (const bool crc32 : {false, true}) {
        for (const std::size_t length : {std::size_t{3}, std::size_t{60}, std::size_t{300}}) {
            const Bytes one(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(length));
            const Bytes two(first.end() - static_cast<std::ptrdiff_t>(length), first.end());
            const Bytes line = cat({crc32 ? kZdata32 : kZdata16, subpacket(one, ZCRCG, crc32),
                                    subpacket(two, ZCRCW, crc32)});
            for (std::size_t split = 1; split < line.size(); ++split) {
                SCOPED_TRACE(std::string(crc32 ? "CRC-32" : "CRC-16") + ", " + std::to_string(length) +
                             " bytes a subpacket, split after line byte " + std::to_string(split));
                FrameLine r(PORT);
                zedive::test::feed(PORT, line.data(), split);
                zedive::test::feed(PORT, line.data() + split, line.size() - split);
                const auto next_frame = [&r] {
                    std::int32_t result = ZRF_WAIT;
                    for (int call = 0; call < 3 && result == ZRF_WAIT; ++call) result = zm_receive_frame(r.b);
                    return result;
                };
                r.await_header();
                ASSERT_EQ(next_frame(), ZRF_HEADER);
                ASSERT_EQ(r.b.rx_header[0], ZDATA);
                r.await_subpacket(1024);
                ASSERT_EQ(next_frame(), ZCRCG);
                EXPECT_EQ(Bytes(r.buffer.begin(), r.buffer.begin() + r.b.rx_limit), one);
                r.await_subpacket(1024);
                ASSERT_EQ(next_frame(), ZCRCW);
                EXPECT_EQ(Bytes(r.buffer.begin(), r.buffer.begin() + r.b.rx_limit), two);
                EXPECT_EQ(zedive::test::input_left(PORT) + (r.b.rx_count - r.b.rx_index), 0u);
            }
        }
    }
}

// After its own ZFIN the receiving side takes the sender's "OO" and nothing
// more: what follows stays in the port for the application to read.
TEST(FrameReceiver, AfterOwnZfinOnlyTheClosingOsAreTaken) {
    struct Case {
        const char* why;
        std::uint32_t flags;
        const char* input;
        std::int32_t result;
        std::size_t taken;
    };
    const Case cases[] = {
        {"OO ends it; a third O is not the receiver's", 0, "OOO", ZRF_AFTER_FIN, 2},
        {"a prompt right after OO stays whole", 0, "OOremote$ ", ZRF_AFTER_FIN, 2},
        {"a byte other than O ends it too and stays", 0, "xOO", ZRF_AFTER_FIN, 0},
        {"so does one after the first O", 0, "O$ ", ZRF_AFTER_FIN, 1},
        {"a \"*\" after an O is no header and stays", 0, "O*", ZRF_AFTER_FIN, 1},
        {"a \"*\" that begins no header ends it, the rest stays", 0, "*remote$ ", ZRF_AFTER_FIN, 2},
        {"so does a bad format byte", 0, "**\x18Zremote$ ", ZRF_AFTER_FIN, 4},
        {"the end of a damaged hex header is passed over", 0, "\r\x8a\x11OO$", ZRF_AFTER_FIN, 5},
        {"a repeated ZFIN is decoded as a header", 0, "**\x18" "B0800000000022d\r\x8aOO", ZRF_HEADER, 20},
        {"sending side: O is noise to the hunt", XF_ZM_SENDER, "OOO", ZRF_WAIT, 3},
    };
    for (const Case& c : cases) {
        for (std::size_t chunk : {std::size_t{1}, ALL}) {
            SCOPED_TRACE(std::string(c.why) + (chunk == 1 ? ", a byte at a time" : ", all at once"));
            FrameLine r(PORT);
            r.b.flags = c.flags;
            zm_set_header(ZFIN, 0, r.b);
            r.await_header();
            EXPECT_EQ(r.receive(text(c.input), chunk), c.result);
            EXPECT_EQ(r.consumed(), c.taken);
            // Not taken means still in the port: none of it waits in the receive batch.
            EXPECT_EQ(r.b.rx_index, r.b.rx_count);
        }
    }
}

// Silence or a hang-up after our ZFIN ends the session as "OO" does: the
// sender's ZFIN has been answered. Silence is waited out for a second, or
// the receive timeout when that is shorter.
TEST(FrameReceiver, AfterOwnZfinSilenceAndHangUpEndItLikeTheOs) {
    FrameLine r(PORT);
    zm_set_header(ZFIN, 0, r.b);
    r.await_header();
    EXPECT_EQ(r.receive(text("O"), ALL), ZRF_WAIT);
    dl_clock_advance(2);
    EXPECT_EQ(r.receive({}, 1), ZRF_WAIT) << "one tick before the second O is given up";
    dl_clock_advance(1);
    EXPECT_EQ(r.receive({}, 1), ZRF_AFTER_FIN);

    for (const std::int32_t timeout : {180, 5}) {
        SCOPED_TRACE("receive timeout " + std::to_string(timeout));
        r.b.rx_timeout = timeout;
        const std::int32_t bound = std::min(timeout, std::int32_t{DL_TICKS_PER_SECOND});
        r.await_header();
        EXPECT_EQ(r.receive({}, 1), ZRF_WAIT);
        dl_clock_advance(bound - 1);
        EXPECT_EQ(r.receive({}, 1), ZRF_WAIT);
        dl_clock_advance(1);
        EXPECT_EQ(r.receive({}, 1), ZRF_AFTER_FIN);
    }

    r.await_header();
    zedive::test::fail_next(PORT, zedive::test::Call::STATUS, DL_EHUNGUP);
    EXPECT_EQ(r.receive({}, 1), ZRF_AFTER_FIN);
}

// Frames of the transmitter, decoded back by the receiver.
TEST(FrameReceiver, DecodesWhatTheTransmitterSends) {
    Bytes every_value(1024);
    for (std::size_t i = 0; i < every_value.size(); ++i) {
        every_value[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    }
    for (bool crc32 : {false, true}) {
        for (std::uint8_t end : {ZCRCE, ZCRCG, ZCRCQ, ZCRCW}) {
            for (std::size_t length : {0u, 1u, 255u, 1024u}) {
                SCOPED_TRACE(std::string(crc32 ? "CRC-32 " : "CRC-16 ") + frame_result_name(end) +
                             " length " + std::to_string(length));
                FrameLine t(PEER_PORT);
                t.b.flags = XF_ZM_SENDER | (crc32 ? XF_CRC32_AGREED : 0u);
                const std::uint32_t position = 0x11189318u + static_cast<std::uint32_t>(length);
                zm_set_header(ZDATA, position, t.b);
                ASSERT_EQ(t.send(DL_TX_QUEUE_SIZE), 0);
                std::copy(every_value.begin(), every_value.begin() + static_cast<std::ptrdiff_t>(length),
                          t.buffer.begin());
                t.b.payload = t.b.buffer;
                t.b.payload_len = static_cast<std::int32_t>(length);
                t.b.prefix_len = 0;
                t.b.frame_end = end;
                t.b.flags |= XF_FRAME_NEW | XF_FRAME_CRC;
                ASSERT_EQ(t.send(DL_TX_QUEUE_SIZE), 0);
                const Bytes line = t.line();

                FrameLine r(PORT);
                r.await_header();
                zedive::test::feed(PORT, line);
                ASSERT_EQ(r.receive({}, 50), ZRF_HEADER);
                EXPECT_EQ(r.b.rx_header[0], ZDATA);
                EXPECT_EQ(header_argument(r.b.rx_header), position);
                EXPECT_EQ(r.b.rx_format, crc32 ? ZBIN32 : ZBIN);
                const std::size_t header_bytes = r.consumed();
                r.await_subpacket(r.b.buffer_size);
                ASSERT_EQ(r.receive({}, 50), end);
                ASSERT_EQ(r.b.rx_limit, static_cast<std::int32_t>(length));
                EXPECT_TRUE(std::equal(r.buffer.begin(), r.buffer.begin() + r.b.rx_limit,
                                       every_value.begin()));
                EXPECT_EQ(header_bytes + r.consumed(), line.size());
            }
        }
    }
}

// What the driver gathers before it wakes: never more than is yet to come,
// or it sleeps out its whole window with the answer waiting.
TEST(FrameReceiver, HexHeaderBytesToComeCountDownToItsLastByte) {
    FrameLine r(PORT);
    r.await_header();
    EXPECT_EQ(hex_header_bytes_to_come(r.b), static_cast<std::int32_t>(kZrinit.size()));
    for (std::size_t i = 0; i + 1 < kZrinit.size(); ++i) {
        ASSERT_EQ(r.receive({kZrinit[i]}, 1), ZRF_WAIT);
        const auto left = static_cast<std::int32_t>(kZrinit.size() - i - 1);
        // After one "*" the second counts as seen: one byte short, not over.
        EXPECT_EQ(hex_header_bytes_to_come(r.b), i == 0 ? left - 1 : left)
            << "after byte " << i << " in " << zrx_state_name(r.b.rx_state);
    }
    EXPECT_EQ(r.receive({kZrinit.back()}, 1), ZRF_HEADER);

    // Noise before a header is no part of it; a binary header's length
    // depends on its escapes, a subpacket's on its sender: nothing promised.
    r.await_header();
    ASSERT_EQ(r.receive(text("rz waiting to receive."), ALL), ZRF_WAIT);
    EXPECT_EQ(hex_header_bytes_to_come(r.b), static_cast<std::int32_t>(kZrinit.size()));
    ASSERT_EQ(r.receive(text("*\x18" "C\x0a"), ALL), ZRF_WAIT);
    EXPECT_EQ(hex_header_bytes_to_come(r.b), 0) << zrx_state_name(r.b.rx_state);
    r.await_subpacket(1024);
    EXPECT_EQ(hex_header_bytes_to_come(r.b), 0);
}

// The driver sleeps for the rest of a header only once it has begun: noise,
// text and binary frames promise nothing.
TEST(FrameReceiver, AHexHeaderHasBegunFromItsFirstPadUntilItEnds) {
    FrameLine r(PORT);
    r.await_header();
    EXPECT_FALSE(hex_header_begun(r.b));
    ASSERT_EQ(r.receive(text("rz waiting to receive."), ALL), ZRF_WAIT);
    EXPECT_FALSE(hex_header_begun(r.b)) << "text before the header";
    for (std::size_t i = 0; i + 1 < kZrinit.size(); ++i) {
        ASSERT_EQ(r.receive({kZrinit[i]}, 1), ZRF_WAIT);
        EXPECT_TRUE(hex_header_begun(r.b)) << "after byte " << i << " in " << zrx_state_name(r.b.rx_state);
    }
    EXPECT_EQ(r.receive({kZrinit.back()}, 1), ZRF_HEADER);
    r.await_header();
    ASSERT_EQ(r.receive(text("*\x18" "C\x0a"), ALL), ZRF_WAIT);
    EXPECT_FALSE(hex_header_begun(r.b)) << "a binary header, in " << zrx_state_name(r.b.rx_state);
    r.await_subpacket(1024);
    EXPECT_FALSE(hex_header_begun(r.b)) << "a subpacket";
}

TEST(FrameReceiver, FileEndBytesToComeFollowTheAnnouncedLength) {
    constexpr std::int32_t END = 2 + 2 + 10;  // ZDLE ZCRCE, CRC-16, shortest binary header
    struct Case {
        const char* why;
        std::int32_t length, before;
        std::size_t data;  // bytes of the subpacket decoded so far
        std::int32_t want;
    };
    const Case cases[] = {
        {"no length announced", 0, 0, 100, -1},
        {"at the start of the last subpacket", 1300, 1024, 0, 276 + END},
        {"inside it, escapes counted once", 1300, 1024, 200, 76 + END},
        {"all data there, the end still to come", 1300, 1024, 276, END},
        {"more data than announced", 1300, 1024, 300, -1},
        {"far from the end", 1 << 30, 0, 10, (1 << 30) - 10 + END},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FrameLine r(PORT);
        r.b.file_length = c.length;
        r.b.byte_count = c.before;
        r.b.rx_format = ZBIN32;
        r.await_subpacket(1024);
        Bytes data(c.data);
        // DLE, XON, XOFF and CAN among them: each two bytes on the line.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i % 32);
        ASSERT_EQ(r.receive(escaped(data), ALL), ZRF_WAIT);
        EXPECT_EQ(r.b.rx_len, static_cast<std::int32_t>(c.data));
        EXPECT_EQ(file_end_bytes_to_come(r.b), c.want);
    }
}

}  // namespace
