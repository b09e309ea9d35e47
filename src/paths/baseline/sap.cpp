// The pair search on the baseline path: four candidates per group in 128-bit vectors.

#include <nmmintrin.h>
#include <smmintrin.h>

#include "paths/kernels.h"
#include "paths/generic/sap_scan.h"
#include "paths/generic/lane_table_build.h"

namespace quorvex::baseline {
namespace {

constexpr LaneIndexTable<4> kLanes = compiledLaneTable<4>();

struct BoxProbe : ProbeBase {
    __m128i bMinX, bMinY, bMinZ, bMaxX, bMaxY, bMaxZ;

    BoxProbe(const SapArgs& a, int32_t p)
        : ProbeBase(a, p),
          bMinX(_mm_set1_epi32(minX)), bMinY(_mm_set1_epi32(minY)), bMinZ(_mm_set1_epi32(minZ)),
          bMaxX(_mm_set1_epi32(maxX)), bMaxY(_mm_set1_epi32(maxY)), bMaxZ(_mm_set1_epi32(maxZ)) {}
};

inline __m128i load4(const int32_t* p, int32_t g) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p + g));
}

// Strict overlap on one axis: lo[q] < hi(p) and lo(p) < hi[q].
inline __m128i axisOverlap(__m128i lo, __m128i hi, __m128i probeLo, __m128i probeHi) {
    return _mm_and_si128(_mm_cmpgt_epi32(probeHi, lo), _mm_cmpgt_epi32(hi, probeLo));
}

// The group g .. g + 3; false ends the scan.
inline bool groupStep(BoxProbe& probe, const SapArgs& a, int32_t g) {
    const __m128i minX = load4(a.minX, g);
    if (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(minX, probe.bMaxX))) == 0xF)
        return false;  // all four past
    __m128i live = axisOverlap(minX, load4(a.maxX, g), probe.bMinX, probe.bMaxX);
    if (_mm_testz_si128(live, live)) return true;
    live = _mm_and_si128(live, axisOverlap(load4(a.minY, g), load4(a.maxY, g), probe.bMinY, probe.bMaxY));
    if (_mm_testz_si128(live, live)) return true;
    live = _mm_and_si128(live, axisOverlap(load4(a.minZ, g), load4(a.maxZ, g), probe.bMinZ, probe.bMaxZ));
    if (_mm_testz_si128(live, live)) return true;
    const int mask = _mm_movemask_ps(_mm_castsi128_ps(live));
    if (probe.n >= probe.m) return false;
    return recordLanes(probe, a, g, kLanes.lanes[mask],
                       _mm_popcnt_u32(static_cast<unsigned>(mask)));
}

// Steps are handed over as lambdas so that the compiler inlines them.
inline void scanCandidates(BoxProbe& probe, const SapArgs& a, int32_t from, int32_t to) {
    scanCandidatesWith<4>(probe, a, from, to,
                          [](BoxProbe& pr, const SapArgs& ar, int32_t g) { return groupStep(pr, ar, g); });
}

}  // namespace

const LaneIndexTable<4>& laneTable() { return kLanes; }

void sapBlocks(const SapArgs& args, int32_t firstBlock, int32_t lastBlock) {
    sapBlocksWith<BoxProbe>(args, firstBlock, lastBlock,
                            [](BoxProbe& pr, const SapArgs& a, int32_t from, int32_t to) {
                                scanCandidates(pr, a, from, to);
                            });
}

}  // namespace quorvex::baseline
