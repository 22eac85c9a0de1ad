#include "zmodem/frame_format.h"

#include <cstddef>
#include <cstring>

#include "zmodem/byte_lanes.h"

namespace rurida::zmodem {
namespace {

// --- escape scan ----------------------------------------------------------------

using lanes::HIGH;
using lanes::LOW7;
using lanes::ONES;
using lanes::first_marked_byte;

// 0x80 in every byte of `word` that needs_escape, nothing elsewhere. The six
// bytes are those that equal 0x11 once bits 1 and 7 are dropped (XON and
// XOFF with or without the high bit), and those whose bit 7 is clear and
// that equal 0x10 once bits 3 and 7 are dropped (DLE and ZDLE). Each test
// masks bit 7 off and XORs the wanted value away, so adding 0x7F sets bit 7
// of exactly the bytes that failed it, and no carry crosses into the next.
constexpr std::uint64_t escaped_bytes(std::uint64_t word) {
    const std::uint64_t flow = (word & (ONES * 0x7Du)) ^ (ONES * XON);
    const std::uint64_t dle = (word & (ONES * 0x77u)) ^ (ONES * 0x10u);
    return (~(flow + LOW7) | ~((dle + LOW7) | word)) & HIGH;
}

constexpr bool escape_mask_matches_table() {
    for (std::uint64_t value = 0; value < 256; ++value) {
        for (int lane = 0; lane < 8; ++lane) {
            // The value in one lane, a byte that is never escaped in the others.
            const int shift = 8 * lane;
            const std::uint64_t word = (ONES * 0x41u & ~(std::uint64_t{0xFF} << shift)) | value << shift;
            const std::uint64_t expected =
                needs_escape(static_cast<std::uint8_t>(value)) ? std::uint64_t{0x80} << shift : 0;
            if (escaped_bytes(word) != expected) return false;
        }
    }
    return true;
}
static_assert(escape_mask_matches_table());

// --- CRC-32 ---------------------------------------------------------------------

constexpr std::array<std::uint32_t, 256> make_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & 1u) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        }
        table[i] = value;
    }
    return table;
}

// Slicing by sixteen: SLICES[k][i] is the register after byte i and k zero
// bytes, so sixteen bytes take sixteen lookups that do not wait on each other.
using Slices = std::array<std::array<std::uint32_t, 256>, 16>;
constexpr Slices make_slices() {
    Slices slices{};
    slices[0] = make_table();
    for (std::size_t k = 1; k < slices.size(); ++k) {
        for (std::size_t i = 0; i < 256; ++i) {
            const std::uint32_t before = slices[k - 1][i];
            slices[k][i] = (before >> 8) ^ slices[0][before & 0xFFu];
        }
    }
    return slices;
}

constinit const Slices SLICES = make_slices();

[[nodiscard]] std::uint32_t load_le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

[[nodiscard]] std::uint32_t slice4(std::size_t k, std::uint32_t word) {
    return SLICES[k][word & 0xFFu] ^ SLICES[k - 1][(word >> 8) & 0xFFu] ^ SLICES[k - 2][(word >> 16) & 0xFFu] ^
           SLICES[k - 3][word >> 24];
}

// Below this the folding kernel's set-up and final reduction cost more than
// the tables.
constexpr std::size_t FOLD_FROM = 64;
// The wide kernel's first step takes 256 bytes.
constexpr std::size_t WIDE_FOLD_FROM = 256;
// From here the tables go sixteen bytes a step.
constexpr std::size_t LONG_RUN = 64;

}  // namespace

namespace {
const bool ESCAPE_WIDE = kernels::escape_wide_available();
}  // namespace

std::size_t escape_into(const std::uint8_t* in, std::size_t length, std::uint8_t* out, std::size_t room,
                        std::size_t& taken) {
    std::size_t at = 0;
    std::size_t used = ESCAPE_WIDE ? kernels::escape_wide(in, length, out, room, at) : 0;
    for (;;) {
        // Eight bytes at a time while both sides have them: the word is
        // stored whole and counts up to its first byte to escape.
        while (length - at >= 8 && room - used >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, in + at, sizeof word);
            std::memcpy(out + used, &word, sizeof word);
            const std::uint64_t found = escaped_bytes(word);
            if (found != 0) {
                const std::size_t clean = first_marked_byte(found);
                at += clean;
                used += clean;
                break;
            }
            at += 8;
            used += 8;
        }
        while (at < length && used < room && !ESCAPED[in[at]]) out[used++] = in[at++];
        if (at == length || room - used < 2) break;
        out[used++] = ZDLE;
        out[used++] = static_cast<std::uint8_t>(in[at++] ^ ESCAPE_XOR);
    }
    taken = at;
    return used;
}

constinit const std::array<std::uint32_t, 256> CRC32_TABLE = make_table();

static_assert(make_table()[0] == 0 && make_table()[1] == 0x77073096u &&
              make_table()[2] == 0xEE0E612Cu);

namespace kernels {

std::uint32_t crc32_tables(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
    // Short runs, the usual ones, keep to the first eight tables: 8 KiB that
    // stay in the cache beside the rest of a step's work.
    if (length >= LONG_RUN) {
        for (; length >= 16; data += 16, length -= 16) {
            crc = slice4(15, crc ^ load_le32(data)) ^ slice4(11, load_le32(data + 4)) ^
                  slice4(7, load_le32(data + 8)) ^ slice4(3, load_le32(data + 12));
        }
    }
    for (; length >= 8; data += 8, length -= 8) {
        crc = slice4(7, crc ^ load_le32(data)) ^ slice4(3, load_le32(data + 4));
    }
    for (; length != 0; ++data, --length) crc = crc32_update(crc, *data);
    return crc;
}

}  // namespace kernels

namespace {
// Chosen as the library loads; a run before that (from another static
// constructor) finds it false and takes the tables, which give the same result.
const bool USE_FOLD = kernels::crc32_fold_available();
const bool USE_FOLD_WIDE = kernels::crc32_fold_wide_available();
}  // namespace

std::uint32_t crc32_run(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
    if (length >= WIDE_FOLD_FROM && USE_FOLD_WIDE) return kernels::crc32_fold_wide(crc, data, length);
    if (length >= FOLD_FROM && USE_FOLD) return kernels::crc32_fold(crc, data, length);
    return kernels::crc32_tables(crc, data, length);
}

std::uint32_t crc32_of(const std::uint8_t* data, std::size_t length) {
    return ~crc32_run(CRC32_INIT, data, length);
}

}  // namespace rurida::zmodem
