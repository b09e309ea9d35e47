// The pair search on the AVX-512 path: sixteen candidates per group, every
// intermediate result in a mask register, and the Y and Z compares
// predicated on the lanes that are still live.

#include <immintrin.h>

#include "paths/kernels.h"
#include "paths/generic/sap_scan.h"
#include "paths/generic/lane_table_build.h"

namespace quorvex::avx512 {
namespace {

struct BoxProbe : ProbeBase {
    __m512i bMinX, bMinY, bMinZ, bMaxX, bMaxY, bMaxZ;
    const LaneIndexTable<16>* lanes;

    BoxProbe(const SapArgs& a, int32_t p)
        : ProbeBase(a, p),
          bMinX(_mm512_set1_epi32(minX)), bMinY(_mm512_set1_epi32(minY)),
          bMinZ(_mm512_set1_epi32(minZ)), bMaxX(_mm512_set1_epi32(maxX)),
          bMaxY(_mm512_set1_epi32(maxY)), bMaxZ(_mm512_set1_epi32(maxZ)),
          lanes(&laneTable()) {}
};

inline __m512i load16(const int32_t* p, int32_t g) { return _mm512_load_si512(p + g); }

// Strict overlap on one axis, only for the lanes in `live`.
inline __mmask16 axisOverlap(__mmask16 live, __m512i lo, __m512i hi, __m512i probeLo,
                             __m512i probeHi) {
    live = _mm512_mask_cmplt_epi32_mask(live, lo, probeHi);
    return _mm512_mask_cmplt_epi32_mask(live, probeLo, hi);
}

// The group g .. g + 15; false ends the scan.
inline bool groupStep(BoxProbe& probe, const SapArgs& a, int32_t g) {
    const __m512i minX = load16(a.minX, g);
    if (_mm512_cmpgt_epi32_mask(minX, probe.bMaxX) == 0xFFFF) return false;  // all past
    __mmask16 live = axisOverlap(0xFFFF, minX, load16(a.maxX, g), probe.bMinX, probe.bMaxX);
    if (live == 0) return true;
    live = axisOverlap(live, load16(a.minY, g), load16(a.maxY, g), probe.bMinY, probe.bMaxY);
    if (live == 0) return true;
    live = axisOverlap(live, load16(a.minZ, g), load16(a.maxZ, g), probe.bMinZ, probe.bMaxZ);
    if (live == 0) return true;
    // With no room left (w <= 0) nothing is written and the scan stops.
    return recordLanes(probe, a, g, probe.lanes->lanes[live], _mm_popcnt_u32(live));
}

// Steps are handed over as lambdas so that the compiler inlines them.
inline void scanCandidates(BoxProbe& probe, const SapArgs& a, int32_t from, int32_t to) {
    scanCandidatesWith<16>(probe, a, from, to, [](BoxProbe& pr, const SapArgs& ar, int32_t g) {
        return groupStep(pr, ar, g);
    });
}

}  // namespace

const LaneIndexTable<16>& laneTable() {
    // Zero-filled static storage: its pages cost nothing until the first
    // 16-lane push fills them, once, under the guard of the local static.
    static LaneIndexTable<16> table;
    static const bool filled = (fillLaneTable(table), true);
    (void)filled;
    return table;
}

void sapBlocks(const SapArgs& args, int32_t firstBlock, int32_t lastBlock) {
    sapBlocksWith<BoxProbe>(args, firstBlock, lastBlock,
                            [](BoxProbe& pr, const SapArgs& a, int32_t from, int32_t to) {
                                scanCandidates(pr, a, from, to);
                            });
}

}  // namespace quorvex::avx512
