// The pair search on the AVX2 path: eight candidates per group in 256-bit
// vectors, the three axes' results combined before one mask is taken, and
// the partners of a group packed by a permute from the lane table; where
// partners are few, eight positions in the lanes instead, each candidate
// broadcast against them. Where every coordinate of the push fits 16 bits,
// the bounds come in 16-bit pairs, and each axis is one 16-bit compare (see
// packedBounds).

#include <immintrin.h>

#include "paths/kernels.h"
#include "paths/generic/sap_scan.h"
#include "paths/generic/lane_table_build.h"

namespace quorvex::avx2 {
namespace {

constexpr LaneIndexTable<8> kLanes = compiledLaneTable<8>();

// A probe's bounds in 16-bit pairs from a candidate's: the high bound, then
// the low one inverted. Against a candidate's pair (low, inverted high), a
// 16-bit greater-than in both halves is the strict overlap on that axis:
// hi(p) > lo[q], and ~lo(p) > ~hi[q], which is hi[q] > lo(p).
QUORVEX_INLINE int32_t probePair(int32_t candidate) {
    const auto c = static_cast<uint32_t>(candidate);
    return static_cast<int32_t>(~((c >> 16) | (c << 16)));
}

// The probe's bounds stay scalar and are broadcast where a test needs them:
// as they are, or in 16-bit pairs where the copy wrote those. Each probe of a
// batch starts a line, 128 bytes after the one before: at the 88 bytes of
// its fields, some probes lay across two lines and finding probe k took
// three instructions instead of one shift. On one thread of a Zen 3 host the
// push of 1,000,000 flat boxes then measured 1.04 to 1.05 times as fast, of
// 10,000 and 100,000 flat boxes 1.01 to 1.04, of 10,000 and 100,000 hotspot
// boxes 1.01 to 1.06, and of uniform boxes the same; 96 bytes apart changed
// nothing.
struct alignas(128) BoxProbe : ProbeBase {
    int32_t pairX, pairY, pairZ;

    BoxProbe() = default;
    QUORVEX_INLINE BoxProbe(const SapArgs& a, int32_t p, int32_t* buffer)
        : ProbeBase(a, p, buffer, a.packX != nullptr),
          pairX(a.packX != nullptr ? probePair(a.packX[p]) : 0),
          pairY(a.packX != nullptr ? probePair(a.packY[p]) : 0),
          pairZ(a.packX != nullptr ? probePair(a.packZ[p]) : 0) {}
};

QUORVEX_INLINE __m256i all8(int32_t v) { return _mm256_set1_epi32(v); }

QUORVEX_INLINE __m256i load8(const int32_t* p, int32_t g) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p + g));
}

QUORVEX_INLINE __m256i loadu8(const int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

QUORVEX_INLINE void storeu8(int32_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// Eight candidates: their bounds and their caller indices.
struct CandidateGroup {
    __m256i minX, maxX, minY, maxY, minZ, maxZ, partners;
};

// The same with the bounds in 16-bit pairs, one vector per axis.
struct PackedGroup {
    __m256i pairX, pairY, pairZ, partners;
};

// The lanes where all three axes overlap, from their 16-bit compares: both
// halves of a lane set on every axis.
QUORVEX_INLINE uint32_t pairedMask(__m256i x, __m256i y, __m256i z) {
    const __m256i all = _mm256_and_si256(_mm256_and_si256(x, y), z);
    return static_cast<uint32_t>(_mm256_movemask_ps(
        _mm256_castsi256_ps(_mm256_cmpeq_epi32(all, _mm256_set1_epi32(-1)))));
}

// Strict overlap on one axis: lo[q] < hi(p) and lo(p) < hi[q].
QUORVEX_INLINE __m256i axisOverlap(__m256i lo, __m256i hi, __m256i probeLo, __m256i probeHi) {
    return _mm256_and_si256(_mm256_cmpgt_epi32(probeHi, lo), _mm256_cmpgt_epi32(hi, probeLo));
}

QUORVEX_INLINE uint32_t laneMask(__m256i lanes) {
    return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(lanes)));
}

struct Steps {
    static constexpr int32_t kWidth = 8;
    static constexpr int32_t kBatch = 8;
    // Up to sixteen positions where they lie close together: on one thread
    // of a Zen 3 host the push of 100,000 hotspot boxes took 0.91 to 0.94
    // times as long as with eight, of 10,000 boxes 0.94 to 0.99; the flat
    // and uniform scenes took the same time. (Sixteen wherever they are made
    // the flat scene's push 1.07 to 1.11 times as long; batches cut below
    // eight to the positions close together, 1.09 to 1.28 times.)
    static constexpr int32_t kWideBatch = 16;
    static constexpr bool kNarrowTest = false;
    // Where the copy wrote the bounds in 16-bit pairs, every test takes
    // them: a test of eight lanes is three compares, two ANDs and one of
    // equality instead of six compares and five ANDs, and a group loads four
    // vectors instead of seven. On one thread of a Zen 3 host, against the
    // bounds in full, the push took 0.82 to 0.88 times as long on the
    // uniform scene at 100,000 and 1,000,000 boxes, 0.83 to 0.93 on the
    // hotspot scene at 10,000 to 1,000,000, and 0.94 to 0.98 on the flat one.
    static constexpr bool kPackedTest = true;
    // Eight consecutive positions in the lanes where both runs are sorted
    // and the pairs go packed: see scanLanes.
    static constexpr int32_t kProbeLanes = 8;
    // A batch that loads fewer candidates keeps the groups: on the flat
    // scene (about three per box) even choosing the lanes cost more than
    // they can save.
    static constexpr int32_t kLanesFrom = 64;
    // Candidates per look at whether the scan in lanes is past the probes:
    // a look at each made the push of 100,000 uniform boxes on one thread
    // 1.07 times as long, one every four 1.04.
    static constexpr int32_t kPastCheckEvery = 8;
    // Candidates tested before their hits are handed out. Against 64, on
    // one thread of a Zen 3 host, the push of 100,000 and 1,000,000 uniform
    // boxes measured 1.02 to 1.03 times as fast, of 10,000 1.00 to 1.01; of
    // 30,000 and 100,000 hotspot boxes 0.95 to 1.01, of 1,000,000 1.02 to
    // 1.03. (128: uniform 100,000 1.01; 32: 0.92.)
    static constexpr int32_t kLaneChunk = 256;
    static constexpr bool kSpareLanesMiss = true;  // see laneProbes
    // A batch in lanes stays in them to its end, however thick a chunk's
    // hits: on the hotspot scene, whose batches near the crowds find many
    // partners among their nearest candidates and few beyond, leaving at
    // the first chunk made the push of 1,000,000 boxes 1.12 times as long.
    static constexpr bool kLanesLeaveThickChunk = false;
    using Probe = BoxProbe;
    using Group = CandidateGroup;

    static QUORVEX_INLINE Group load(const SapArgs& a, int32_t g) {
        return {load8(a.minX, g), load8(a.maxX, g), load8(a.minY, g), load8(a.maxY, g),
                load8(a.minZ, g), load8(a.maxZ, g), load8(a.sortedToBox, g)};
    }

    static QUORVEX_INLINE PackedGroup loadPacked(const SapArgs& a, int32_t g) {
        return {load8(a.packX, g), load8(a.packY, g), load8(a.packZ, g), load8(a.sortedToBox, g)};
    }

    static QUORVEX_INLINE uint32_t hits(const PackedGroup& c, const BoxProbe& pr, uint32_t valid) {
        return pairedMask(_mm256_cmpgt_epi16(all8(pr.pairX), c.pairX),
                          _mm256_cmpgt_epi16(all8(pr.pairY), c.pairY),
                          _mm256_cmpgt_epi16(all8(pr.pairZ), c.pairZ)) &
               valid;
    }

    // The lanes of `valid` that overlap the probe.
    static QUORVEX_INLINE uint32_t hits(const Group& c, const BoxProbe& pr, uint32_t valid) {
        const __m256i x = axisOverlap(c.minX, c.maxX, all8(pr.minX), all8(pr.maxX));
        const __m256i y = axisOverlap(c.minY, c.maxY, all8(pr.minY), all8(pr.maxY));
        const __m256i z = axisOverlap(c.minZ, c.maxZ, all8(pr.minZ), all8(pr.maxZ));
        return laneMask(_mm256_and_si256(_mm256_and_si256(x, y), z)) & valid;
    }

    // Appends the partners of `lanes` to the probe's buffer: the lane
    // table's entry, widened to 32-bit indices, gathers them to the front.
    template <class AnyGroup>
    static QUORVEX_INLINE void pack(BoxProbe& pr, const AnyGroup& c, uint32_t lanes) {
        const __m256i order = _mm256_cvtepu8_epi32(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kLanes.lanes[lanes])));
        storeu8(pr.found + pr.held, _mm256_permutevar8x32_epi32(c.partners, order));
        pr.held += _mm_popcnt_u32(lanes);
    }

    // Writes the buffered partners into the slot block, whole vectors and
    // then one by one.
    static QUORVEX_INLINE void flush(BoxProbe& pr, const SapArgs& a) {
        const int64_t at = pr.nextSlot();
        const __m256i own = all8(a.sortedToBox[pr.pos]);
        int32_t i = 0;
        for (; i + 8 <= pr.held; i += 8) {
            storeu8(a.pairSecond + at + i, loadu8(pr.found + i));
            storeu8(a.pairFirst + at + i, own);
        }
        writeHeld(pr, a, i);
    }

    // Sixteen entries, or eight for up to eight partners held: `own` into
    // `first`, the start of the buffer into `second`. (Eight where they do:
    // on the flat scene, one or two partners per position, the push of
    // 100,000 boxes on one thread took 0.98 times as long.)
    static QUORVEX_INLINE void writeShort(int32_t* first, int32_t* second, int32_t own,
                                          const int32_t* found, int32_t held) {
        const __m256i pair = all8(own);
        storeu8(second, loadu8(found));
        storeu8(first, pair);
        if (held <= 8) return;
        storeu8(second + 8, loadu8(found + 8));
        storeu8(first + 8, pair);
    }

    // Probes in the lanes: the bounds of up to eight consecutive positions.
    struct LaneProbes {
        __m256i maxX, minX, maxY, minY, maxZ, minZ;
    };

    // The lanes of `valid` whose probe overlaps candidate q: lo[q] < hi(p)
    // and lo(p) < hi[q] on every axis, the candidate's bounds broadcast.
    static QUORVEX_INLINE uint32_t laneHits(const LaneProbes& pr, const SapArgs& a, int32_t q,
                                            uint32_t valid) {
        const __m256i x = axisOverlap(all8(a.minX[q]), all8(a.maxX[q]), pr.minX, pr.maxX);
        const __m256i y = axisOverlap(all8(a.minY[q]), all8(a.maxY[q]), pr.minY, pr.maxY);
        const __m256i z = axisOverlap(all8(a.minZ[q]), all8(a.maxZ[q]), pr.minZ, pr.maxZ);
        return laneMask(_mm256_and_si256(_mm256_and_si256(x, y), z)) & valid;
    }

    // Probes in the lanes with their bounds in 16-bit pairs.
    struct PackedLaneProbes {
        __m256i pairX, pairY, pairZ;
    };

    static QUORVEX_INLINE uint32_t laneHits(const PackedLaneProbes& pr, const SapArgs& a,
                                            int32_t q, uint32_t valid) {
        return pairedMask(_mm256_cmpgt_epi16(pr.pairX, all8(a.packX[q])),
                          _mm256_cmpgt_epi16(pr.pairY, all8(a.packY[q])),
                          _mm256_cmpgt_epi16(pr.pairZ, all8(a.packZ[q]))) &
               valid;
    }

    // The probes of `count` consecutive positions from p in 16-bit pairs; a
    // lane past them has -2^15 as its high X bound, which no candidate's
    // low one is below.
    static QUORVEX_INLINE PackedLaneProbes packedLaneProbes(const SapArgs& a, int32_t p,
                                                            int32_t count) {
        const __m256i in = _mm256_cmpgt_epi32(all8(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        auto axis = [&](const int32_t* pairs) {
            const __m256i c = _mm256_maskload_epi32(pairs + p, in);
            return _mm256_xor_si256(_mm256_or_si256(_mm256_srli_epi32(c, 16), _mm256_slli_epi32(c, 16)),
                                    all8(-1));
        };
        return {_mm256_blendv_epi8(all8(static_cast<int32_t>(0x80008000u)), axis(a.packX), in),
                axis(a.packY), axis(a.packZ)};
    }

    // A candidate's hits: one bit per lane.
    using LaneHits = uint8_t;

    // The probes of `count` consecutive positions from p; a lane past them
    // has the least maxX, which no candidate's minX is below.
    static QUORVEX_INLINE LaneProbes laneProbes(const SapArgs& a, int32_t p, int32_t count) {
        const __m256i in = _mm256_cmpgt_epi32(all8(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const __m256i maxX = _mm256_maskload_epi32(a.maxX + p, in);
        return {_mm256_blendv_epi8(all8(INT32_MIN), maxX, in), _mm256_maskload_epi32(a.minX + p, in),
                _mm256_maskload_epi32(a.maxY + p, in), _mm256_maskload_epi32(a.minY + p, in),
                _mm256_maskload_epi32(a.maxZ + p, in), _mm256_maskload_epi32(a.minZ + p, in)};
    }

    // Gives candidate q0 + i to the probes of hits[i], for i < n, in
    // candidate order; a probe keeps the first partners up to the cap.
    // Returns the number of hits.
    static QUORVEX_INLINE int32_t handOut(BoxProbe* probes, const SapArgs& a, const uint8_t* hits,
                                          int32_t q0, int32_t n) {
        int32_t handed = 0;
        for (int32_t i = 0; i < n; i += 32) {
            const __m256i h = _mm256_load_si256(reinterpret_cast<const __m256i*>(hits + i));
            uint32_t any = ~static_cast<uint32_t>(
                _mm256_movemask_epi8(_mm256_cmpeq_epi8(h, _mm256_setzero_si256())));
            if (n - i < 32) any &= (1u << (n - i)) - 1;
            for (; any != 0; any &= any - 1) {
                const int32_t j = i + __builtin_ctz(any);
                handed += giveToLanes(probes, a, hits[j], a.sortedToBox[q0 + j]);
            }
        }
        return handed;
    }

    // The literal group g .. g + 7 of a run that is not sorted; false ends
    // the scan.
    static QUORVEX_INLINE bool literalGroup(BoxProbe& pr, const SapArgs& a, int32_t g) {
        const Group c = load(a, g);
        if (laneMask(_mm256_cmpgt_epi32(c.minX, all8(pr.maxX))) == 0xFF) return false;  // all eight past
        const uint32_t live = hits(c, pr, 0xFF);
        if (live == 0) return true;
        return recordGroup<Steps>(pr, a, c, live);
    }
};

}  // namespace

const LaneIndexTable<8>& laneTable() { return kLanes; }

int32_t sapBlocks(const SapArgs& args, int32_t firstBlock, int32_t lastBlock) {
    return sapBlocksWith<Steps>(args, firstBlock, lastBlock);
}

}  // namespace quorvex::avx2
