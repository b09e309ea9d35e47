#pragma once

// The copy of the bounds into sorted order shared by every code path: one
// position at a time, the whole copy on the baseline path; and the loop of
// the wide paths, which take groups of positions of one grid run in vectors
// and the rest one by one. Internal linkage, so each path's copy is
// compiled for that path's instruction set alone.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "paths/generic/inline.h"
#include "paths/kernels.h"

namespace quorvex {
namespace {

// The wide paths read the bounds of box b from 24 b bytes on, in this order.
static_assert(sizeof(FixedBox) == 24 && offsetof(FixedBox, minX) == 0 &&
              offsetof(FixedBox, minY) == 4 && offsetof(FixedBox, minZ) == 8 &&
              offsetof(FixedBox, maxX) == 12 && offsetof(FixedBox, maxY) == 16 &&
              offsetof(FixedBox, maxZ) == 20);

inline uint32_t biased(int32_t v) { return static_cast<uint32_t>(v) + (1u << 30); }
inline uint32_t biased16(int32_t v) { return static_cast<uint32_t>(v) + (1u << 15); }

// The boxes as the preparation wrote them, and the bounds of box b.
template <class Box>
const Box* boxesOf(const CopyArgs& a);
template <>
inline const FixedBox* boxesOf<FixedBox>(const CopyArgs& a) { return a.fixedBoxes; }
template <>
inline const PairedBox* boxesOf<PairedBox>(const CopyArgs& a) { return a.pairedBoxes; }

inline const FixedBox& boundsOf(const FixedBox* boxes, int32_t b) { return boxes[b]; }
// From 16-bit pairs: the low bound sign-extended, the high one inverted.
inline int32_t lowOfPair(int32_t v) {
    return static_cast<int16_t>(static_cast<uint32_t>(v) & 0xFFFFu);
}
inline int32_t highOfPair(int32_t v) { return ~(v >> 16); }
inline FixedBox boundsOf(const PairedBox* boxes, int32_t b) {
    const PairedBox& p = boxes[b];
    return {lowOfPair(p.x), lowOfPair(p.y), lowOfPair(p.z),
            highOfPair(p.x), highOfPair(p.y), highOfPair(p.z)};
}

inline uint32_t cellAt(const CopyArgs& a, int32_t p) { return a.sorted[p].cell; }

// A piece being copied from boxes of type Box: the run of the last
// position copied, its Z cell, and the shape of that run so far.
template <class Box>
struct CopyCursor {
    const CopyArgs& a;
    RunPart* ends;
    uint32_t cell;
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
        const int32_t b = a.sorted[p].boxIndex;
        if (const uint32_t c = cellAt(a, p); c != cell) {
            cell = c;
            startRun(p);
        }
        const FixedBox& f = boundsOf(boxesOf<Box>(a), b);  // a temporary from pairs
        a.sortedToBox[p] = b;
        a.minX[p] = f.minX;
        if (a.packX != nullptr) {
            a.packX[p] = packedBounds(f.minX, f.maxX);
            a.packY[p] = packedBounds(f.minY, f.maxY);
            a.packZ[p] = packedBounds(f.minZ, f.maxZ);
        } else {
            a.maxX[p] = f.maxX;
            a.minY[p] = f.minY;
            a.minZ[p] = f.minZ;
            a.maxY[p] = f.maxY;
            a.maxZ[p] = f.maxZ;
        }
        uint32_t spread = biased(f.minX) | biased(f.maxX) | biased(f.minY) | biased(f.maxY) |
                          biased(f.minZ) | biased(f.maxZ);
        uint32_t spread16 = ~0u;
        if (a.measures16) {  // see RunPart
            spread16 = biased16(f.minX) | biased16(f.maxX) | biased16(f.minY) | biased16(f.maxY) |
                       biased16(f.minZ) | biased16(f.maxZ);
            spread = (spread16 >> 16) == 0 ? 0 : ~0u;
        }
        part.add(f.minX, int64_t{f.maxX} - f.minX, spread, spread16, a.packX == nullptr);
    }

    // Ends the piece: its last run goes to the ends.
    void finish() { ends[first ? 0 : 1] = part; }
};

// The boxes are read in sorted order, which is no order in memory: ask for
// them some positions ahead so that their misses overlap, both lines of
// the boxes that straddle two; into the second-level cache first, further
// ahead, where more misses can be in flight than the first level takes.
// (The push of 1,000,000 boxes on one thread measured 1.12 times as fast
// with the second request, 100,000 boxes 1.03 to 1.05 times.)
inline constexpr int32_t kBoxesAhead = 64;
inline constexpr int32_t kBoxesFarAhead = 256;

// kLevel: the locality hint, 3 for every level, 2 for the second-level
// cache and beyond.
template <int kLevel, class Box>
inline void prefetchBox(const CopyArgs& a, const Box* boxes, int32_t p) {
    const char* box = reinterpret_cast<const char*>(&boxes[a.sorted[p].boxIndex]);
    __builtin_prefetch(box, 0, kLevel);
    __builtin_prefetch(box + sizeof(Box) - 1, 0, kLevel);
}

// The run starts in [begin, end), position by position.
inline int32_t countRunStartsOneByOne(const SortedBox* sorted, int32_t begin, int32_t end) {
    int32_t starts = 0;
    for (int32_t p = begin > 0 ? begin : 1; p < end; ++p)
        starts += sorted[p].cell != sorted[p - 1].cell ? 1 : 0;
    return starts;
}

// The copy of [begin, end), position by position.
inline void copyBoundsOneByOne(const CopyArgs& a, int32_t begin, int32_t end, int32_t run,
                               RunPart* ends) {
    CopyCursor<FixedBox> cursor(a, begin, run, ends);
    for (int32_t p = begin; p < end; ++p) {
        if (p + kBoxesFarAhead < end) prefetchBox<2>(a, a.fixedBoxes, p + kBoxesFarAhead);
        if (p + kBoxesAhead < end) prefetchBox<3>(a, a.fixedBoxes, p + kBoxesAhead);
        cursor.copy(p);
    }
    cursor.finish();
}

// Whether a wide path streams the groups of a piece from `begin` on: its
// groups then write whole aligned vectors of `groupBytes` into each of the
// per-position arrays.
inline bool streamsGroups(const CopyArgs& a, int32_t begin, size_t groupBytes) {
    if (a.stores != Stores::Streamed) return false;
    const auto aligned = [begin, groupBytes](const int32_t* array) {
        return array == nullptr || reinterpret_cast<uintptr_t>(array + begin) % groupBytes == 0;
    };
    return aligned(a.minX) && aligned(a.maxX) && aligned(a.minY) && aligned(a.maxY) &&
           aligned(a.minZ) && aligned(a.maxZ) && aligned(a.sortedToBox) &&
           aligned(a.packX) && aligned(a.packY) && aligned(a.packZ);
}

// The part of a run that a wide path's groups measured, from their lanes:
// the widest extent over eight int64 lanes, the lowest minimum X and the
// range check over kLanes lanes, and the highest minimum X and the
// sortedness, which the groups keep for all lanes together.
template <int kLanes>
RunPart partOfLanes(int32_t run, const int64_t (&reaches)[8], const int32_t (&lows)[kLanes],
                    const uint32_t (&spreads)[kLanes], int32_t highest, bool sorted) {
    RunPart part;
    part.run = run;
    part.spread16 = ~0u;  // not measured; see RunPart::measuredIn16
    for (const int64_t r : reaches) part.reach = r > part.reach ? r : part.reach;
    for (const int32_t l : lows) part.lowest = l < part.lowest ? l : part.lowest;
    for (const uint32_t s : spreads) part.spread |= s;
    part.highest = highest;
    part.sorted = sorted;
    return part;
}

// The copy of [begin, end) on a wide path, from boxes of type Box: groups
// of Steps::kGroup positions that lie in one run go to Steps::copyGroup,
// which adds them to a Steps::Shape; the shape joins the cursor's part
// before a group that reaches another run, which goes one by one, and at
// the end.
template <class Steps, class Box>
QUORVEX_INLINE void copyBoundsInGroups(const CopyArgs& a, int32_t begin, int32_t end, int32_t run,
                                       RunPart* ends) {
    constexpr int32_t kGroup = Steps::kGroup;
    CopyCursor<Box> cursor(a, begin, run, ends);
    const Box* boxes = boxesOf<Box>(a);
    typename Steps::Shape groups;
    int32_t p = begin;
    for (; p + kGroup <= end; p += kGroup) {
        for (int32_t q = p + kBoxesAhead; q < p + kBoxesAhead + kGroup && q < end; ++q)
            prefetchBox<3>(a, boxes, q);
        for (int32_t q = p + kBoxesFarAhead; q < p + kBoxesFarAhead + kGroup && q < end; ++q)
            prefetchBox<2>(a, boxes, q);
        // Sorted keys: the group lies in the cursor's run when its last does.
        if (cellAt(a, p + kGroup - 1) == cursor.cell) {
            Steps::copyGroup(a, boxes, p, groups);
            continue;
        }
        groups.joinInto(cursor.part);
        for (int32_t q = p; q < p + kGroup; ++q) cursor.copy(q);
    }
    groups.joinInto(cursor.part);
    for (; p < end; ++p) cursor.copy(p);
    cursor.finish();
}

// The copy of [begin, end) on a wide path whose group steps take the kind
// of store: streamed where the groups start on aligned vectors and the
// arguments ask for it, then a fence, so that the streamed lines are seen
// by whoever sees what this thread writes next.
template <template <Stores> class Steps, class Box = FixedBox>
QUORVEX_INLINE void copyBoundsWide(const CopyArgs& a, int32_t begin, int32_t end, int32_t run,
                                   RunPart* ends) {
    constexpr size_t kGroupBytes = Steps<Stores::Cached>::kGroup * sizeof(int32_t);
    if (streamsGroups(a, begin, kGroupBytes)) {
        copyBoundsInGroups<Steps<Stores::Streamed>, Box>(a, begin, end, run, ends);
        _mm_sfence();
    } else {
        copyBoundsInGroups<Steps<Stores::Cached>, Box>(a, begin, end, run, ends);
    }
}

}  // namespace
}  // namespace quorvex
