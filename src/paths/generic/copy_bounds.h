#pragma once

// The copy of the bounds into sorted order, one position at a time, shared
// by every code path: the whole copy on the narrower paths, and the parts
// of a piece that the AVX-512 path does not take in groups. Internal
// linkage, so each path's copy is compiled for that path's instruction set
// alone.

#include <cstddef>
#include <cstdint>

#include "paths/kernels.h"

namespace quorvex {
namespace {

#ifndef QUORVEX_INLINE
#define QUORVEX_INLINE inline __attribute__((always_inline))
#endif

inline uint32_t biased(int32_t v) { return static_cast<uint32_t>(v) + (1u << 30); }

inline uint64_t cellAt(const CopyArgs& a, int32_t p) { return a.sortRecords[p].key >> kZCellShift; }

// A piece being copied: the run of the last position copied, its Z cell,
// and the shape of that run so far.
struct CopyCursor {
    const CopyArgs& a;
    RunPart* ends;
    uint64_t cell;
    int32_t run;
    bool first = true;  // the part is of the piece's first run
    RunPart part;

    // Starts the piece at `begin`, after `run` runs.
    CopyCursor(const CopyArgs& args, int32_t begin, int32_t runsBefore, RunPart* pieceEnds)
        : a(args), ends(pieceEnds), cell(cellAt(args, begin)), run(runsBefore) {
        if (begin > 0 && cellAt(args, begin - 1) != cell) a.runStart[++run] = begin;
        part.run = run;
        ends[1].run = -1;  // no second end unless the piece reaches another run
    }

    // Position p, which starts run run + 1.
    QUORVEX_INLINE void startRun(int32_t p) {
        a.runStart[++run] = p;
        if (first)
            ends[0] = part;
        else
            a.runShapes[static_cast<size_t>(part.run)] = part.shape();
        first = false;
        part = RunPart{};
        part.run = run;
    }

    // Copies and measures position p.
    QUORVEX_INLINE void copy(int32_t p) {
        const int32_t b = a.sortRecords[p].boxIndex;
        if (const uint64_t c = a.sortRecords[p].key >> kZCellShift; c != cell) {
            cell = c;
            startRun(p);
        }
        const FixedBox& f = a.fixedBoxes[b];
        a.runOf[p] = run;
        a.sortedToBox[p] = b;
        a.minX[p] = f.minX;
        a.minY[p] = f.minY;
        a.minZ[p] = f.minZ;
        a.maxX[p] = f.maxX;
        a.maxY[p] = f.maxY;
        a.maxZ[p] = f.maxZ;
        part.add(f.minX, int64_t{f.maxX} - f.minX,
                 biased(f.minX) | biased(f.maxX) | biased(f.minY) | biased(f.maxY) |
                     biased(f.minZ) | biased(f.maxZ));
    }

    // Ends the piece: its last run goes to the ends.
    void finish() { ends[first ? 0 : 1] = part; }
};

// The boxes are read in sorted order, which is no order in memory: ask for
// them some positions ahead so that their misses overlap, both lines of
// the boxes that straddle two.
inline constexpr int32_t kBoxesAhead = 64;

inline void prefetchBox(const CopyArgs& a, int32_t p) {
    const char* box = reinterpret_cast<const char*>(&a.fixedBoxes[a.sortRecords[p].boxIndex]);
    __builtin_prefetch(box);
    __builtin_prefetch(box + sizeof(FixedBox) - 1);
}

// The run starts in [begin, end), position by position.
inline int32_t countRunStartsOneByOne(const SortRecord* records, int32_t begin, int32_t end) {
    int32_t starts = 0;
    for (int32_t p = begin > 0 ? begin : 1; p < end; ++p)
        starts += (records[p].key >> kZCellShift) != (records[p - 1].key >> kZCellShift) ? 1 : 0;
    return starts;
}

// The copy of [begin, end), position by position.
inline void copyBoundsOneByOne(const CopyArgs& a, int32_t begin, int32_t end, int32_t run,
                               RunPart* ends) {
    CopyCursor cursor(a, begin, run, ends);
    for (int32_t p = begin; p < end; ++p) {
        if (p + kBoxesAhead < end) prefetchBox(a, p + kBoxesAhead);
        cursor.copy(p);
    }
    cursor.finish();
}

}  // namespace
}  // namespace quorvex
