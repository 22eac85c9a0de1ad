// Subpacket data escaped 32 bytes a step: one pair of compares marks the
// bytes to escape, they are XORed in the register, and an expand spreads the
// step over its line bytes, leaving a ZDLE in front of each escaped one
// (AVX-512 VBMI2 and BMI2 on x86-64, chosen at run time). Elsewhere the
// word-at-a-time loop of escape_into does it all.
#include <cstddef>
#include <cstdint>

#include "zmodem/cpu_features.h"
#include "zmodem/frame_format.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define RURIDA_ESCAPE_WIDE 1
#include <immintrin.h>
#else
#define RURIDA_ESCAPE_WIDE 0
#endif

namespace rurida::zmodem::kernels {

#if RURIDA_ESCAPE_WIDE
namespace {

#define RURIDA_VBMI2_VL __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,bmi,bmi2,popcnt")))

// Escapes in[0, 32) into out[0, 64); returns the line bytes of the step.
RURIDA_VBMI2_VL std::size_t step32(const std::uint8_t* in, std::uint8_t* out) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    // XON and XOFF with or without the high bit: bits 1 and 7 dropped, 0x11.
    // DLE and ZDLE: bit 3 dropped, 0x10 with bit 7 clear.
    const __mmask32 flow =
        _mm256_cmpeq_epi8_mask(_mm256_and_si256(v, _mm256_set1_epi8(0x7D)), _mm256_set1_epi8(XON));
    const __mmask32 dle = _mm256_cmpeq_epi8_mask(_mm256_and_si256(v, _mm256_set1_epi8(static_cast<char>(0xF7))),
                                                 _mm256_set1_epi8(0x10));
    const std::uint32_t escaped = static_cast<std::uint32_t>(flow | dle);
    const __m256i xored =
        _mm256_mask_mov_epi8(v, escaped, _mm256_xor_si256(v, _mm256_set1_epi8(static_cast<char>(ESCAPE_XOR))));
    // Byte i of the step owns output slots 2i (its ZDLE, if escaped) and 2i+1
    // (the byte); dropping the slots of ZDLEs that are not there leaves the
    // line's layout: a 1 where a data byte goes, a 0 where a ZDLE does.
    constexpr std::uint64_t DATA_SLOTS = 0xAAAAAAAAAAAAAAAAull;
    const std::uint64_t slots = DATA_SLOTS | _pdep_u64(escaped, ~DATA_SLOTS);
    const std::uint64_t layout = _pext_u64(DATA_SLOTS, slots);
    const __m512i line = _mm512_mask_expand_epi8(_mm512_set1_epi8(static_cast<char>(ZDLE)), layout,
                                                 _mm512_castsi256_si512(xored));
    _mm512_storeu_si512(out, line);
    return 32u + static_cast<std::size_t>(__builtin_popcount(escaped));
}

}  // namespace

bool escape_wide_available() {
    const CpuFeatures& cpu = cpu_features();
    return cpu.avx512 && cpu.vbmi2 && cpu.bmi2;
}

std::size_t escape_wide(const std::uint8_t* in, std::size_t length, std::uint8_t* out, std::size_t room,
                        std::size_t& taken) {
    taken = 0;
    std::size_t used = 0;
    while (length - taken >= 32 && room - used >= 64) {
        used += step32(in + taken, out + used);
        taken += 32;
    }
    return used;
}

#else

bool escape_wide_available() { return false; }

std::size_t escape_wide(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t, std::size_t& taken) {
    taken = 0;
    return 0;
}

#endif

}  // namespace rurida::zmodem::kernels
