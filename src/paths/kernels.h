#pragma once

// The kernels a code path plugs into the one driver: the argument records
// they work on and the set of five. Each path (baseline, AVX2, AVX-512)
// defines the same five functions in its own namespace, compiled for its
// own instruction set; this header holds only plain records and
// declarations, so nothing here is compiled for two instruction sets.

#include <climits>
#include <cstdint>

#include "paths/records.h"

namespace quorvex {

// Whether a kernel writes its output with streaming stores, which pass the
// caches: for outputs that other threads read next, or that do not stay in
// the caches anyway. A store into a line that another thread's cache holds
// waits for that cache to give it up; a streaming store of a whole line
// does not. The wide paths stream where their groups are aligned, and write
// the rest as usual; the output is the same either way.
enum class Stores : bool { Cached, Streamed };

struct PrepareArgs {
    const double* boxes;
    double invCellSize;
    uint64_t* sortKeys;  // box i's key at i
    FixedBox* fixedBoxes;
    Stores stores = Stores::Cached;
    // Where not null, each box goes here in 16-bit pairs instead of into
    // fixedBoxes, and the range returned says whether every coordinate fit.
    // Only the path that tests bounds in pairs writes them.
    PairedBox* pairedBoxes = nullptr;
};

// Prepares boxes [begin, end): sort key and fixed-point box of each.
// Returns the range of the keys written.
using PrepareKernel = SortKeyRange (*)(const PrepareArgs& args, int32_t begin, int32_t end);

// What the pair search needs to know of a grid run, measured when its bounds
// are copied: its widest X extent, whether its minX is sorted to within one
// unit (each at least the largest earlier one minus one), whether every
// coordinate lies within [-2^30, 2^30), where differences of two do not
// overflow, and whether every coordinate fits 16 bits, [-2^15, 2^15), where
// the copy measures it (see CopyArgs).
struct RunShape {
    int64_t reach;
    bool sorted;
    bool narrow;
    bool small = false;
};

// The shape of consecutive positions of one grid run, on the way to the
// run's RunShape.
struct RunPart {
    int32_t run = -1;
    int32_t lowest = INT32_MAX, highest = INT32_MIN;  // of minX
    int64_t reach = INT64_MIN;
    bool sorted = true;
    uint32_t spread = 0;  // OR of every coordinate + 2^30: bit 31 set if one is outside
    // OR of every coordinate + 2^15 where the copy measures it, else all
    // ones: a bit above 15 set if one does not fit. Where it is measured,
    // spread only says whether the part fits (0, else all ones), so that one
    // sum per coordinate serves both: a run that fits is narrow, and the
    // path that measures it has no narrow test.
    uint32_t spread16 = 0;

    // Adds position data at the end of the part; with `measuresOrder`
    // false, without its minX: the part stays sorted, as a copy in 16-bit
    // pairs takes every run to be (see CopyArgs).
    void add(int32_t minX, int64_t extent, uint32_t coordinates, uint32_t coordinates16,
             bool measuresOrder = true) {
        reach = extent > reach ? extent : reach;
        if (measuresOrder) {
            sorted &= int64_t{minX} + 1 >= highest;
            highest = minX > highest ? minX : highest;
            lowest = minX < lowest ? minX : lowest;
        }
        spread |= coordinates;
        spread16 |= coordinates16;
    }
    // Takes spread as the OR of every coordinate + 2^15 (see spread16).
    void measuredIn16() {
        spread16 = spread;
        spread = (spread16 >> 16) == 0 ? 0 : ~0u;
    }
    // Adds a later part of the same run.
    void join(const RunPart& later) {
        reach = later.reach > reach ? later.reach : reach;
        sorted &= later.sorted && int64_t{later.lowest} + 1 >= highest;
        highest = later.highest > highest ? later.highest : highest;
        lowest = later.lowest < lowest ? later.lowest : lowest;
        spread |= later.spread;
        spread16 |= later.spread16;
    }
    RunShape shape() const { return {reach, sorted, (spread >> 31) == 0, (spread16 >> 16) == 0}; }
};

// The positions of [begin, end) of the sorted boxes whose Z cell differs
// from the one before: the grid runs that start there, the first excepted.
using CountRunsKernel = int32_t (*)(const SortedBox* sorted, int32_t begin, int32_t end);

struct CopyArgs {
    const SortedBox* sorted;     // in sorted order
    const FixedBox* fixedBoxes;  // in input order
    int32_t* minX;
    int32_t* maxX;
    int32_t* minY;
    int32_t* maxY;
    int32_t* minZ;
    int32_t* maxZ;
    int32_t* sortedToBox;
    int32_t* runStart;
    RunShape* runShapes;
    Stores stores = Stores::Cached;  // for the per-position arrays
    // Where not null, each position's bounds on each axis as one int32 of
    // two 16-bit halves (see packedBounds), and maxX to maxZ are not
    // written; exact where the run's shape says small. The order of minX
    // is then not measured, and every run's shape says sorted: a run whose
    // coordinates all fit 16 bits is (its keys in order give its minX in
    // order to within one unit), and a copy in pairs is done again in full
    // unless every run fits.
    int32_t* packX = nullptr;
    int32_t* packY = nullptr;
    int32_t* packZ = nullptr;
    // Whether the copy measures if the runs fit 16 bits (else none is small).
    bool measures16 = false;
    // Where not null, the boxes in 16-bit pairs, read instead of fixedBoxes:
    // every coordinate fits 16 bits. Only the path that writes them reads
    // them. Readable 4 bytes past the last box.
    const PairedBox* pairedBoxes = nullptr;
};

// A box's bounds on one axis in 16-bit halves, for the pair search's test
// of a candidate: the low bound in the low half, the high bound inverted in
// the high one. Exact where both fit 16 bits.
inline int32_t packedBounds(int32_t lo, int32_t hi) {
    return static_cast<int32_t>((static_cast<uint32_t>(lo) & 0xFFFFu) |
                                (~static_cast<uint32_t>(hi) << 16));
}

// The high bound back from its 16-bit pair. Where the copy writes the
// bounds so, it writes no maxX: the pair search reads a probe's from packX.
inline int32_t packedHigh(int32_t pair) { return ~(pair >> 16); }

// Copies the bounds of sorted positions [begin, end) from the fixed-point
// boxes (or those in 16-bit pairs) into the per-coordinate arrays (or the
// 16-bit pairs; see CopyArgs), numbers their grid runs from `run`
// (the runs that start before begin) into runStart, and measures
// the runs: the shapes of those that start and end inside go to runShapes,
// the piece's first run to ends[0] and its last, if another, to ends[1]
// (else ends[1].run is -1), as they may go on in the pieces around.
using CopyKernel = void (*)(const CopyArgs& args, int32_t begin, int32_t end, int32_t run,
                            RunPart* ends);

// Whether the pair search may test a candidate against consecutive
// positions in its lanes at once (sixteen on AVX-512, eight on AVX2): where
// the partners it hands out are few for the candidates it tests (the
// default), everywhere it may, or nowhere. The pairs are the same; the
// tests choose, to cover both scans.
enum class ProbeLanes : uint8_t { WhenTheyPay, Always, Never };

// Whether the copy may write the bounds in 16-bit pairs where the boxes of
// the last push fitted (the default), or never. The pairs are the same.
enum class PackedBounds : uint8_t { WhenTheyFit, Never };

struct SapArgs {
    const int32_t* minX;
    const int32_t* maxX;
    const int32_t* minY;
    const int32_t* maxY;
    const int32_t* minZ;
    const int32_t* maxZ;
    const int32_t* sortedToBox;
    const int32_t* runStart;
    const RunShape* runShapes;  // one per run
    int32_t runStartEntries;    // number of runs + 1
    int32_t count;
    int32_t maxPairsPerBox;
    int32_t* pairFirst;
    int32_t* pairSecond;
    int32_t* pairCounts;
    int32_t* pairTotal;  // added to with one atomic fetch-and-add per call
    ProbeLanes probeLanes = ProbeLanes::WhenTheyPay;
    // Packed pairs start here instead of at the first slot of the range,
    // where not -1: an entry at or below that slot, all entries from which
    // up to the end of the range's slots are free.
    int64_t packedFrom = -1;
    // The bounds in 16-bit pairs (see CopyArgs), in place of minY to maxZ,
    // or null. Every run is then small and sorted.
    const int32_t* packX = nullptr;
    const int32_t* packY = nullptr;
    const int32_t* packZ = nullptr;
};

// Searches the pairs of the sorted positions in blocks [firstBlock, lastBlock)
// and writes each position's count; returns the sum of the counts, which it
// also adds to *pairTotal. With maxPairsPerBox up to kPackedPairsLimit the
// pairs go packed, in position order, from the first slot of the range on
// (or from packedFrom); with a larger cap each position's pairs go to the
// front of its own slot block.
using SapKernel = int32_t (*)(const SapArgs& args, int32_t firstBlock, int32_t lastBlock);

// Moves n entries of both pair arrays from src down to dst (dst < src),
// with the result of a forward element-by-element copy.
using MoveKernel = void (*)(int32_t* pairFirst, int32_t* pairSecond, int32_t dst, int32_t src,
                            int32_t n);

struct PathKernels {
    PrepareKernel prepare;
    CountRunsKernel countRuns;
    CopyKernel copy;
    SapKernel sap;
    MoveKernel move;
    // Whether the pair search can test bounds in 16-bit pairs, which the
    // copy then writes where the boxes fit.
    bool packsBounds = false;
};

// Sorted positions per piece of the pair search.
inline constexpr int32_t kSapBlock = 64;

// Partners a position of the pair search holds before it writes them out,
// and the largest cap at which they all fit until the position is done (a
// group's store needs up to 16 free entries), so that they can be written
// packed.
inline constexpr int32_t kPartnerBuffer = 1024;
inline constexpr int32_t kPackedPairsLimit = kPartnerBuffer - 16;

inline bool writesPacked(int32_t maxPairsPerBox) { return maxPairsPerBox <= kPackedPairsLimit; }

// The same five kernels in every path's namespace. The wide ones must only
// run on processors that have their instructions.
#define QUORVEX_DECLARE_PATH_KERNELS                                                        \
    SortKeyRange prepareBoxes(const PrepareArgs& args, int32_t begin, int32_t end);         \
    int32_t countRunStarts(const SortedBox* sorted, int32_t begin, int32_t end);            \
    void copyBounds(const CopyArgs& args, int32_t begin, int32_t end, int32_t run,          \
                    RunPart* ends);                                                         \
    int32_t sapBlocks(const SapArgs& args, int32_t firstBlock, int32_t lastBlock);          \
    void moveEntries(int32_t* pairFirst, int32_t* pairSecond, int32_t dst, int32_t src,     \
                     int32_t n);

namespace baseline {
QUORVEX_DECLARE_PATH_KERNELS
}
namespace avx2 {
QUORVEX_DECLARE_PATH_KERNELS
}
namespace avx512 {
QUORVEX_DECLARE_PATH_KERNELS
}

#undef QUORVEX_DECLARE_PATH_KERNELS

}  // namespace quorvex
