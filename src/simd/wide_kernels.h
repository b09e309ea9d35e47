#pragma once

// The kernels of the two wide code paths. Each set lives in files compiled
// for its own instruction set (*_avx2.cpp, *_avx512.cpp) and must only run
// on processors that have it; the driver reaches them through PathKernels.

#include <cstdint>

#include "pipeline/kernels.h"

namespace quorvex {

namespace avx2 {
// Groups of 4 boxes when the chunk holds at least 8, else one box at a time.
void prepareBoxesAvx2(const PrepareArgs& args, int32_t begin, int32_t end);
// 8 candidates per group in 256-bit vectors.
void sapBlocksAvx2(const SapArgs& args, int32_t firstBlock, int32_t lastBlock);
// Blocks of 16 entries, then 4, then single entries.
void moveEntriesAvx2(int32_t* pairFirst, int32_t* pairSecond, int32_t dst, int32_t src,
                     int32_t n);
}  // namespace avx2

namespace avx512 {
// Groups of 8 boxes when the chunk holds at least 8, else one box at a time.
void prepareBoxesAvx512(const PrepareArgs& args, int32_t begin, int32_t end);
// 16 candidates per group in 512-bit vectors and mask registers.
void sapBlocksAvx512(const SapArgs& args, int32_t firstBlock, int32_t lastBlock);
// Blocks of 32 entries, then 4, then single entries.
void moveEntriesAvx512(int32_t* pairFirst, int32_t* pairSecond, int32_t dst, int32_t src,
                       int32_t n);
}  // namespace avx512

}  // namespace quorvex
