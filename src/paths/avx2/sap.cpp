// The pair search on the AVX2 path: eight candidates per group in 256-bit vectors, the
// lane results narrowed to 16 bits so every test reads one 128-bit value.

#include <immintrin.h>

#include "paths/kernels.h"
#include "paths/generic/sap_scan.h"
#include "paths/generic/lane_table_build.h"

namespace quorvex::avx2 {
namespace {

constexpr LaneIndexTable<8> kLanes = compiledLaneTable<8>();

struct BoxProbe : ProbeBase {
    __m256i bMinX, bMinY, bMinZ, bMaxX, bMaxY, bMaxZ;

    BoxProbe(const SapArgs& a, int32_t p)
        : ProbeBase(a, p),
          bMinX(_mm256_set1_epi32(minX)), bMinY(_mm256_set1_epi32(minY)),
          bMinZ(_mm256_set1_epi32(minZ)), bMaxX(_mm256_set1_epi32(maxX)),
          bMaxY(_mm256_set1_epi32(maxY)), bMaxZ(_mm256_set1_epi32(maxZ)) {}
};

inline __m256i load8(const int32_t* p, int32_t g) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p + g));
}

// Strict overlap on one axis: lo[q] < hi(p) and lo(p) < hi[q].
inline __m256i axisOverlap(__m256i lo, __m256i hi, __m256i probeLo, __m256i probeHi) {
    return _mm256_and_si256(_mm256_cmpgt_epi32(probeHi, lo), _mm256_cmpgt_epi32(hi, probeLo));
}

// Eight all-ones-or-zero 32-bit lanes to eight 16-bit lanes in lane order;
// signed saturation keeps -1 as -1 and 0 as 0.
inline __m128i narrow(__m256i lanes) {
    return _mm_packs_epi32(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
}

// The group g .. g + 7; false ends the scan.
inline bool groupStep(BoxProbe& probe, const SapArgs& a, int32_t g) {
    const __m256i minX = load8(a.minX, g);
    if (_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(minX, probe.bMaxX))) == 0xFF)
        return false;  // all eight past
    __m128i live = narrow(axisOverlap(minX, load8(a.maxX, g), probe.bMinX, probe.bMaxX));
    if (_mm_testz_si128(live, live)) return true;
    live = _mm_and_si128(
        live, narrow(axisOverlap(load8(a.minY, g), load8(a.maxY, g), probe.bMinY, probe.bMaxY)));
    if (_mm_testz_si128(live, live)) return true;
    live = _mm_and_si128(
        live, narrow(axisOverlap(load8(a.minZ, g), load8(a.maxZ, g), probe.bMinZ, probe.bMaxZ)));
    if (_mm_testz_si128(live, live)) return true;
    if (probe.n >= probe.m) return false;
    const int mask = _mm_movemask_epi8(_mm_packs_epi16(live, _mm_setzero_si128()));
    return recordLanes(probe, a, g, kLanes.lanes[mask],
                       _mm_popcnt_u32(static_cast<unsigned>(mask)));
}

// Steps are handed over as lambdas so that the compiler inlines them.
inline void scanCandidates(BoxProbe& probe, const SapArgs& a, int32_t from, int32_t to) {
    scanCandidatesWith<8>(probe, a, from, to, [](BoxProbe& pr, const SapArgs& ar, int32_t g) {
        return groupStep(pr, ar, g);
    });
}

}  // namespace

const LaneIndexTable<8>& laneTable() { return kLanes; }

void sapBlocks(const SapArgs& args, int32_t firstBlock, int32_t lastBlock) {
    sapBlocksWith<BoxProbe>(args, firstBlock, lastBlock,
                            [](BoxProbe& pr, const SapArgs& a, int32_t from, int32_t to) {
                                scanCandidates(pr, a, from, to);
                            });
}

}  // namespace quorvex::avx2
