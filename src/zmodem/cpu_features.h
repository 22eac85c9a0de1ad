// What the processor offers the run-time chosen kernels of this folder.
#pragma once

namespace rurida::zmodem::kernels {

struct CpuFeatures {
    bool sse2 = false;
    bool pclmul = false;
    bool bmi2 = false;
    // AVX-512 F, BW and VL with the system saving the registers.
    bool avx512 = false;
    bool vbmi2 = false;
    bool vpclmulqdq = false;
};

// Asked once per process. Three cpuid leaves: on a virtual machine each one
// traps to the hypervisor (about 6 us here), and the compiler's own check
// asks a dozen at every program start.
[[nodiscard]] const CpuFeatures& cpu_features();

}  // namespace rurida::zmodem::kernels
