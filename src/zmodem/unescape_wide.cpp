// Subpacket data unescaped 64 line bytes a step: the ZDLEs are found with one
// compare, the bytes they escape restored, and the ZDLEs squeezed out with
// a compress (AVX-512 VBMI2 on x86-64, chosen at run time). Elsewhere the
// frame receiver keeps to its word-at-a-time loop.
#include <cstddef>
#include <cstdint>

#include "zmodem/cpu_features.h"
#include "zmodem/frame_format.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define RURIDA_UNESCAPE_WIDE 1
#include <immintrin.h>
#else
#define RURIDA_UNESCAPE_WIDE 0
#endif

namespace rurida::zmodem::kernels {

#if RURIDA_UNESCAPE_WIDE
namespace {

#define RURIDA_VBMI2 __attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt")))

RURIDA_VBMI2 std::size_t step64(const std::uint8_t* in, std::uint8_t* out, std::size_t& consumed) {
    const __m512i v = _mm512_loadu_si512(in);
    const __mmask64 dle = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(ZDLE)));
    // XON and XOFF, with or without the high bit: bits 1 and 7 dropped, 0x11.
    const __mmask64 flow = _mm512_cmpeq_epi8_mask(_mm512_and_si512(v, _mm512_set1_epi8(0x7D)),
                                                  _mm512_set1_epi8(XON));
    const __mmask64 escaped = _kshiftli_mask64(dle, 1);
    const __mmask64 rub0 = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(ZRUB0));
    const __mmask64 rub1 = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(ZRUB1));
    const __mmask64 xored = _mm512_cmpeq_epi8_mask(_mm512_and_si512(v, _mm512_set1_epi8(0x60)),
                                                   _mm512_set1_epi8(0x40));
    // A pair the loop does not take (a frame end, ZDLE ZDLE, flow control
    // after the ZDLE) stops the step at its ZDLE; unescaped flow control
    // stops it where it stands.
    const std::uint64_t odd_pair =
        (static_cast<std::uint64_t>(escaped) & ~static_cast<std::uint64_t>((xored | rub0 | rub1) & ~dle)) >> 1;
    const std::uint64_t stop_at = odd_pair | (static_cast<std::uint64_t>(flow) & ~static_cast<std::uint64_t>(escaped));
    std::size_t stop = stop_at != 0 ? static_cast<std::size_t>(__builtin_ctzll(stop_at)) : 64;
    // A ZDLE whose escaped byte lies past the step waits for the next one.
    if (stop != 0 && ((static_cast<std::uint64_t>(dle) >> (stop - 1)) & 1u) != 0) --stop;
    consumed = stop;
    if (stop == 0) return 0;
    const std::uint64_t in_step = stop == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << stop) - 1;
    const __mmask64 e = escaped;
    __m512i x = _mm512_mask_mov_epi8(v, e & ~(rub0 | rub1), _mm512_xor_si512(v, _mm512_set1_epi8(ESCAPE_XOR)));
    x = _mm512_mask_mov_epi8(x, e & rub0, _mm512_set1_epi8(0x7F));
    x = _mm512_mask_mov_epi8(x, e & rub1, _mm512_set1_epi8(static_cast<char>(0xFF)));
    const __mmask64 keep = static_cast<__mmask64>(in_step & ~static_cast<std::uint64_t>(dle));
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, x));
    return static_cast<std::size_t>(__builtin_popcountll(keep));
}

}  // namespace

bool unescape_wide_available() {
    const CpuFeatures& cpu = cpu_features();
    return cpu.avx512 && cpu.vbmi2;
}

std::size_t unescape_wide(const std::uint8_t* in, std::size_t length, std::uint8_t* out, std::size_t room,
                          std::size_t& taken) {
    taken = 0;
    std::size_t stored = 0;
    while (length - taken >= 64 && room - stored >= 64) {
        std::size_t consumed = 0;
        stored += step64(in + taken, out + stored, consumed);
        taken += consumed;
        if (consumed < 63) break;
    }
    return stored;
}

#else

bool unescape_wide_available() { return false; }

std::size_t unescape_wide(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t, std::size_t& taken) {
    taken = 0;
    return 0;
}

#endif

}  // namespace rurida::zmodem::kernels
