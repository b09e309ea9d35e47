#pragma once

#include <cstdint>

namespace quorvex {

enum class IsaLevel : uint16_t { Baseline = 0, Avx2 = 1, Avx512 = 2 };

// The processor and operating-system words the decision rests on.
struct CpuFeatures {
    uint32_t maxLeaf;   // CPUID.0:EAX, the highest basic leaf
    uint32_t leaf1Ecx;  // CPUID.1:ECX (FMA bit 12, OSXSAVE bit 27)
    uint32_t leaf7Ebx;  // CPUID.(7,0):EBX (AVX2 bit 5, AVX-512 F/DQ/BW/VL)
    uint64_t xcr0;      // XGETBV(0) when OSXSAVE is set, else 0
};

inline constexpr uint32_t kLeaf1Fma = 1u << 12;
inline constexpr uint32_t kLeaf1Osxsave = 1u << 27;
inline constexpr uint32_t kLeaf7Avx2 = 1u << 5;
inline constexpr uint32_t kLeaf7Avx512 = 0xC0030000u;  // F, DQ, BW, VL
inline constexpr uint64_t kXcr0Avx = 0x6;               // XMM, YMM
inline constexpr uint64_t kXcr0Avx512 = 0xE0;           // opmask, ZMM_Hi256, Hi16_ZMM

// Pure decision from the feature words. The CPUID bits choose the level; a
// level whose register state the operating system does not save, or whose
// bits come from a leaf beyond the highest one, falls back to the next lower
// level that passes.
IsaLevel selectIsaLevel(const CpuFeatures& features);

// Runs CPUID leaves 0, 1 and 7 (and XGETBV when OSXSAVE is set) and decides.
IsaLevel detectIsaLevel();

// The process-wide cached level: detected on first use, then only loaded.
IsaLevel currentIsaLevel();

// The cached word: 0 before detection, 0x10000 + level after.
uint32_t cachedIsaWord();

}  // namespace quorvex
