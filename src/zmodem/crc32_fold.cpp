// CRC-32 by folding: the data are taken 64 bytes at a time into four 128-bit
// remainders with carry-less multiplies (PCLMULQDQ on x86), chosen at run
// time. Other compilers and processors have only the tables.
#include <cstddef>
#include <cstdint>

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

}  // namespace

bool crc32_fold_available() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
}

std::uint32_t crc32_fold(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
    if (length < 64) return crc32_tables(crc, data, length);
    return fold_run(crc, data, length);
}

#else

bool crc32_fold_available() { return false; }

std::uint32_t crc32_fold(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
    return crc32_tables(crc, data, length);
}

#endif

}  // namespace rurida::zmodem::kernels
