#pragma once

// The per-path kernels that the one driver plugs in. Each code path (baseline,
// AVX2, AVX-512) provides its own set, compiled for its own instruction set
// in its own namespace; this header holds only plain records and
// declarations, so nothing here is compiled for two instruction sets.

#include <cstdint>

#include "pipeline/records.h"

namespace quorvex {

struct PrepareArgs {
    const double* boxes;
    double invCellSize;
    SortRecord* sortRecords;
    FixedBox* fixedBoxes;
};

// Prepares boxes [begin, end): sort record and fixed-point box of each.
using PrepareKernel = void (*)(const PrepareArgs& args, int32_t begin, int32_t end);

struct SapArgs {
    const int32_t* minX;
    const int32_t* maxX;
    const int32_t* minY;
    const int32_t* maxY;
    const int32_t* minZ;
    const int32_t* maxZ;
    const int32_t* sortedToBox;
    const int32_t* runOf;
    const int32_t* runStart;
    int32_t runStartEntries;  // number of runs + 1
    int32_t count;
    int32_t maxPairsPerBox;
    int32_t* pairFirst;
    int32_t* pairSecond;
    int32_t* pairCounts;
    int32_t* pairTotal;  // added to with one atomic fetch-and-add per call
};

// Searches the pairs of the sorted positions in blocks [firstBlock, lastBlock).
using SapKernel = void (*)(const SapArgs& args, int32_t firstBlock, int32_t lastBlock);

// Moves n entries of both pair arrays from src down to dst (dst < src),
// with the result of a forward element-by-element copy.
using MoveKernel = void (*)(int32_t* pairFirst, int32_t* pairSecond, int32_t dst, int32_t src,
                            int32_t n);

struct PathKernels {
    PrepareKernel prepare;
    SapKernel sap;
    MoveKernel move;
};

inline constexpr int32_t kSapBlock = 64;

namespace baseline {
void prepareBoxes(const PrepareArgs& args, int32_t begin, int32_t end);
void sapBlocks(const SapArgs& args, int32_t firstBlock, int32_t lastBlock);
void moveEntries(int32_t* pairFirst, int32_t* pairSecond, int32_t dst, int32_t src, int32_t n);
}  // namespace baseline

}  // namespace quorvex
