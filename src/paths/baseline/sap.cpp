// The pair search on the baseline path: four candidates per group in 128-bit
// vectors, the partners of a group packed by a byte shuffle.

#include <nmmintrin.h>
#include <smmintrin.h>

#include "paths/kernels.h"
#include "paths/generic/sap_scan.h"
#include "paths/generic/lane_table_build.h"

namespace quorvex::baseline {
namespace {

constexpr LaneIndexTable<4> kLanes = compiledLaneTable<4>();

// For every 4-bit mask, the byte shuffle that moves its lanes to the front
// in ascending order: lane table entries scaled to the four bytes of a lane.
struct alignas(16) LaneShuffles {
    uint8_t bytes[16][16];
};

constexpr LaneShuffles laneShuffles() {
    LaneShuffles s{};
    for (int mask = 0; mask < 16; ++mask)
        for (int k = 0; k < 4; ++k)
            for (int b = 0; b < 4; ++b)
                s.bytes[mask][4 * k + b] = static_cast<uint8_t>(4 * kLanes.lanes[mask][k] + b);
    return s;
}

constexpr LaneShuffles kShuffles = laneShuffles();

struct BoxProbe : ProbeBase {
    __m128i bMinX, bMinY, bMinZ, bMaxX, bMaxY, bMaxZ;

    BoxProbe() = default;
    QUORVEX_INLINE BoxProbe(const SapArgs& a, int32_t p, int32_t* buffer)
        : ProbeBase(a, p, buffer),
          bMinX(_mm_set1_epi32(minX)), bMinY(_mm_set1_epi32(minY)), bMinZ(_mm_set1_epi32(minZ)),
          bMaxX(_mm_set1_epi32(maxX)), bMaxY(_mm_set1_epi32(maxY)), bMaxZ(_mm_set1_epi32(maxZ)) {}
};

QUORVEX_INLINE __m128i load4(const int32_t* p, int32_t g) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p + g));
}

// Four candidates: their bounds and their caller indices.
struct CandidateGroup {
    __m128i minX, maxX, minY, maxY, minZ, maxZ, partners;
};

// Strict overlap on one axis: lo[q] < hi(p) and lo(p) < hi[q].
QUORVEX_INLINE __m128i axisOverlap(__m128i lo, __m128i hi, __m128i probeLo, __m128i probeHi) {
    return _mm_and_si128(_mm_cmpgt_epi32(probeHi, lo), _mm_cmpgt_epi32(hi, probeLo));
}

QUORVEX_INLINE uint32_t laneMask(__m128i lanes) {
    return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(lanes)));
}

struct Steps {
    static constexpr int32_t kWidth = 4;
    static constexpr int32_t kBatch = 1;
    static constexpr int32_t kWideBatch = kBatch;
    static constexpr bool kNarrowTest = false;
    static constexpr bool kPackedTest = false;  // no test of 16-bit pairs
    static constexpr int32_t kProbeLanes = 0;  // no batch of probes in lanes
    using Probe = BoxProbe;
    using Group = CandidateGroup;

    static QUORVEX_INLINE Group load(const SapArgs& a, int32_t g) {
        return {load4(a.minX, g), load4(a.maxX, g), load4(a.minY, g), load4(a.maxY, g),
                load4(a.minZ, g), load4(a.maxZ, g), load4(a.sortedToBox, g)};
    }

    // The lanes of `valid` that overlap the probe.
    static QUORVEX_INLINE uint32_t hits(const Group& c, const BoxProbe& pr, uint32_t valid) {
        const __m128i x = axisOverlap(c.minX, c.maxX, pr.bMinX, pr.bMaxX);
        const __m128i y = axisOverlap(c.minY, c.maxY, pr.bMinY, pr.bMaxY);
        const __m128i z = axisOverlap(c.minZ, c.maxZ, pr.bMinZ, pr.bMaxZ);
        return laneMask(_mm_and_si128(_mm_and_si128(x, y), z)) & valid;
    }

    // Appends the partners of `lanes` to the probe's buffer.
    static QUORVEX_INLINE void pack(BoxProbe& pr, const Group& c, uint32_t lanes) {
        const __m128i order = _mm_load_si128(reinterpret_cast<const __m128i*>(kShuffles.bytes[lanes]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pr.found + pr.held), _mm_shuffle_epi8(c.partners, order));
        pr.held += _mm_popcnt_u32(lanes);
    }

    // Writes the buffered partners into the slot block.
    static QUORVEX_INLINE void flush(BoxProbe& pr, const SapArgs& a) { writeHeld(pr, a, 0); }

    // Sixteen entries: `own` into `first`, the start of the buffer into `second`.
    static QUORVEX_INLINE void writeShort(int32_t* first, int32_t* second, int32_t own,
                                          const int32_t* found, int32_t /*held*/) {
        const __m128i pair = _mm_set1_epi32(own);
        for (int32_t i = 0; i < 16; i += 4) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(second + i),
                             _mm_load_si128(reinterpret_cast<const __m128i*>(found + i)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(first + i), pair);
        }
    }

    // The literal group g .. g + 3 of a run that is not sorted; false ends
    // the scan.
    static QUORVEX_INLINE bool literalGroup(BoxProbe& pr, const SapArgs& a, int32_t g) {
        const Group c = load(a, g);
        if (laneMask(_mm_cmpgt_epi32(c.minX, pr.bMaxX)) == 0xF) return false;  // all four past
        const uint32_t live = hits(c, pr, 0xF);
        if (live == 0) return true;
        return recordGroup<Steps>(pr, a, c, live);
    }
};

}  // namespace

const LaneIndexTable<4>& laneTable() { return kLanes; }

int32_t sapBlocks(const SapArgs& args, int32_t firstBlock, int32_t lastBlock) {
    return sapBlocksWith<Steps>(args, firstBlock, lastBlock);
}

}  // namespace quorvex::baseline
