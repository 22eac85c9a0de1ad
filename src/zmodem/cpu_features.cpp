#include "zmodem/cpu_features.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <cpuid.h>
#define RURIDA_HAVE_CPUID 1
#else
#define RURIDA_HAVE_CPUID 0
#endif

namespace rurida::zmodem::kernels {

namespace {

#if RURIDA_HAVE_CPUID
constexpr bool bit(unsigned word, int n) { return ((word >> n) & 1u) != 0; }

CpuFeatures ask() {
    CpuFeatures f;
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(0, a, b, c, d);
    const unsigned most_leaf = a;
    if (most_leaf < 1) return f;
    __cpuid(1, a, b, c, d);
    f.sse2 = bit(d, 26);
    f.pclmul = bit(c, 1);
    const bool osxsave = bit(c, 27);
    if (most_leaf < 7) return f;
    __cpuid_count(7, 0, a, b, c, d);
    f.bmi2 = bit(b, 8);
    // The AVX-512 registers are usable only where the system saves the
    // opmask, the upper halves of zmm0-15 and zmm16-31 (XCR0 bits 5-7)
    // beside the SSE and AVX state (bits 1-2).
    bool zmm_saved = false;
    if (osxsave) {
        unsigned lo = 0, hi = 0;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        zmm_saved = (lo & 0xE6u) == 0xE6u;
    }
    f.avx512 = zmm_saved && bit(b, 16) && bit(b, 30) && bit(b, 31);
    f.vbmi2 = f.avx512 && bit(c, 6);
    f.vpclmulqdq = f.avx512 && bit(c, 10);
    return f;
}
#else
CpuFeatures ask() { return {}; }
#endif

}  // namespace

const CpuFeatures& cpu_features() {
    static const CpuFeatures features = ask();
    return features;
}

}  // namespace rurida::zmodem::kernels
