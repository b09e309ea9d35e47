#include "paths/isa_level.h"

#include <cpuid.h>

#include <atomic>

namespace quorvex {
namespace {

// Bits 0-15 the level, bits 16-23 the detected flag (1 once set). Zero-
// initialised static storage, so it reads 0 from load on without any
// initialiser running.
std::atomic<uint32_t> isaWord{0};

constexpr uint32_t kDetectedFlag = 0x10000;
constexpr uint32_t kFlagByte = 0xFF0000;

uint64_t readXcr0() {
    uint32_t lo = 0;
    uint32_t hi = 0;
    // Inline assembly: the xgetbv intrinsic needs the XSAVE target, which
    // the baseline files are not compiled for.
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

}  // namespace

IsaLevel selectIsaLevel(const CpuFeatures& f) {
    const uint32_t leaf7 = f.maxLeaf >= 7 ? f.leaf7Ebx : 0;
    const bool osSaves = (f.leaf1Ecx & kLeaf1Osxsave) != 0;
    const bool avxState = osSaves && (f.xcr0 & kXcr0Avx) == kXcr0Avx;
    const bool avx512State = avxState && (f.xcr0 & kXcr0Avx512) == kXcr0Avx512;
    if ((leaf7 & kLeaf7Avx512) == kLeaf7Avx512 && avx512State) return IsaLevel::Avx512;
    if ((f.leaf1Ecx & kLeaf1Fma) != 0 && (leaf7 & kLeaf7Avx2) != 0 && avxState)
        return IsaLevel::Avx2;
    return IsaLevel::Baseline;
}

IsaLevel detectIsaLevel() {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
    CpuFeatures f{};
    __cpuid(0, eax, ebx, ecx, edx);
    f.maxLeaf = eax;
    __cpuid_count(1, 0, eax, ebx, ecx, edx);
    f.leaf1Ecx = ecx;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    f.leaf7Ebx = ebx;
    // XGETBV faults unless the operating system has enabled it (OSXSAVE).
    f.xcr0 = (f.leaf1Ecx & kLeaf1Osxsave) != 0 ? readXcr0() : 0;
    return selectIsaLevel(f);
}

IsaLevel currentIsaLevel() {
    // Only the level travels through the word: relaxed is enough, and
    // racing first callers store the same value.
    const uint32_t word = isaWord.load(std::memory_order_relaxed);
    if ((word & kFlagByte) != 0) return static_cast<IsaLevel>(word & 0xFFFF);
    const IsaLevel level = detectIsaLevel();
    isaWord.store(kDetectedFlag + static_cast<uint32_t>(level), std::memory_order_relaxed);
    return level;
}

uint32_t cachedIsaWord() { return isaWord.load(std::memory_order_relaxed); }

}  // namespace quorvex
