#pragma once

#include <cstdint>

#include "pipeline/kernels.h"

struct Cfg;
struct Ctx;

namespace quorvex {

// The whole push after dispatch: argument checks, pool sizing, the seven
// stages with the given path's kernels. Returns the pair count.
int32_t runPipeline(const PathKernels& kernels, const double* boxes, int32_t* pairFirst,
                    int32_t* pairSecond, int32_t count, float* density, Ctx* ctx,
                    const Cfg* cfg);

// The three code paths, each callable directly (tests, benchmarks). The
// wide ones must only run on processors that have their instructions.
int32_t pushBaseline(const double* boxes, int32_t* pairFirst, int32_t* pairSecond, int32_t count,
                     float* density, Ctx* ctx, const Cfg* cfg);
int32_t pushAvx2(const double* boxes, int32_t* pairFirst, int32_t* pairSecond, int32_t count,
                 float* density, Ctx* ctx, const Cfg* cfg);
int32_t pushAvx512(const double* boxes, int32_t* pairFirst, int32_t* pairSecond, int32_t count,
                   float* density, Ctx* ctx, const Cfg* cfg);

}  // namespace quorvex
