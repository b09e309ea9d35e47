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

// False for sizes the library cannot serve: a negative thread count, and
// counts whose slot offsets or coordinate counts overflow int32.
bool sizesServable(int32_t count, const PushSettings& settings);

// One push on its way through the stages: what the caller passed and what
// the stages hand on.
struct PushRun {
    const PathKernels& kernels;
    const double* boxes;
    int32_t* pairFirst;
    int32_t* pairSecond;
    int32_t count;
    float* density;
    Ctx& ctx;
    PushSettings settings;
    int32_t pairTotal = 0;
    // The order the sort may start from (see sortByKey), or null.
    const int32_t* lastOrder = nullptr;
};

// Pushes of this many boxes and more have work for every worker from the
// first stage on, so all of them are woken as the push starts. At 10,000
// boxes that halved the push on 14 threads; at 1,000 it would only cost the
// caller the wake-ups.
inline constexpr int32_t kRouseAllBoxes = 8192;
inline bool rousesAll(int32_t count) { return count >= kRouseAllBoxes; }

// Whether the sort of this push may start from an order of the last push:
// not for a few pushes after a start that did not pay (see sortStage).
// Called once per push, before the sort.
bool sortTriesLastOrder(Ctx& ctx);

// The stages in the order a push runs them, each over the whole push and on
// every participant it is worth sharing with; the benchmarks time them one
// by one. The pool must be awake (wakeWorkers, rousing all workers as
// rousesAll says) and the context sized.
void prepareStage(PushRun& run);      // sort keys and fixed-point boxes
void sortStage(PushRun& run);         // records by key
void gridStage(PushRun& run);         // grid runs of the sorted order
void copyStage(PushRun& run);         // bounds per coordinate, sorted
void densityStage(PushRun& run);      // when run.density is set
void pairSearchStage(PushRun& run);   // slot blocks, counts and pairTotal
void compactionStage(PushRun& run);   // slot blocks packed to the front

// One push after its pointers and count were checked: refuses sizes it cannot
// serve, sizes the pool and the buffers, then runs every stage with the
// given path's kernels. Returns the pair count.
int32_t runPipeline(const PathKernels& kernels, const double* boxes, int32_t* pairFirst,
                    int32_t* pairSecond, int32_t count, float* density, Ctx& ctx,
                    const PushSettings& settings);

}  // namespace quorvex
