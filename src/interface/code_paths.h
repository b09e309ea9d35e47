#pragma once

// The one list of code paths. `push` indexes it by the detected level; the
// tests and the benchmarks iterate it. Nothing else names the paths.

#include <cstdint>
#include <span>

#include "paths/isa_level.h"
#include "paths/kernels.h"
#include "pipeline/driver.h"

struct Cfg;
struct Ctx;

namespace quorvex {

struct CodePath {
    const char* name;
    IsaLevel level;
    int32_t laneWidth;  // candidates per group step of the pair search
    PathKernels kernels;
};

// Entry i is the path of IsaLevel i.
std::span<const CodePath> codePaths();

// The path `push` takes on this processor.
const CodePath& selectedCodePath();

// The pointers and count a push needs: false means push returns 0 at once.
bool pushArgumentsValid(const double* boxes, const int32_t* pairFirst, const int32_t* pairSecond,
                        int32_t count, const Ctx* ctx, const Cfg* cfg);

// The configuration values of `cfg` that a push reads.
PushSettings pushSettings(const Cfg& cfg);

// `push` on the given path, which must only be one the processor has.
int32_t pushOnPath(const CodePath& path, const double* boxes, int32_t* pairFirst,
                   int32_t* pairSecond, int32_t count, float* density, Ctx* ctx,
                   const Cfg* cfg);

}  // namespace quorvex
