// CRC-32 by folding: the data are taken 64 bytes at a time into four 128-bit
// remainders with carry-less multiplies (PCLMULQDQ on x86), or 256 bytes at a
// time in four 512-bit registers (VPCLMULQDQ on x86-64), chosen at run time.
// Other compilers and processors have only the tables.
#include <cstddef>
#include <cstdint>

#include "zmodem/cpu_features.h"
#include "zmodem/frame_format.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define RURIDA_CRC32_FOLD 1
#include <immintrin.h>
#else
#define RURIDA_CRC32_FOLD 0
#endif

namespace rurida::zmodem::kernels {

#if RURIDA_CRC32_FOLD
namespace {

// x^e mod P, P = x^32 + 0x04C11DB7 (the CRC-32 polynomial unreflected), bit d
// standing for x^d.
constexpr std::uint64_t x_power_mod(int e) {
    std::uint64_t r = 1;
    for (int i = 0; i < e; ++i) {
        r <<= 1;
        if (r & (std::uint64_t{1} << 32)) r ^= 0x104C11DB7u;
    }
    return r;
}

constexpr std::uint64_t reflect64(std::uint64_t v) {
    std::uint64_t r = 0;
    for (int i = 0; i < 64; ++i) r |= ((v >> i) & 1u) << (63 - i);
    return r;
}

// 16 data bytes in a register are a polynomial whose highest term is the
// first bit on the line, bit 0 of byte 0, as the table CRC reads them: the
// low half holds the terms x^127..x^64, the high half x^63..x^0. Moving the
// block `bits` further along the message multiplies the low half by
// x^(bits+64) and the high half by x^bits, each taken mod P. A carry-less
// product of two reflected halves comes out reflected and one term short
// (a factor x), so the multipliers are one power lower.
struct Multipliers {
    long long low;
    long long high;
};
constexpr Multipliers multipliers(int bits) {
    return {static_cast<long long>(reflect64(x_power_mod(bits + 63))),
            static_cast<long long>(reflect64(x_power_mod(bits - 1)))};
}
constexpr Multipliers BY_64_BYTES = multipliers(512);
constexpr Multipliers BY_16_BYTES = multipliers(128);

#define RURIDA_CLMUL __attribute__((target("pclmul,sse2")))

RURIDA_CLMUL inline __m128i load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// x moved along by the multipliers' distance; the result has at most 96
// terms and is congruent to x times that power of x, mod P.
RURIDA_CLMUL inline __m128i fold(__m128i x, __m128i by) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, by, 0x00), _mm_clmulepi64_si128(x, by, 0x11));
}

RURIDA_CLMUL std::uint32_t fold_run(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
    // The register enters as the table CRC takes it: XORed onto the first four bytes.
    __m128i x0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = load(data + 16);
    __m128i x2 = load(data + 32);
    __m128i x3 = load(data + 48);
    data += 64;
    length -= 64;
    const __m128i by64 = _mm_set_epi64x(BY_64_BYTES.high, BY_64_BYTES.low);
    for (; length >= 64; data += 64, length -= 64) {
        x0 = _mm_xor_si128(fold(x0, by64), load(data));
        x1 = _mm_xor_si128(fold(x1, by64), load(data + 16));
        x2 = _mm_xor_si128(fold(x2, by64), load(data + 32));
        x3 = _mm_xor_si128(fold(x3, by64), load(data + 48));
    }
    const __m128i by16 = _mm_set_epi64x(BY_16_BYTES.high, BY_16_BYTES.low);
    __m128i x = _mm_xor_si128(fold(x0, by16), x1);
    x = _mm_xor_si128(fold(x, by16), x2);
    x = _mm_xor_si128(fold(x, by16), x3);
    for (; length >= 16; data += 16, length -= 16) x = _mm_xor_si128(fold(x, by16), load(data));
    // What is left is congruent to everything so far: as 16 message bytes
    // run from a zero register they give the register the tables would have.
    std::uint8_t rest[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), x);
    return crc32_tables(crc32_tables(0, rest, sizeof rest), data, length);
}

#if defined(__x86_64__)
#define RURIDA_CRC32_WIDE 1
#define RURIDA_VPCLMUL __attribute__((target("avx512f,avx512bw,vpclmulqdq,pclmul,sse2")))

constexpr Multipliers BY_256_BYTES = multipliers(2048);

RURIDA_VPCLMUL inline __m512i fold4(__m512i x, __m512i by) {
    return _mm512_xor_si512(_mm512_clmulepi64_epi128(x, by, 0x00), _mm512_clmulepi64_epi128(x, by, 0x11));
}

RURIDA_VPCLMUL inline __m512i load4(const std::uint8_t* p) { return _mm512_loadu_si512(p); }

template <int Lane>
RURIDA_VPCLMUL inline __m128i lane_of(__m512i z) {
    return _mm512_maskz_extracti32x4_epi32(0xF, z, Lane);
}

RURIDA_VPCLMUL inline __m512i both_halves(Multipliers m) {
    // The zero-masked forms: the plain ones start from an undefined register.
    return _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_set_epi64x(m.high, m.low));
}

// As fold_run, four 16-byte remainders to a register: four registers take
// 256 bytes a step, so that the multiplies of one step overlap. They end as
// the four 64-byte blocks of the last step, folded into one, whose lanes
// are then the remainders fold_run ends its 64-byte steps with.
RURIDA_VPCLMUL std::uint32_t wide_run(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
    __m512i z0 = _mm512_xor_si512(load4(data), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
    __m512i z1 = load4(data + 64);
    __m512i z2 = load4(data + 128);
    __m512i z3 = load4(data + 192);
    data += 256;
    length -= 256;
    const __m512i by256 = both_halves(BY_256_BYTES);
    for (; length >= 256; data += 256, length -= 256) {
        z0 = _mm512_xor_si512(fold4(z0, by256), load4(data));
        z1 = _mm512_xor_si512(fold4(z1, by256), load4(data + 64));
        z2 = _mm512_xor_si512(fold4(z2, by256), load4(data + 128));
        z3 = _mm512_xor_si512(fold4(z3, by256), load4(data + 192));
    }
    const __m512i by64 = both_halves(BY_64_BYTES);
    __m512i z = _mm512_xor_si512(fold4(z0, by64), z1);
    z = _mm512_xor_si512(fold4(z, by64), z2);
    z = _mm512_xor_si512(fold4(z, by64), z3);
    for (; length >= 64; data += 64, length -= 64) z = _mm512_xor_si512(fold4(z, by64), load4(data));
    const __m128i by16 = _mm_set_epi64x(BY_16_BYTES.high, BY_16_BYTES.low);
    __m128i x = _mm_xor_si128(fold(lane_of<0>(z), by16), lane_of<1>(z));
    x = _mm_xor_si128(fold(x, by16), lane_of<2>(z));
    x = _mm_xor_si128(fold(x, by16), lane_of<3>(z));
    for (; length >= 16; data += 16, length -= 16) x = _mm_xor_si128(fold(x, by16), load(data));
    std::uint8_t rest[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), x);
    return crc32_tables(crc32_tables(0, rest, sizeof rest), data, length);
}
#else
#define RURIDA_CRC32_WIDE 0
#endif

}  // namespace

bool crc32_fold_available() {
    const CpuFeatures& cpu = cpu_features();
    return cpu.pclmul && cpu.sse2;
}

std::uint32_t crc32_fold(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
    if (length < 64) return crc32_tables(crc, data, length);
    return fold_run(crc, data, length);
}

#if RURIDA_CRC32_WIDE
bool crc32_fold_wide_available() {
    return cpu_features().vpclmulqdq && crc32_fold_available();
}

std::uint32_t crc32_fold_wide(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
    if (length < 256) return crc32_fold(crc, data, length);
    return wide_run(crc, data, length);
}
#else
bool crc32_fold_wide_available() { return false; }

std::uint32_t crc32_fold_wide(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
    return crc32_fold(crc, data, length);
}
#endif

#else

bool crc32_fold_available() { return false; }
bool crc32_fold_wide_available() { return false; }

std::uint32_t crc32_fold_wide(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
    return crc32_tables(crc, data, length);
}

std::uint32_t crc32_fold(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
    return crc32_tables(crc, data, length);
}

#endif

}  // namespace rurida::zmodem::kernels
