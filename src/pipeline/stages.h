#pragma once

// The stages that are the same routine on every code path, compiled once.

#include <cstdint>
#include <vector>

#include "context/worker_pool.h"
#include "paths/kernels.h"

struct Ctx;

namespace quorvex {

// Orders records[0, n) by ascending key: the library's own introsort on the
// caller up to kSmallSortLimit records, a stable parallel LSD radix sort
// above.
void sortByKey(SortRecord* records, uint64_t n, std::vector<SortRecord>& sortScratch,
               std::vector<uint64_t>& sortHistograms, WorkerPool& pool);

inline constexpr uint64_t kSmallSortLimit = 256;

// The introsort of small inputs, on its own for the tests: equal keys end in
// one fixed order, whatever the C++ library.
void introsortByKey(SortRecord* records, uint64_t n);

// Splits the sorted order into grid runs (one per occupied Z cell): runStart
// holds each run's first position and then count, runOf each position's run.
void buildGridRuns(Ctx& ctx, int32_t count);

// Fills the per-coordinate arrays and sortedToBox for sorted positions
// [begin, end).
void copyLinear(Ctx& ctx, int32_t begin, int32_t end);

// Writes the density of every box of grid runs [firstRun, lastRun).
void estimateDensity(const Ctx& ctx, float* density, int32_t firstRun, int32_t lastRun);

// Packs each position's used slot entries to the front of both pair arrays;
// returns the entries kept.
int32_t compactPairs(const int32_t* pairCounts, int32_t count, int32_t maxPairsPerBox,
                     int32_t* pairFirst, int32_t* pairSecond, MoveKernel move);

}  // namespace quorvex
