// The ZMODEM wire format: characters, header types and their argument bytes,
// capability bits, the constant prefixes and trailers, the escape rule and
// the CRC-32. The CRC-16 is the block protocols' one (xmodem/crc16.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "zmodem/engine_states.h"

namespace rurida::zmodem {

// --- characters ---------------------------------------------------------------

inline constexpr std::uint8_t ZPAD = 0x2A;    // "*": starts every header; we send two
inline constexpr std::uint8_t ZDLE = 0x18;    // escape introducer; the same byte as CAN
inline constexpr std::uint8_t ZBIN = 0x41;    // "A": binary header, CRC-16
inline constexpr std::uint8_t ZHEX = 0x42;    // "B": hex header, always CRC-16
inline constexpr std::uint8_t ZBIN32 = 0x43;  // "C": binary header, CRC-32

// Subpacket ends, each sent after a ZDLE.
inline constexpr std::uint8_t ZCRCE = 0x68;  // end of frame, header follows, no answer
inline constexpr std::uint8_t ZCRCG = 0x69;  // frame goes on, no answer
inline constexpr std::uint8_t ZCRCQ = 0x6A;  // frame goes on, ZACK expected
inline constexpr std::uint8_t ZCRCW = 0x6B;  // end of frame, ZACK expected

inline constexpr std::uint8_t ZRUB0 = 0x6C;  // after ZDLE: 0x7F (accepted, never sent)
inline constexpr std::uint8_t ZRUB1 = 0x6D;  // after ZDLE: 0xFF (accepted, never sent)

inline constexpr std::uint8_t XON = 0x11;
inline constexpr std::uint8_t XOFF = 0x13;
inline constexpr std::uint8_t CR = 0x0D;
inline constexpr std::uint8_t LF_HIGH = 0x8A;  // LF with its high bit set ends a hex header
inline constexpr std::uint8_t OVER = 0x4F;     // "O": the bytes after the receiver's ZFIN

// --- header types -------------------------------------------------------------

enum HeaderType : std::uint8_t {
    ZRQINIT = 0,
    ZRINIT = 1,
    ZSINIT = 2,
    ZACK = 3,
    ZFILE = 4,
    ZSKIP = 5,
    ZNAK = 6,
    ZABORT = 7,
    ZFIN = 8,
    ZRPOS = 9,
    ZDATA = 10,
    ZEOF = 11,
    ZFERR = 12,
    ZCRC = 13,
    ZCHALLENGE = 14,
    ZCOMPL = 15,
    ZCAN = 16,
    ZFREECNT = 17,
};

// Indices into tx_header / rx_header, whose byte 0 is the type. A numeric
// argument has its least significant byte in ZP0; flag bytes count from the
// other end, so ZF0 is the most significant byte of the argument.
enum HeaderByte : int {
    ZP0 = 1, ZP1 = 2, ZP2 = 3, ZP3 = 4,
    ZF3 = 1, ZF2 = 2, ZF1 = 3, ZF0 = 4,
};
inline constexpr int HEADER_BYTES = 5;  // type and four argument bytes

// The 32-bit argument of a header held as type, ZP0..ZP3.
[[nodiscard]] constexpr std::uint32_t header_argument(const std::uint8_t* header) {
    return static_cast<std::uint32_t>(header[ZP0]) |
           static_cast<std::uint32_t>(header[ZP1]) << 8 |
           static_cast<std::uint32_t>(header[ZP2]) << 16 |
           static_cast<std::uint32_t>(header[ZP3]) << 24;
}

// The 32-bit argument of a flags header whose ZF0 is `zf0`.
[[nodiscard]] constexpr std::uint32_t zf0_argument(std::uint8_t zf0) {
    return static_cast<std::uint32_t>(zf0) << 24;
}

// Capability bits of ZRINIT's ZF0.
inline constexpr std::uint8_t CANFDX = 0x01;   // full duplex
inline constexpr std::uint8_t CANOVIO = 0x02;  // can receive while writing to disk
inline constexpr std::uint8_t CANBRK = 0x04;   // can send a break
inline constexpr std::uint8_t CANFC32 = 0x20;  // can check CRC-32
// What our receiving side announces; buffer length 0: an unbroken stream is fine.
inline constexpr std::uint8_t RECEIVER_CAPABILITIES = CANFDX | CANOVIO | CANBRK | CANFC32;

// ZFILE's ZF0: binary, no conversion.
inline constexpr std::uint8_t ZCBIN = 1;

// --- constant byte strings (their addresses go into control blocks) -----------

inline constexpr std::uint8_t HEX_PREFIX[4] = {ZPAD, ZPAD, ZDLE, ZHEX};
inline constexpr std::uint8_t BIN16_PREFIX[4] = {ZPAD, ZPAD, ZDLE, ZBIN};
inline constexpr std::uint8_t BIN32_PREFIX[4] = {ZPAD, ZPAD, ZDLE, ZBIN32};
inline constexpr std::uint8_t HEX_TRAILER[2] = {CR, LF_HIGH};
inline constexpr std::uint8_t OO_TRAILER[2] = {OVER, OVER};
inline constexpr char HEX_DIGITS[] = "0123456789abcdef";

// --- escaping -----------------------------------------------------------------

// ZDLE, XON and XOFF (with and without the high bit) and DLE go out as ZDLE
// and the byte XOR 0x40: flow control on the line would swallow them, and DLE
// is a command escape on some packet networks. Every other byte stays raw.
[[nodiscard]] constexpr bool needs_escape(std::uint8_t byte) {
    switch (byte) {
    case 0x10: case 0x11: case 0x13: case 0x18: case 0x91: case 0x93: return true;
    default: return false;
    }
}
inline constexpr std::uint8_t ESCAPE_XOR = 0x40;

// needs_escape as a table, for the bulk loops: a lookup whose branch is
// almost never taken predicts well, a bit test true for a quarter of random
// bytes does not.
inline constexpr std::array<bool, 256> ESCAPED = [] {
    std::array<bool, 256> table{};
    for (int i = 0; i < 256; ++i) table[static_cast<std::size_t>(i)] = needs_escape(static_cast<std::uint8_t>(i));
    return table;
}();

// Escapes `length` bytes from `in` into `out` until the input or the `room`
// of line bytes is used up; a byte whose escape pair would not fit is left
// unread. Bytes of out past the returned count, up to `room`, may be
// overwritten. Returns the line bytes stored and sets `taken` to the input
// bytes consumed.
[[nodiscard]] std::size_t escape_into(const std::uint8_t* in, std::size_t length, std::uint8_t* out,
                                      std::size_t room, std::size_t& taken);

// --- CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320) ----------------------

inline constexpr std::uint32_t CRC32_INIT = 0xFFFFFFFFu;
// The register after the covered bytes and their four transmitted CRC bytes.
inline constexpr std::uint32_t CRC32_RESIDUE = 0xDEBB20E3u;

extern const std::array<std::uint32_t, 256> CRC32_TABLE;

[[nodiscard]] inline std::uint32_t crc32_update(std::uint32_t crc, std::uint8_t byte) {
    return CRC32_TABLE[(crc ^ byte) & 0xFFu] ^ (crc >> 8);
}

// The register after `length` more bytes: carry-less multiply folding for
// long runs where the processor has it, else the tables.
[[nodiscard]] std::uint32_t crc32_run(std::uint32_t crc, const std::uint8_t* data, std::size_t length);

// The finished CRC-32 of a data field (the register complemented).
[[nodiscard]] std::uint32_t crc32_of(const std::uint8_t* data, std::size_t length);

// The two ways crc32_run computes, each callable on its own so that tests
// and benchmarks reach both on any processor.
namespace kernels {

// Table lookups on every processor: sixteen bytes a step through sixteen
// tables for long runs, eight through eight for short ones.
[[nodiscard]] std::uint32_t crc32_tables(std::uint32_t crc, const std::uint8_t* data, std::size_t length);

// True when this build has the folding kernel and the processor can run it.
[[nodiscard]] bool crc32_fold_available();

// Folding with carry-less multiplies, 64 bytes a step; only where
// crc32_fold_available(). Any length; the last bytes go through the tables.
[[nodiscard]] std::uint32_t crc32_fold(std::uint32_t crc, const std::uint8_t* data, std::size_t length);

// True when this build has the wide folding kernel and the processor can run it.
[[nodiscard]] bool crc32_fold_wide_available();

// Folding 256 bytes a step with 512-bit carry-less multiplies; only where
// crc32_fold_wide_available(). Any length: shorter runs go to crc32_fold.
[[nodiscard]] std::uint32_t crc32_fold_wide(std::uint32_t crc, const std::uint8_t* data, std::size_t length);

// True when this build has the wide unescaping kernel and the processor can run it.
[[nodiscard]] bool unescape_wide_available();

// Subpacket data from `in` unescaped into `out`, 64 line bytes a step while
// both sides have that much: plain bytes, and escape pairs that stand for a
// data byte (ZDLE and a byte with bits 0x60 = 0x40, ZRUB0, ZRUB1). It stops
// before anything else (a frame end, ZDLE ZDLE, flow control, a ZDLE whose
// second byte is not in the step) and before the last 63 bytes of either
// side; the caller goes on from there byte by byte. Returns the data bytes
// stored and sets `taken`; out may be written up to 63 bytes past them.
// Only where unescape_wide_available(); elsewhere it takes nothing.
[[nodiscard]] std::size_t unescape_wide(const std::uint8_t* in, std::size_t length, std::uint8_t* out,
                                        std::size_t room, std::size_t& taken);

// True when this build has the wide escaping kernel and the processor can run it.
[[nodiscard]] bool escape_wide_available();

// escape_into 32 data bytes a step while `in` has 32 more and `out` room for
// 64; the caller goes on from there. Returns the line bytes stored and sets
// `taken`; out may be written up to 63 bytes past them, never past `room`.
// Only where escape_wide_available(); elsewhere it takes nothing.
[[nodiscard]] std::size_t escape_wide(const std::uint8_t* in, std::size_t length, std::uint8_t* out,
                                      std::size_t room, std::size_t& taken);

}  // namespace kernels

}  // namespace rurida::zmodem
