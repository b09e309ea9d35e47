#pragma once

// The pair search shared by every code path: the block loop, the two
// candidate ranges per position, and the scan's head, body and tail. A path
// includes this file and supplies its probe (the bounds broadcast to its
// lane count) and its group step, both as lambdas so that they inline.
// Everything here has internal linkage, so each path's copy is compiled for
// that path's instruction set alone.

#include <cstdint>

#include "paths/kernels.h"

namespace quorvex {
namespace {

// The scanning position p: its bounds, its slot block and its pair count.
struct ProbeBase {
    int32_t own;
    int32_t minX, minY, minZ, maxX, maxY, maxZ;
    int32_t n;
    int32_t m;
    int32_t* first;
    int32_t* second;

    ProbeBase(const SapArgs& a, int32_t p)
        : own(a.sortedToBox[p]),
          minX(a.minX[p]), minY(a.minY[p]), minZ(a.minZ[p]),
          maxX(a.maxX[p]), maxY(a.maxY[p]), maxZ(a.maxZ[p]),
          n(0), m(a.maxPairsPerBox),
          first(a.pairFirst + slotOffset(a, p)),
          second(a.pairSecond + slotOffset(a, p)) {}

    // With no slots (a cap of 0 or below) nothing is ever written: point at
    // the array itself rather than far outside it.
    static int64_t slotOffset(const SapArgs& a, int32_t p) {
        return a.maxPairsPerBox > 0 ? static_cast<int64_t>(p) * a.maxPairsPerBox : 0;
    }

    void record(int32_t partner) {
        first[n] = own;
        second[n] = partner;
        ++n;
    }
};

// One candidate at a time; false ends the scan.
inline bool scalarStep(ProbeBase& probe, const SapArgs& a, int32_t q) {
    if (a.minX[q] > probe.maxX) return false;  // past: no later candidate can overlap
    if (probe.n >= probe.m) return false;
    if (a.minX[q] < probe.maxX && probe.minX < a.maxX[q] && a.minY[q] < probe.maxY &&
        probe.minY < a.maxY[q] && a.minZ[q] < probe.maxZ && probe.minZ < a.maxZ[q])
        probe.record(a.sortedToBox[q]);
    return true;
}

// Writes the partners of the set lanes of a group at g, in ascending lane
// order from their table entry, while the cap leaves room; false once the
// slot block is full. When the cap falls inside the group the lowest lanes
// are written.
inline bool recordLanes(ProbeBase& probe, const SapArgs& a, int32_t g, const uint8_t* lanes,
                        int32_t bits) {
    const int32_t room = probe.m - probe.n;
    const int32_t w = room < bits ? room : bits;
    for (int32_t k = 0; k < w; ++k) probe.record(a.sortedToBox[g + lanes[k]]);
    return probe.n < probe.m;
}

// Head up to a multiple of L, aligned groups of L, scalar tail.
template <int L, class Probe, class GroupStep>
inline void scanCandidatesWith(Probe& probe, const SapArgs& a, int32_t from, int32_t to,
                               GroupStep groupStep) {
    const int32_t aligned = (from + (L - 1)) & ~(L - 1);
    const int32_t headEnd = aligned < to ? aligned : to;
    int32_t q = from;
    for (; q < headEnd; ++q)
        if (!scalarStep(probe, a, q)) return;
    for (; q + L <= to; q += L)
        if (!groupStep(probe, a, q)) return;
    for (; q < to; ++q)
        if (!scalarStep(probe, a, q)) return;
}

// Reach of a run whose minX is not sorted to within one unit (coordinates
// out of range): none of its candidates is skipped.
inline constexpr int64_t kUnboundedReach = int64_t{1} << 60;

// The widest X extent of run r's boxes, or kUnboundedReach unless every minX
// is at least the largest earlier one minus one.
inline int64_t runReach(const SapArgs& a, int32_t r) {
    int64_t reach = INT64_MIN;
    int64_t highest = INT64_MIN;
    bool sorted = true;
    for (int32_t q = a.runStart[r]; q < a.runStart[r + 1]; ++q) {
        const int64_t lo = a.minX[q];
        const int64_t extent = int64_t{a.maxX[q]} - lo;
        reach = extent > reach ? extent : reach;
        sorted &= lo + 1 >= highest;
        highest = lo > highest ? lo : highest;
    }
    return sorted ? reach : kUnboundedReach;
}

// The first candidate of run r that can overlap a probe whose minimum X is
// probeMinX. Every candidate before it has maxX <= probeMinX, so it would
// fail the X test without being past: skipping it changes no result. The
// bound holds because minX within a sorted run falls by at most one unit
// (reach is unbounded where it does not) and reach bounds maxX - minX.
inline int32_t firstReachable(const SapArgs& a, int32_t r, int64_t reach, int32_t probeMinX) {
    const int64_t threshold = int64_t{probeMinX} - reach - 1;
    int32_t lo = a.runStart[r];
    int32_t hi = a.runStart[r + 1];
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (a.minX[mid] <= threshold)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Positions [64 firstBlock, min(64 lastBlock, count)): the rest of the own
// grid run, then the whole next run while the cap leaves room.
template <class Probe, class Scan>
inline void sapBlocksWith(const SapArgs& a, int32_t firstBlock, int32_t lastBlock, Scan scan) {
    const int64_t blockEnd = static_cast<int64_t>(lastBlock) * kSapBlock;
    const int32_t end = blockEnd < a.count ? static_cast<int32_t>(blockEnd) : a.count;
    int32_t sum = 0;
    // The reach of the next run, measured once per run by each participant
    // that scans it; positions come in ascending order, so runs do too.
    int32_t reachRun = -1;
    int64_t reach = 0;
    for (int32_t p = firstBlock * kSapBlock; p < end; ++p) {
        Probe probe(a, p);
        const int32_t r = a.runOf[p];
        const int32_t runEnd = a.runStart[r + 1];
        if (p + 1 < runEnd) scan(probe, a, p + 1, runEnd);
        if (probe.n < probe.m && r + 2 < a.runStartEntries && a.runStart[r + 1] < a.runStart[r + 2]) {
            if (reachRun != r + 1) {
                reachRun = r + 1;
                reach = runReach(a, reachRun);
            }
            const int32_t from = firstReachable(a, r + 1, reach, probe.minX);
            if (from < a.runStart[r + 2]) scan(probe, a, from, a.runStart[r + 2]);
        }
        a.pairCounts[p] = probe.n;
        sum += probe.n;
    }
    __atomic_fetch_add(a.pairTotal, sum, __ATOMIC_SEQ_CST);
}

}  // namespace
}  // namespace quorvex
