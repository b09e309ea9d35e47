// The pair search on the AVX-512 path: sixteen candidates per group. The
// overlap test stays in vectors and makes one mask per group: a compare into
// a mask register issues about once per cycle where vector operations issue
// four times (measured on Zen 4). The partners of a group are packed by a
// compress, without a lane table. Where partners are few, sixteen
// consecutive positions go in the lanes instead and each candidate is
// broadcast against them (scanLanes).

#include <immintrin.h>

#include "paths/kernels.h"
#include "paths/generic/sap_scan.h"

namespace quorvex::avx512 {
namespace {

// The probe's bounds stay scalar: each test broadcasts them from memory as
// part of its operation. The minima plus one serve the test of runs whose
// coordinates lie within +-2^30, where they cannot overflow.
struct BoxProbe : ProbeBase {
    int32_t minX1, minY1, minZ1;

    BoxProbe() = default;
    QUORVEX_INLINE BoxProbe(const SapArgs& a, int32_t p, int32_t* buffer)
        : ProbeBase(a, p, buffer), minX1(plusOne(minX)), minY1(plusOne(minY)), minZ1(plusOne(minZ)) {}

    static int32_t plusOne(int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) + 1u); }
};

QUORVEX_INLINE __m512i all16(int32_t v) { return _mm512_set1_epi32(v); }

QUORVEX_INLINE __m512i load16(const int32_t* p, int32_t g) { return _mm512_load_si512(p + g); }

// Sixteen candidates: their bounds and their caller indices.
struct CandidateGroup {
    __m512i minX, maxX, minY, maxY, minZ, maxZ, partners;
};

// The sign bit of each lane is set where a < b (signed): the sign of a - b,
// corrected where the subtraction overflows (a and b of opposite signs and
// the difference of b's sign): d ^ ((a ^ b) & (d ^ a)).
QUORVEX_INLINE __m512i lessThan(__m512i a, __m512i b) {
    const __m512i d = _mm512_sub_epi32(a, b);
    return _mm512_ternarylogic_epi32(d, _mm512_xor_si512(a, b), a, 0xB8);
}

// The sign bits set in all three.
QUORVEX_INLINE __m512i all3(__m512i a, __m512i b, __m512i c) {
    return _mm512_ternarylogic_epi32(a, b, c, 0x80);
}

// The lanes of `valid` whose sign bits are set in both.
QUORVEX_INLINE uint32_t signMask(uint32_t valid, __m512i a, __m512i b) {
    return _mm512_mask_test_epi32_mask(static_cast<__mmask16>(valid), _mm512_and_si512(a, b),
                                       _mm512_set1_epi32(INT32_MIN));
}

struct Steps {
    static constexpr int32_t kWidth = 16;
    static constexpr int32_t kBatch = 8;
    static constexpr int32_t kWideBatch = kBatch;
    static constexpr bool kNarrowTest = true;
    static constexpr bool kPackedTest = false;  // no test of 16-bit pairs
    // Sixteen consecutive positions in the lanes where both runs are sorted
    // and narrow and the pairs go packed: see scanLanes.
    static constexpr int32_t kProbeLanes = 16;
    static constexpr int32_t kLanesFrom = 0;             // any batch may turn to the lanes
    static constexpr int32_t kPastCheckEvery = 1;        // a look at each candidate
    static constexpr int32_t kLaneChunk = 64;            // candidates per hand-out
    static constexpr bool kSpareLanesMiss = false;       // lanes past the batch are masked
    static constexpr bool kLanesLeaveThickChunk = true;  // groups scan the rest
    using Probe = BoxProbe;
    using Group = CandidateGroup;

    static QUORVEX_INLINE Group load(const SapArgs& a, int32_t g) {
        return {load16(a.minX, g), load16(a.maxX, g), load16(a.minY, g), load16(a.maxY, g),
                load16(a.minZ, g), load16(a.maxZ, g), load16(a.sortedToBox, g)};
    }

    // The lanes of `valid` that overlap the probe: lo[q] < hi(p) and
    // lo(p) < hi[q] on every axis, all strict and signed.
    static QUORVEX_INLINE uint32_t hits(const Group& c, const BoxProbe& pr, uint32_t valid) {
        const __m512i u = all3(lessThan(c.minX, all16(pr.maxX)), lessThan(all16(pr.minX), c.maxX),
                               lessThan(c.minY, all16(pr.maxY)));
        const __m512i v = all3(lessThan(all16(pr.minY), c.maxY), lessThan(c.minZ, all16(pr.maxZ)),
                               lessThan(all16(pr.minZ), c.maxZ));
        return signMask(valid, u, v);
    }

    // The same test where no difference overflows: lo[q] < hi(p) is the
    // sign of lo[q] - hi(p), and lo(p) < hi[q] the sign's absence in
    // hi[q] - (lo(p) + 1). Every operand is a candidate less a broadcast.
    static QUORVEX_INLINE uint32_t narrowHits(const Group& c, const BoxProbe& pr,
                                              uint32_t valid) {
        const __m512i u = _mm512_ternarylogic_epi32(_mm512_sub_epi32(c.minX, all16(pr.maxX)),
                                                    _mm512_sub_epi32(c.maxX, all16(pr.minX1)),
                                                    _mm512_sub_epi32(c.minY, all16(pr.maxY)),
                                                    0x20);  // a & ~b & c
        const __m512i v = _mm512_ternarylogic_epi32(_mm512_sub_epi32(c.maxY, all16(pr.minY1)),
                                                    _mm512_sub_epi32(c.minZ, all16(pr.maxZ)),
                                                    _mm512_sub_epi32(c.maxZ, all16(pr.minZ1)),
                                                    0x04);  // ~a & b & ~c
        return signMask(valid, u, v);
    }

    // Appends the partners of `lanes` to the probe's buffer.
    static QUORVEX_INLINE void pack(BoxProbe& pr, const Group& c, uint32_t lanes) {
        _mm512_storeu_si512(pr.found + pr.held,
                            _mm512_maskz_compress_epi32(static_cast<__mmask16>(lanes), c.partners));
        pr.held += _mm_popcnt_u32(lanes);
    }

    // Writes the buffered partners into the slot block, whole vectors and
    // then one by one: a masked store into lines not in the cache stalls.
    static QUORVEX_INLINE void flush(BoxProbe& pr, const SapArgs& a) {
        const int64_t at = pr.nextSlot();
        const __m512i own = all16(a.sortedToBox[pr.pos]);
        int32_t i = 0;
        for (; i + 16 <= pr.held; i += 16) {
            _mm512_storeu_si512(a.pairSecond + at + i, _mm512_loadu_si512(pr.found + i));
            _mm512_storeu_si512(a.pairFirst + at + i, own);
        }
        writeHeld(pr, a, i);
    }

    // Sixteen entries: `own` into `first`, the start of the buffer into `second`.
    static QUORVEX_INLINE void writeShort(int32_t* first, int32_t* second, int32_t own,
                                          const int32_t* found, int32_t /*held*/) {
        _mm512_storeu_si512(second, _mm512_load_si512(found));
        _mm512_storeu_si512(first, all16(own));
    }

    // Probes in the lanes: the bounds of up to sixteen consecutive
    // positions, the maxima less one (no difference overflows in a narrow
    // run).
    struct LaneProbes {
        __m512i maxX1, minX, maxY1, minY, maxZ1, minZ;
    };

    // The lanes of `valid` whose probe overlaps candidate q: hi(p) - 1 -
    // lo[q] has no sign and lo(p) - hi[q] has one, on every axis. Each
    // operand is a probe vector less a candidate's bound broadcast.
    static QUORVEX_INLINE uint32_t laneHits(const LaneProbes& pr, const SapArgs& a, int32_t q,
                                            uint32_t valid) {
        const __m512i ax = _mm512_sub_epi32(pr.maxX1, all16(a.minX[q]));
        const __m512i bx = _mm512_sub_epi32(pr.minX, all16(a.maxX[q]));
        const __m512i ay = _mm512_sub_epi32(pr.maxY1, all16(a.minY[q]));
        const __m512i by = _mm512_sub_epi32(pr.minY, all16(a.maxY[q]));
        const __m512i az = _mm512_sub_epi32(pr.maxZ1, all16(a.minZ[q]));
        const __m512i bz = _mm512_sub_epi32(pr.minZ, all16(a.maxZ[q]));
        const __m512i u = _mm512_ternarylogic_epi32(ax, bx, ay, 0x04);  // ~a & b & ~c
        const __m512i v = _mm512_ternarylogic_epi32(by, az, u, 0x20);   // a & ~b & c
        return _mm512_mask_cmplt_epi32_mask(static_cast<__mmask16>(valid), _mm512_and_si512(v, bz),
                                            _mm512_setzero_si512());
    }

    // A candidate's hits: one bit per lane.
    using LaneHits = uint16_t;

    // The probes of `count` consecutive positions from p.
    static QUORVEX_INLINE LaneProbes laneProbes(const SapArgs& a, int32_t p, int32_t count) {
        const auto in = static_cast<__mmask16>(count >= 16 ? 0xFFFFu : (1u << count) - 1);
        const __m512i one = all16(1);
        return {_mm512_sub_epi32(_mm512_maskz_loadu_epi32(in, a.maxX + p), one),
                _mm512_maskz_loadu_epi32(in, a.minX + p),
                _mm512_sub_epi32(_mm512_maskz_loadu_epi32(in, a.maxY + p), one),
                _mm512_maskz_loadu_epi32(in, a.minY + p),
                _mm512_sub_epi32(_mm512_maskz_loadu_epi32(in, a.maxZ + p), one),
                _mm512_maskz_loadu_epi32(in, a.minZ + p)};
    }

    // Gives candidate q0 + i to the probes of hits[i], for i < n, in
    // candidate order; a probe keeps the first partners up to the cap.
    // Returns the number of hits.
    static QUORVEX_INLINE int32_t handOut(BoxProbe* probes, const SapArgs& a, const uint16_t* hits,
                                          int32_t q0, int32_t n) {
        int32_t handed = 0;
        for (int32_t i = 0; i < n; i += 32) {
            const __mmask32 in = n - i >= 32 ? ~__mmask32{0} : (__mmask32{1} << (n - i)) - 1;
            const __m512i h = _mm512_maskz_loadu_epi16(in, hits + i);
            for (uint32_t any = _mm512_test_epi16_mask(h, h); any != 0; any &= any - 1) {
                const int32_t j = i + __builtin_ctz(any);
                handed += giveToLanes(probes, a, hits[j], a.sortedToBox[q0 + j]);
            }
        }
        return handed;
    }

    // The literal group g .. g + 15 of a run that is not sorted; false ends
    // the scan.
    static QUORVEX_INLINE bool literalGroup(BoxProbe& pr, const SapArgs& a, int32_t g) {
        const Group c = load(a, g);
        if (_mm512_cmpgt_epi32_mask(c.minX, all16(pr.maxX)) == 0xFFFF) return false;  // all past
        const uint32_t live = hits(c, pr, 0xFFFF);
        if (live == 0) return true;
        return recordGroup<Steps>(pr, a, c, live);
    }
};

}  // namespace

int32_t sapBlocks(const SapArgs& args, int32_t firstBlock, int32_t lastBlock) {
    return sapBlocksWith<Steps>(args, firstBlock, lastBlock);
}

}  // namespace quorvex::avx512
