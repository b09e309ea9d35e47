#pragma once

#include <cstdint>

#include "paths/kernels.h"

struct Ctx;

namespace quorvex {

// The configuration values one push reads.
struct PushSettings {
    int32_t maxPairsPerBox;
    int32_t cellSize;
    int32_t threadCount;
};

// One push after its pointers and count were checked: refuses sizes it cannot
// serve, sizes the pool and the buffers, then runs every stage with the
// given path's kernels. Returns the pair count.
int32_t runPipeline(const PathKernels& kernels, const double* boxes, int32_t* pairFirst,
                    int32_t* pairSecond, int32_t count, float* density, Ctx& ctx,
                    const PushSettings& settings);

}  // namespace quorvex
