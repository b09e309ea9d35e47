#pragma once

// The stages that are the same routine on every code path, compiled once.

#include <atomic>
#include <cstdint>
#include <vector>

#include "context/aligned_vector.h"
#include "context/worker_pool.h"
#include "paths/kernels.h"

struct Ctx;

namespace quorvex {

// The context's buffers of the radix sort.
struct SortBuffers {
    AlignedVector<uint64_t>& scratch;     // what the passes move: 2 or 4 words per box
    std::vector<uint32_t>& histograms;    // digit counts, per piece
    std::vector<SortKeyRange>& ranges;    // per piece
};

// Units per piece of each parallel stage. A stage of one piece runs on the
// caller; larger ones are shared, and blocked workers are woken only when the
// work left is worth a wake-up (see runJob). (Against 4,096 boxes and 2,048
// positions, these grains made the push of 10,000 boxes on 15 threads of a
// Zen 3 host 1.05 to 1.09 times as fast, of 100,000 boxes 1.01 to 1.03; on
// one thread, and at 1,000,000 boxes, it took the same time.)
inline constexpr uint64_t kPrepareGrain = 2048;   // boxes
inline constexpr uint64_t kCopyGrain = 1024;      // sorted positions
inline constexpr uint64_t kDensityGrain = 4096;   // sorted positions
inline constexpr uint64_t kSapGrainBlocks = 2;    // blocks of kSapBlock positions
// Pair entries: compaction is shared from two grains of entries to move on.
// (At 65,536, the 97,000 pairs of the flat scene's 100,000 boxes were moved
// by the caller alone, and its push on 15 threads took 1.10 to 1.14 times as
// long as with 8,192.)
inline constexpr uint64_t kCompactGrain = 8192;

// What the sort made of the last order it was given: not used, used with
// few boxes moving between the two orders, or given up or used with many
// moving (where sorting afresh is the faster).
enum class OrderTrial : uint8_t { None, Paid, Unpaid };

// Orders boxes 0 to n - 1 by ascending key, box i's key being keys[i], into
// sorted[0, n), the box and Z cell of each (see SortedBox); equal keys keep
// the order of their boxes. The library's own introsort on the caller up to
// kSmallSortLimit boxes, a stable parallel radix sort above. With
// Stores::Streamed, the sorted boxes are written past the caches where the
// sort writes them in order (see Stores).
void sortByKey(const uint64_t* keys, uint64_t n, SortBuffers buffers, WorkerPool& pool,
               SortedBox* sorted, Stores stores = Stores::Cached);
// The same, given the range of every key (keyRangeOf over all of them).
// `lastOrder`, where not null, is a permutation of [0, n) that the sort may
// start from: the boxes taken in the order lastOrder[0], lastOrder[1] and so
// on are likely nearly sorted (the driver passes the order in which the last
// push of as many boxes sorted them). The order the sort gives is the same
// with or without it.
// Returns whether the sort started from `lastOrder` and whether that paid
// (see OrderTrial).
OrderTrial sortByKey(const uint64_t* keys, uint64_t n, const SortKeyRange& range,
                     SortBuffers buffers, WorkerPool& pool, SortedBox* sorted,
                     Stores stores = Stores::Cached, const int32_t* lastOrder = nullptr);

// The range of keys[b, e), box i's key at i.
SortKeyRange keyRangeOf(const uint64_t* keys, uint64_t b, uint64_t e);

inline constexpr uint64_t kSmallSortLimit = 256;

// The introsort of small inputs, on its own for the tests: equal keys end in
// one fixed order, whatever the C++ library.
void introsortByKey(SortRecord* records, uint64_t n);

// Counts the grid runs (one per occupied Z cell) of the sorted boxes, for
// each piece of the copy the runs before it: runStart gets its size, 0 at
// the front and count at the back, and the copy fills the rest.
void buildGridRuns(Ctx& ctx, int32_t count, CountRunsKernel countRuns, WorkerPool& pool);

// How the copy writes the bounds: minX to maxZ (Full), those and the
// measure of whether each run fits 16 bits (Measured), or minX and
// every axis in 16-bit pairs instead of the rest (Packed; see CopyArgs).
enum class BoundsCopy : uint8_t { Full, Measured, Packed };

// Fills the per-coordinate arrays and sortedToBox in sorted order, the
// rest of runStart (each run's first position), and the shape of
// every grid run, with the path's copy kernel, whose groups write the
// arrays as `stores` says and the bounds as `bounds` says. Follows
// buildGridRuns. Returns whether the copy measured every run and found it
// sorted and within 16 bits.
bool copyLinear(Ctx& ctx, int32_t count, CopyKernel copy, BoundsCopy bounds, Stores stores,
                WorkerPool& pool);

// Writes the density of the boxes at sorted positions [begin, end).
void estimateDensity(const Ctx& ctx, float* density, int32_t begin, int32_t end);

// Packs the used slot entries of sorted positions [begin, end) together,
// from entry `at` on (at most the first slot of `begin`); returns how many.
// With begin 0 and at 0 this is the whole compaction.
int32_t compactPairs(const int32_t* pairCounts, int32_t begin, int32_t end, int32_t maxPairsPerBox,
                     int32_t* pairFirst, int32_t* pairSecond, MoveKernel move, int64_t at);

// The pieces of the pair search and where they end: piece k writes its
// pieceTotals[k] entries from entry k * pieceSlots on, and its final place
// follows the entries of every piece before it. Once those pieces are done
// too, that place is known, and the participant that searched the piece
// moves it there, while its entries are still in that participant's cache;
// an earlier piece whose entries still lie in that place moves first, by
// whoever needs the place. A participant keeps a few of its pieces waiting
// for their place and leaves the older ones to compaction.
inline constexpr uint32_t kWaitingMost = 3;

struct PlacedPieces {
    // Held by the participant that advances `known`; the others go on.
    alignas(64) std::atomic<uint32_t> advancing{0};
    // Pieces from the first that are done: their final places are known.
    std::atomic<uint64_t> known{0};
    std::vector<int64_t> offsets;    // final place of piece k < known, then of known
    AlignedVector<uint32_t> done;    // per piece: its entries are written
    // Per piece: kPlaced once its entries are in their final place.
    static constexpr uint32_t kUnplaced = 0, kPlacing = 1, kPlaced = 2;
    AlignedVector<uint32_t> placed;
    // Per participant: its done pieces that wait for their place.
    struct alignas(64) Waiting {
        uint32_t pieces[kWaitingMost];
        uint32_t count;
        // Pieces [0, inPlaceUpTo) were searched by this participant, in
        // order, each straight into its final place.
        uint64_t inPlaceUpTo;
    };
    std::vector<Waiting> waiting;
};

// Starts a pair search of `pieces` pieces on `participants`: none done.
void beginPlacing(PlacedPieces& placed, uint64_t pieces, uint64_t participants);
// The final place of piece k, about to be searched by participant `self`,
// where every entry from it up to the piece's own slots is free: where
// `self` searched every piece before it, in order, straight into its final
// place (as the caller does when it searches alone), and that place is
// known. Else -1.
int64_t freePlace(const PlacedPieces& placed, uint64_t self, uint64_t k);
// Marks piece k as searched straight into its final place, before pieceDone.
void markPlaced(PlacedPieces& placed, uint64_t self, uint64_t k);
// Marks piece k, searched by participant `self`, done (its total in
// pieceTotals[k]), then moves those of the participant's pieces whose place
// is known and free, this one included.
void pieceDone(PlacedPieces& placed, uint64_t self, uint64_t k,
               const std::vector<int32_t>& pieceTotals, int64_t pieceSlots, int32_t* pairFirst,
               int32_t* pairSecond);

// Joins the packed pieces of the pair search: piece k's pieceTotals[k]
// entries start at entry k * pieceSlots and move to follow those of the
// pieces before it, except for the pieces placed already. On every
// participant when there are enough entries to share (`moved` marks the
// pieces done, so that no piece lands on another's entries before they are
// read), else on the caller. Returns the entries kept.
int32_t joinPieces(std::vector<int32_t>& pieceTotals, int64_t pieceSlots,
                   const PlacedPieces& placed, int32_t* pairFirst, int32_t* pairSecond,
                   AlignedVector<uint32_t>& moved, WorkerPool& pool);

}  // namespace quorvex
