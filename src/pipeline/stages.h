#pragma once

// The stages that are the same routine on every code path, compiled once.

#include <cstdint>
#include <vector>

#include "context/aligned_vector.h"
#include "context/worker_pool.h"
#include "paths/kernels.h"

struct Ctx;

namespace quorvex {

// The context's buffers of the radix sort.
struct SortBuffers {
    std::vector<SortRecord>& scratch;       // the other half of each pass
    std::vector<uint32_t>& histograms;      // digit counts, per piece
    std::vector<uint64_t>& keyBits;         // AND and OR of the keys, per piece
};

// Units per piece of each parallel stage. A stage of one piece runs on the
// caller; larger ones are shared, and blocked workers are woken only when the
// work left is worth a wake-up (see runJob).
inline constexpr uint64_t kPrepareGrain = 4096;   // boxes
inline constexpr uint64_t kGridGrain = 16384;     // sorted positions
inline constexpr uint64_t kCopyGrain = 8192;      // sorted positions
inline constexpr uint64_t kDensityGrain = 4096;   // sorted positions
inline constexpr uint64_t kSapGrainBlocks = 2;    // blocks of kSapBlock positions
inline constexpr uint64_t kCompactGrain = 65536;  // pair entries

// Orders records[0, n) by ascending key: the library's own introsort on the
// caller up to kSmallSortLimit records, a stable parallel LSD radix sort
// above.
void sortByKey(SortRecord* records, uint64_t n, SortBuffers buffers, WorkerPool& pool);

inline constexpr uint64_t kSmallSortLimit = 256;

// The introsort of small inputs, on its own for the tests: equal keys end in
// one fixed order, whatever the C++ library.
void introsortByKey(SortRecord* records, uint64_t n);

// Splits the sorted order into grid runs (one per occupied Z cell): runStart
// holds each run's first position and then count, runOf each position's run.
void buildGridRuns(Ctx& ctx, int32_t count, WorkerPool& pool);

// Fills the per-coordinate arrays and sortedToBox for sorted positions
// [begin, end).
void copyLinear(Ctx& ctx, int32_t begin, int32_t end);

// Writes the density of the boxes at sorted positions [begin, end).
void estimateDensity(const Ctx& ctx, float* density, int32_t begin, int32_t end);

// Packs the used slot entries of sorted positions [begin, end) together,
// from entry `at` on (at most the first slot of `begin`); returns how many.
// With begin 0 and at 0 this is the whole compaction.
int32_t compactPairs(const int32_t* pairCounts, int32_t begin, int32_t end, int32_t maxPairsPerBox,
                     int32_t* pairFirst, int32_t* pairSecond, MoveKernel move, int64_t at);

// Joins the packed pieces of the pair search: piece k's pieceTotals[k]
// entries start at entry k * pieceSlots and move to follow those of the
// pieces before it. On every participant when there are enough entries to
// share (through `scratch`, so that no piece lands on another's entries
// before they are read), else on the caller. Returns the entries kept.
int32_t joinPieces(std::vector<int32_t>& pieceTotals, int64_t pieceSlots, int32_t* pairFirst,
                   int32_t* pairSecond, AlignedVector<int32_t>& scratch, WorkerPool& pool);

}  // namespace quorvex
