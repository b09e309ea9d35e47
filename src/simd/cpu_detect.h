#pragma once

#include <cstdint>

namespace quorvex {

enum class IsaLevel : uint16_t { Baseline = 0, Avx2 = 1, Avx512 = 2 };

// The feature words the decision rests on.
struct CpuFeatures {
    uint32_t leaf1Ecx;  // CPUID.1:ECX (FMA bit 12, OSXSAVE bit 27)
    uint32_t leaf7Ebx;  // CPUID.(7,0):EBX (AVX2 bit 5, AVX-512 F/DQ/BW/VL)
    uint64_t xcr0;      // XGETBV(0) when OSXSAVE is set, else 0
};

// Pure decision from the feature words, including the OS state checks.
IsaLevel selectIsaLevel(const CpuFeatures& features);

// Runs CPUID (and XGETBV) and decides.
IsaLevel detectIsaLevel();

// The process-wide cached level: detected on first use.
IsaLevel currentIsaLevel();

// The cached word: 0 before detection, 0x10000 + level after.
uint32_t cachedIsaWord();

}  // namespace quorvex
