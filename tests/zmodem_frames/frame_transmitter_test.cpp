// The frame transmitter and header set-up: byte vectors of headers and
// subpackets, resumption against a byte layer that refuses every k-th byte,
// the transmit timer and link failures.
#include "zmodem/frame_transmitter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "frame_line.h"
#include "zmodem/engine_states.h"
#include "xmodem/crc16.h"
#include "zmodem/frame_format.h"

namespace {

using namespace rurida::zmodem;
using rurida::test::frames::Bytes;
using rurida::test::frames::cat;
using rurida::test::frames::FrameLine;
using rurida::test::frames::hex_of;
using rurida::test::frames::text;

constexpr std::int32_t PORT = 610;

// The literal is split before B because B is itself a hex digit and would otherwise be read as
// part of the \x18 escape. The digits cover type, four argument bytes and CRC-16, so
// 0100000027fed4 is type 01, argument 00 00 00 27 and CRC FE D4. The line must end with CR and
// 0x8A and nothing after them.
Bytes hex_header(const std::string& digits) { return cat({text("**\x18" "B"), text(digits), {0x0D, 0x8A}}); }

// One header and the exact bytes it must put on the line. The two bools become the negotiated
// flags set before zm_set_header, which takes the CRC format and the next state from them.
struct HeaderCase {
    const char* why;
    std::uint8_t type;
    std::uint32_t argument;
    bool crc32_agreed;
    bool zm_sender;
    Bytes line;
};

// Arguments go out low byte first: 0x00931018 travels as 18 10 93 00, and ZF0 is the top byte, so
// it comes last. A binary header escapes its argument and CRC bytes by sending ZDLE and then the
// byte XOR 0x40, so a CRC-16 of BB 11 becomes BB 18 51. The fourth byte tells the formats apart:
// 0x41 for CRC-16, 0x43 for CRC-32.
const HeaderCase kHeaderCases[] = {
    {"ZRQINIT: fourteen zero digits, the CRC of five zero bytes is 0", ZRQINIT, 0, false, true,
     hex_header("00000000000000")},
    {"ZRINIT with the receiver's capabilities in ZF0", ZRINIT, 0x27000000u, false, false,
     hex_header("0100000027fed4")},
    {"ZFIN", ZFIN, 0, false, true, hex_header("0800000000022d")},
    {"ZFIN stays hex although CRC-32 was agreed", ZFIN, 0, true, false, hex_header("0800000000022d")},
    {"hex header: argument byte 0x18 goes out as the digits 1 8, not escaped", ZRPOS, 0x18, false,
     false, hex_header("09180000003618")},
    {"ZDATA at 0 with CRC-32: CRC bytes BC EF 92 8C", ZDATA, 0, true, true,
     {0x2A, 0x2A, 0x18, 0x43, 0x0A, 0, 0, 0, 0, 0xBC, 0xEF, 0x92, 0x8C}},
    {"ZDATA at 0 with CRC-16, high byte first", ZDATA, 0, false, true,
     {0x2A, 0x2A, 0x18, 0x41, 0x0A, 0, 0, 0, 0, 0x46, 0xAE}},
    {"CRC-16 byte 0x11 is escaped like data", ZDATA, 36, false, true,
     {0x2A, 0x2A, 0x18, 0x41, 0x0A, 0x24, 0, 0, 0, 0xBB, 0x18, 0x51}},
    {"argument bytes 0x18 0x10 0x93 and CRC-16 byte 0x11 escaped", ZDATA, 0x00931018u, false, true,
     {0x2A, 0x2A, 0x18, 0x41, 0x0A, 0x18, 0x58, 0x18, 0x50, 0x18, 0xD3, 0x00, 0xD6, 0x18, 0x51}},
    {"argument bytes escaped in a CRC-32 header", ZDATA, 0x00931018u, true, true,
     {0x2A, 0x2A, 0x18, 0x43, 0x0A, 0x18, 0x58, 0x18, 0x50, 0x18, 0xD3, 0x00, 0x65, 0xEA, 0x75, 0x5F}},
    {"ZFILE, ZF0 binary, CRC-32", ZFILE, 0x01000000u, true, true,
     {0x2A, 0x2A, 0x18, 0x43, 0x04, 0, 0, 0, 0x01, 0x4B, 0x61, 0xA5, 0x44}},
    {"ZFILE, ZF0 binary, CRC-16", ZFILE, 0x01000000u, false, true,
     {0x2A, 0x2A, 0x18, 0x41, 0x04, 0, 0, 0, 0x01, 0x99, 0x27}},
};

TEST(FrameTransmitter, HeaderBytes) {
    for (const HeaderCase& c : kHeaderCases) {
        SCOPED_TRACE(c.why);
        FrameLine t(PORT);
        // XF_RX_SUBPACKET is set on purpose, so that the check after zm_set_header proves the flag
        // was cleared and not merely never set.
        t.b.flags = XF_RX_SUBPACKET | (c.crc32_agreed ? XF_CRC32_AGREED : 0u) |
                    (c.zm_sender ? XF_ZM_SENDER : 0u);
        zm_set_header(c.type, c.argument, t.b);
        EXPECT_EQ(t.b.state, c.zm_sender ? std::int32_t{ZS_SEND_HEADER} : std::int32_t{ZR_SEND_HEADER});
        EXPECT_EQ(t.b.flags & XF_RX_SUBPACKET, 0u) << "what follows a header is first taken as a header";
        ASSERT_EQ(t.send(DL_TX_QUEUE_SIZE), 0);
        EXPECT_EQ(hex_of(t.line()), hex_of(c.line));
    }
}

// Here crc32 picks the format of this one frame directly, without going through the negotiated
// flag. The end byte is sent behind an unescaped ZDLE and is included in the CRC.
struct SubpacketCase {
    const char* why;
    Bytes data;
    std::uint8_t end;
    bool crc32;
    Bytes line;
};

// 0x18 0x10 0x93 0x11 0x13 0x91 are escaped; 0x7F 0xFF 0x90 0x98 "*" CR are not.
const Bytes kMixed = {0x18, 0x10, 0x93, 0x7F, 0xFF, 0x90, 0x98, 0x11, 0x13, 0x91, 0x2A, 0x0D};
// Six of the twelve data bytes grow to two, giving 18 line bytes. 0x91 becomes 18 D1, while 0x90
// stays raw although 0x10 is escaped.
const Bytes kMixedLine = {0x18, 0x58, 0x18, 0x50, 0x18, 0xD3, 0x7F, 0xFF, 0x90, 0x98,
                          0x18, 0x51, 0x18, 0x53, 0x18, 0xD1, 0x2A, 0x0D};

// Each line stops at the last CRC byte; the ZCRCW case also fixes that no further byte follows it.
const SubpacketCase kSubpacketCases[] = {
    {"escaped and raw data bytes, ZCRCG, CRC-16 over data and end byte", kMixed, ZCRCG, false,
     cat({kMixedLine, {0x18, 0x69, 0x8B, 0x97}})},
    {"the same with CRC-32, least significant byte first", kMixed, ZCRCG, true,
     cat({kMixedLine, {0x18, 0x69, 0x42, 0xC9, 0x1B, 0x4E}})},
    {"empty ZCRCE subpacket, CRC-16 of 0x68 alone", {}, ZCRCE, false, {0x18, 0x68, 0xED, 0xAE}},
    {"empty ZCRCE subpacket, CRC-32 of 0x68 alone; its last CRC byte 0x91 escaped", {}, ZCRCE, true,
     {0x18, 0x68, 0xE7, 0x06, 0x6B, 0x18, 0xD1}},
    {"ZCRCW subpacket", text("abc"), ZCRCW, false, {'a', 'b', 'c', 0x18, 0x6B, 0x59, 0xD9}},
};

// Loads a binary subpacket by hand in place of the engine. The copy has no bounds check, so data
// must fit t.buffer; the longest used here is 1024 bytes.
void set_subpacket(FrameLine& t, const Bytes& data, std::uint8_t end, bool crc32) {
    std::copy(data.begin(), data.end(), t.buffer.begin());
    t.b.payload = t.b.buffer;
    t.b.payload_len = static_cast<std::int32_t>(data.size());
    // A header sent earlier on the same line may have left prefix and suffix lengths behind, which
    // would otherwise go out around the data.
    t.b.prefix_len = 0;
    t.b.suffix_len = 0;
    t.b.frame_end = end;
    // Both format flags are cleared before one may be set again, so that a hex or CRC-32 frame
    // sent before does not decide the format of this one.
    t.b.flags &= ~(XF_FRAME_HEX | XF_FRAME_CRC32);
    t.b.flags |= XF_FRAME_NEW | XF_FRAME_CRC | (crc32 ? XF_FRAME_CRC32 : 0u);
}

// The two trailer bytes travel as a bare prefix with no payload and no frame end. XF_FRAME_CRC is
// left as found, so a flag still set from the frame before would show up as extra CRC bytes.
void set_trailer(FrameLine& t) {
    t.b.prefix = OO_TRAILER;
    t.b.prefix_len = 2;
    t.b.payload_len = 0;
    t.b.suffix_len = 0;
    t.b.frame_end = 0;
    t.b.flags |= XF_FRAME_NEW;
}

TEST(FrameTransmitter, SubpacketBytes) {
    for (const SubpacketCase& c : kSubpacketCases) {
        SCOPED_TRACE(c.why);
        FrameLine t(PORT);
        set_subpacket(t, c.data, c.end, c.crc32);
        ASSERT_EQ(t.send(DL_TX_QUEUE_SIZE), 0);
        EXPECT_EQ(hex_of(t.line()), hex_of(c.line));
        // Either flag left on after the last byte would carry over into the next frame, which may
        // be a trailer without a CRC.
        EXPECT_EQ(t.b.flags & (XF_FRAME_CRC | XF_CRC_DUE), 0u);
    }
}

TEST(FrameTransmitter, TrailerAfterAHeaderCarriesNoCrc) {
    FrameLine t(PORT);
    zm_set_header(ZFIN, 0, t.b);
    ASSERT_EQ(t.send(DL_TX_QUEUE_SIZE), 0);
    // line() accumulates everything sent so far, so the header's length is taken here to cut it
    // off before the comparison below.
    const std::size_t header_bytes = t.line().size();
    // The transmitter cleared XF_FRAME_CRC at the end of the header.
    set_trailer(t);
    ASSERT_EQ(t.send(DL_TX_QUEUE_SIZE), 0);
    const Bytes all = t.line();
    EXPECT_EQ(hex_of(Bytes(all.begin() + static_cast<std::ptrdiff_t>(header_bytes), all.end())),
              hex_of({0x4F, 0x4F}));
}

// The line bytes of a binary subpacket escaped and checked one byte at a
// time, as the unit path does it.
Bytes bytewise_subpacket(const Bytes& data, std::uint8_t end, bool crc32) {
    Bytes line;
    // Used for data and CRC bytes alike. The ZDLE before the end byte is pushed directly instead,
    // since put would turn it into 18 58.
    const auto put = [&line](std::uint8_t byte) {
        if (needs_escape(byte)) {
            line.push_back(ZDLE);
            line.push_back(static_cast<std::uint8_t>(byte ^ ESCAPE_XOR));
        } else {
            line.push_back(byte);
        }
    };
    std::uint32_t crc = CRC32_INIT;
    std::uint16_t crc16 = 0;
    // The CRC runs over the unescaped data and the end byte; neither the ZDLE before the end byte
    // nor any escaping enters it.
    for (std::uint8_t byte : cat({data, {end}})) {
        crc = crc32_update(crc, byte);
        crc16 = rurida::xmodem::crc16_update(crc16, byte);
    }
    for (std::uint8_t byte : data) put(byte);
    line.push_back(ZDLE);
    line.push_back(end);
    if (crc32) {
        // The CRC-32 is inverted and sent least significant byte first. For an empty ZCRCE
        // subpacket that is E7 06 6B 91, and the 91 goes out as 18 D1.
        for (int i = 0; i < 4; ++i) put(static_cast<std::uint8_t>(~crc >> (8 * i)));
    } else {
        // This CRC-16 form needs two zero bytes pushed through at the end before the register
        // holds the final value, which then goes out high byte first.
        crc16 = rurida::xmodem::crc16_update(rurida::xmodem::crc16_update(crc16, 0), 0);
        put(static_cast<std::uint8_t>(crc16 >> 8));
        put(static_cast<std::uint8_t>(crc16));
    }
    return line;
}

// Data that stress the scan for bytes to escape: every clean run length
// next to every escaped value, runs of escapes, escapes at both ends.
std::vector<std::pair<const char*, Bytes>> escape_scan_data() {
    const Bytes escaped = {0x10, 0x11, 0x13, 0x18, 0x91, 0x93};
    // Values a careless scan could mistake for the escaped ones: neighbours such as 0x12 and 0x92,
    // the high-bit partners 0x90 and 0x98, and four bytes that are themselves the second half of
    // an escape pair.
    const Bytes near_misses = {0x12, 0x90, 0x92, 0x98, 0x50, 0x51, 0x53, 0x58};
    // The fixed seed gives the same data on every run, so a failure can be repeated.
    std::mt19937 gen(4242);
    Bytes random(1024);
    for (std::uint8_t& byte : random) byte = static_cast<std::uint8_t>(gen());
    Bytes values(1024);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint8_t>(i);
    Bytes high_flow(1024);
    for (std::size_t i = 0; i < high_flow.size(); ++i) high_flow[i] = (i % 2) ? 0x93 : 0x91;
    Bytes runs;
    // Round n adds n % 19 clean bytes and then n % 3 + 1 escaped ones; n = 20 gives one clean and
    // three escaped. As 19 and 3 share no factor, every pairing occurs within 57 rounds, which
    // take 627 bytes and so fit below the limit.
    for (std::size_t n = 0; runs.size() < 1000; ++n) {
        for (std::size_t i = 0; i < n % 19; ++i) runs.push_back(near_misses[(n + i) % near_misses.size()]);
        for (std::size_t i = 0; i <= n % 3; ++i) runs.push_back(escaped[(n + i) % escaped.size()]);
    }
    // The loop stops somewhere from 1000 to 1020 bytes, so this pads with zeros, which need no
    // escape, and puts the closing ZDLE at byte 1024.
    runs.resize(1023);
    runs.push_back(ZDLE);
    return {{"random", random},
            {"every value 0..255, four times", values},
            {"1024 ZDLE", Bytes(1024, ZDLE)},
            {"XON and XOFF with the high bit", high_flow},
            {"clean runs of 0..18 near misses between 1..3 escapes, ZDLE last", runs},
            {"one escaped byte alone", {0x93}},
            {"no byte to escape", Bytes(1000, 0x98)}};
}

TEST(FrameTransmitter, SubpacketsMatchTheBytewiseEncoderAtAnyRoom) {
    for (const auto& [why, data] : escape_scan_data()) {
        for (const bool crc32 : {false, true}) {
            const Bytes want = bytewise_subpacket(data, ZCRCG, crc32);
            // The expected line does not depend on the room, only where it is cut. In the all-ZDLE
            // data a cut after 49 bytes falls inside an escape pair, one after 50 between two
            // pairs.
            for (const std::uint32_t room : {std::uint32_t{DL_TX_QUEUE_SIZE}, 1u, 2u, 3u, 7u, 49u, 50u}) {
                SCOPED_TRACE(std::string(why) + (crc32 ? ", CRC-32" : ", CRC-16") + ", room " +
                             std::to_string(room));
                FrameLine t(PORT);
                set_subpacket(t, data, ZCRCG, crc32);
                ASSERT_EQ(t.send(room), 0);
                EXPECT_EQ(hex_of(t.line()), hex_of(want));
            }
        }
    }
}

// A run of frames with escapes in headers, data and CRCs, sent with the room
// of the port limited to `room` bytes on every call.
Bytes send_run(std::uint32_t room, int& calls, std::vector<std::size_t>& writes) {
    FrameLine t(PORT);
    Bytes every_value(256);
    for (int i = 0; i < 256; ++i) every_value[i] = static_cast<std::uint8_t>(i);
    calls = 0;
    int n = 0;
    // n receives the number of calls one frame took; calls sums it over the whole run.
    const auto run = [&] {
        EXPECT_EQ(t.send(room, &n), 0);
        calls += n;
    };
    t.b.flags = XF_ZM_SENDER | XF_CRC32_AGREED;
    zm_set_header(ZRINIT, 0x27000000u, t.b);
    run();
    zm_set_header(ZDATA, 0x00931018u, t.b);
    run();
    set_subpacket(t, every_value, ZCRCG, true);
    run();
    set_subpacket(t, kMixed, ZCRCW, false);
    run();
    set_subpacket(t, {}, ZCRCE, true);
    run();
    // Without the agreement the next ZDATA header falls back to CRC-16, and argument 36 is chosen
    // because its CRC holds an escaped 0x11.
    t.b.flags &= ~XF_CRC32_AGREED;
    zm_set_header(ZDATA, 36, t.b);
    run();
    set_trailer(t);
    run();
    writes = t.writes;
    return t.line();
}

TEST(FrameTransmitter, RefusedBytesResumeExactly) {
    int calls = 0;
    std::vector<std::size_t> writes;
    const Bytes whole = send_run(DL_TX_QUEUE_SIZE, calls, writes);
    for (std::uint32_t k : {1u, 2u, 3u, 7u}) {
        SCOPED_TRACE("refusal after every " + std::to_string(k) + " bytes");
        const Bytes line = send_run(k, calls, writes);
        EXPECT_EQ(hex_of(line), hex_of(whole));
        // A call can place at most k bytes, so fewer calls than line.size() / k would mean that
        // sending went on past a refusal.
        EXPECT_GE(static_cast<std::size_t>(calls), line.size() / k) << "every refusal ended a call";
        // Some refusal must fall between a ZDLE and the byte it escapes.
        bool split_escape = false;
        std::size_t at = 0;
        // After adding w, at is the offset of the first byte not yet accepted. A ZDLE just before
        // it counts only if an escaped value follows, because a ZDLE also precedes end bytes and
        // header format letters.
        for (std::size_t w : writes) {
            at += w;
            if (at < line.size() && line[at - 1] == ZDLE) {
                const std::uint8_t next = line[at];
                split_escape |= next == 0x50 || next == 0x51 || next == 0x53 || next == 0x58 ||
                                next == 0xD1 || next == 0xD3;
            }
            EXPECT_LE(w, k);
        }
        EXPECT_TRUE(split_escape);
    }
}

TEST(FrameTransmitter, FullQueueFailsWhenTheTransmitTimerRunsOut) {
    FrameLine t(PORT);
    zm_set_header(ZRINIT, 0x27000000u, t.b);
    // Moving the clock first separates header set-up from the first accepted byte. A timer counted
    // from set-up would already have run out at the check one tick before the end.
    dl_clock_advance(50);
    // Three bytes go, the fourth is refused; each accepted byte restarts the timer.
    ASSERT_EQ(t.send(3, nullptr, 1), 1);
    dl_clock_advance(t.b.tx_timeout - 1);
    // With room 0 no byte is accepted, so this call must not restart the timer; the single tick
    // that follows then ends it.
    EXPECT_EQ(t.send(0, nullptr, 1), 1) << "timer still runs one tick before it ends";
    dl_clock_advance(1);
    EXPECT_EQ(t.send(0, nullptr, 1), -1);
    EXPECT_EQ(t.b.link_error, 0) << "a timer ran out, no link call failed";
}

// Both this and the timeout return -1; link_error tells them apart, holding the link's code here
// and staying 0 there.
TEST(FrameTransmitter, LinkFailureIsPassedUp) {
    FrameLine t(PORT);
    zm_set_header(ZFIN, 0, t.b);
    zedive::test::fail_next(PORT, zedive::test::Call::WRITE, DL_EHUNGUP);
    EXPECT_EQ(t.send(3, nullptr, 1), -1);
    EXPECT_EQ(t.b.link_error, DL_EHUNGUP);
}

}  // namespace
