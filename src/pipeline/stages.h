#pragma once

// The stages that are the same routine on every code path, compiled once.

#include <cstdint>
#include <vector>

#include "context/worker_pool.h"
#include "pipeline/kernels.h"
#include "pipeline/records.h"

struct Ctx;

namespace quorvex {

// Orders records[0, n) by ascending key: an introsort on the caller up to
// 256 records, a stable 8-pass parallel LSD radix sort above.
void sortByKey(SortRecord* records, uint64_t n, std::vector<SortRecord>& sortScratch,
               std::vector<uint64_t>& sortHistograms, WorkerPool& pool);

inline constexpr uint64_t kSmallSortLimit = 256;

// "Build Grid Runs": runStart and runOf from the sorted keys.
void buildGridRuns(Ctx& ctx, int32_t count);

// "Copy Data to Linear Array" over sorted positions [begin, end).
void copyLinear(Ctx& ctx, int32_t begin, int32_t end);

// "Density Estimation" over grid runs [firstRun, lastRun).
void estimateDensity(const Ctx& ctx, float* density, int32_t firstRun, int32_t lastRun);

// "Compaction": packs the slot blocks to the front; returns the entries kept.
int32_t compactPairs(const int32_t* pairCounts, int32_t count, int32_t maxPairsPerBox,
                     int32_t* pairFirst, int32_t* pairSecond, MoveKernel move);

}  // namespace quorvex
