/*
 * Binds each instruction set level to its kernels and runs a push through one row of that table. A
 * push brings its row, has its pointers and count checked, and only then reaches runPipeline with
 * that row's kernels and the values read from the configuration.
 */
#include "interface/code_paths.h"

#include "interface/cfg.h"

namespace quorvex {
namespace {

constexpr CodePath kCodePaths[] = {
    {"baseline", IsaLevel::Baseline, 4,
     {baseline::prepareBoxes, baseline::countRunStarts, baseline::copyBounds, baseline::sapBlocks, baseline::moveEntries}},
    {"avx2", IsaLevel::Avx2, 8, {avx2::prepareBoxes, avx2::countRunStarts, avx2::copyBounds, avx2::sapBlocks, avx2::moveEntries, true}},
    {"avx512", IsaLevel::Avx512, 16,
     {avx512::prepareBoxes, avx512::countRunStarts, avx512::copyBounds, avx512::sapBlocks, avx512::moveEntries}},
};

// Pins the row order at compile time, because selectedCodePath finds a row by position alone: with
// the last two rows swapped, an AVX2 processor would be given the AVX-512 kernels.
static_assert(kCodePaths[0].level == IsaLevel::Baseline && kCodePaths[1].level == IsaLevel::Avx2 &&
              kCodePaths[2].level == IsaLevel::Avx512);

}  // namespace

std::span<const CodePath> codePaths() { return kCodePaths; }

const CodePath& selectedCodePath() {
    return kCodePaths[static_cast<unsigned>(currentIsaLevel())];
}

bool pushArgumentsValid(const double* boxes, const int32_t* pairFirst, const int32_t* pairSecond,
                        int32_t count, const Ctx* ctx, const Cfg* cfg) {
    // One box can form no pair, so a count of 1 is refused like 0 or a negative one. The density
    // pointer is not tested here, so a null one refuses nothing.
    return ctx != nullptr && pairSecond != nullptr && pairFirst != nullptr && boxes != nullptr &&
           count >= 2 && cfg != nullptr;
}

PushSettings pushSettings(const Cfg& cfg) {
    return {cfg.maxPairsPerBox, cfg.cellSize, cfg.threadCount};
}

int32_t pushOnPath(const CodePath& path, const double* boxes, int32_t* pairFirst,
                   int32_t* pairSecond, int32_t count, float* density, Ctx* ctx,
                   const Cfg* cfg) {
    // A failed check returns 0 before anything is touched.
    if (!pushArgumentsValid(boxes, pairFirst, pairSecond, count, ctx, cfg)) return 0;
    // Both dereferences rely on the check above having ruled out null.
    return runPipeline(path.kernels, boxes, pairFirst, pairSecond, count, density, *ctx,
                       pushSettings(*cfg));
}

}  // namespace quorvex
