#pragma once

// The stages that are the same routine on every code path, compiled once.

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <vector>

#include "context/aligned_vector.h"
#include "context/worker_pool.h"
#include "paths/kernels.h"

struct Ctx;

namespace quorvex {

// The range of both fields of the sort keys (the Z cell above bit 36, the X
// key below), and the OR of the box indices, of some records.
struct SortKeyRange {
    uint64_t highMin = ~uint64_t{0}, highMax = 0;
    uint64_t lowMin = ~uint64_t{0}, lowMax = 0;
    uint32_t indices = 0;

    void add(const SortKeyRange& o) {
        highMin = std::min(highMin, o.highMin);
        highMax = std::max(highMax, o.highMax);
        lowMin = std::min(lowMin, o.lowMin);
        lowMax = std::max(lowMax, o.lowMax);
        indices |= o.indices;
    }
};

// The context's buffers of the radix sort.
struct SortBuffers {
    AlignedVector<uint64_t>& scratch;     // what the passes move: 2 words per record
    std::vector<uint32_t>& histograms;    // digit counts, per piece
    std::vector<SortKeyRange>& ranges;    // per piece
};

// Units per piece of each parallel stage. A stage of one piece runs on the
// caller; larger ones are shared, and blocked workers are woken only when the
// work left is worth a wake-up (see runJob).
inline constexpr uint64_t kPrepareGrain = 4096;   // boxes
inline constexpr uint64_t kGridGrain = 4096;      // sorted positions
inline constexpr uint64_t kCopyGrain = 2048;      // sorted positions
inline constexpr uint64_t kDensityGrain = 4096;   // sorted positions
inline constexpr uint64_t kSapGrainBlocks = 2;    // blocks of kSapBlock positions
// Pair entries: compaction is shared from two grains of entries to move on.
// (At 65,536, the 97,000 pairs of the flat scene's 100,000 boxes were moved
// by the caller alone, and its push on 15 threads took 1.10 to 1.14 times as
// long as with 8,192.)
inline constexpr uint64_t kCompactGrain = 8192;

// Orders records[0, n) by ascending key: the library's own introsort on the
// caller up to kSmallSortLimit records, a stable parallel radix sort above.
void sortByKey(SortRecord* records, uint64_t n, SortBuffers buffers, WorkerPool& pool);
// The same, given the range of every key (keyRangeOf over all records).
void sortByKey(SortRecord* records, uint64_t n, const SortKeyRange& range, SortBuffers buffers,
               WorkerPool& pool);

// The range of the keys of records[b, e).
SortKeyRange keyRangeOf(const SortRecord* records, uint64_t b, uint64_t e);

inline constexpr uint64_t kSmallSortLimit = 256;

// The introsort of small inputs, on its own for the tests: equal keys end in
// one fixed order, whatever the C++ library.
void introsortByKey(SortRecord* records, uint64_t n);

// Splits the sorted order into grid runs (one per occupied Z cell): runStart
// holds each run's first position and then count, runOf each position's run.
void buildGridRuns(Ctx& ctx, int32_t count, WorkerPool& pool);

// The shape of consecutive positions of one grid run, on the way to the
// run's RunShape.
struct RunPart {
    int32_t run = -1;
    int32_t lowest = INT32_MAX, highest = INT32_MIN;  // of minX
    int64_t reach = INT64_MIN;
    bool sorted = true;
    uint32_t spread = 0;  // OR of every coordinate + 2^30: bit 31 set if one is outside

    // Adds position data at the end of the part.
    void add(int32_t minX, int64_t extent, uint32_t coordinates) {
        reach = extent > reach ? extent : reach;
        sorted &= int64_t{minX} + 1 >= highest;
        highest = minX > highest ? minX : highest;
        lowest = minX < lowest ? minX : lowest;
        spread |= coordinates;
    }
    // Adds a later part of the same run.
    void join(const RunPart& later) {
        reach = later.reach > reach ? later.reach : reach;
        sorted &= later.sorted && int64_t{later.lowest} + 1 >= highest;
        highest = later.highest > highest ? later.highest : highest;
        lowest = later.lowest < lowest ? later.lowest : lowest;
        spread |= later.spread;
    }
    RunShape shape() const { return {reach, sorted, (spread >> 31) == 0}; }
};

// Fills the per-coordinate arrays and sortedToBox in sorted order, and the
// shape of every grid run.
void copyLinear(Ctx& ctx, int32_t count, WorkerPool& pool);

// Writes the density of the boxes at sorted positions [begin, end).
void estimateDensity(const Ctx& ctx, float* density, int32_t begin, int32_t end);

// Packs the used slot entries of sorted positions [begin, end) together,
// from entry `at` on (at most the first slot of `begin`); returns how many.
// With begin 0 and at 0 this is the whole compaction.
int32_t compactPairs(const int32_t* pairCounts, int32_t begin, int32_t end, int32_t maxPairsPerBox,
                     int32_t* pairFirst, int32_t* pairSecond, MoveKernel move, int64_t at);

// The pieces of the pair search that are in their final place already:
// piece k's pieceTotals[k] entries start at entry k * pieceSlots, and as
// pieces finish, those that follow every piece before them are moved down
// behind it at once, while their entries are still in the cache of the
// thread that wrote them. The placed pieces are always the first ones.
struct PlacedPieces {
    // Held by the participant that moves pieces; the others go on.
    alignas(64) std::atomic<uint32_t> placing{0};
    std::atomic<uint64_t> count{0};  // pieces placed
    int64_t end = 0;                 // entries they hold
    AlignedVector<uint32_t> done;    // per piece: its entries are written
};

// Starts a pair search of `pieces` pieces: none done, none placed.
void beginPlacing(PlacedPieces& placed, uint64_t pieces);
// Marks piece k done (its total in pieceTotals[k]). If k is the next piece
// to place and no other participant is placing, moves it and the done
// pieces after it to their final place, a few at most, so that no
// participant spends long on the others' pieces; compaction moves the rest.
void pieceDone(PlacedPieces& placed, uint64_t k, const std::vector<int32_t>& pieceTotals,
               int64_t pieceSlots, int32_t* pairFirst, int32_t* pairSecond);

// Joins the packed pieces of the pair search: piece k's pieceTotals[k]
// entries start at entry k * pieceSlots and move to follow those of the
// pieces before it; the first placed.count pieces are in place already. On
// every participant when there are enough entries to share (`moved` marks
// the pieces done, so that no piece lands on another's entries before they
// are read), else on the caller. Returns the entries kept.
int32_t joinPieces(std::vector<int32_t>& pieceTotals, int64_t pieceSlots,
                   const PlacedPieces& placed, int32_t* pairFirst, int32_t* pairSecond,
                   AlignedVector<uint32_t>& moved, WorkerPool& pool);

}  // namespace quorvex
