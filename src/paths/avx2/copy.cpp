// The copy of the bounds into sorted order on the AVX2 path: eight
// positions at a time where they lie in one grid run, their bounds loaded
// box by box (in full or in 16-bit pairs, as the preparation wrote them)
// and transposed, written in full or in 16-bit pairs, and their
// run measured in vectors; the groups that reach another run, and the end of
// a piece, one position at a time.

#include <immintrin.h>

#include "paths/avx2/stores.h"
#include "paths/generic/copy_bounds.h"
#include "paths/kernels.h"

namespace quorvex::avx2 {
namespace {

constexpr int32_t kGroup = 8;

QUORVEX_INLINE __m256i all8(int32_t v) { return _mm256_set1_epi32(v); }

// The lanes of v moved up by the lanes `from` gives, the lowest `kLow`
// (a blend mask) INT32_MIN.
template <int kLow>
QUORVEX_INLINE __m256i laneUp(__m256i v, __m256i from) {
    return _mm256_blend_epi32(_mm256_permutevar8x32_epi32(v, from), all8(INT32_MIN), kLow);
}

QUORVEX_INLINE __m256i up1(__m256i v) {
    return laneUp<0x01>(v, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6));
}
QUORVEX_INLINE __m256i up2(__m256i v) {
    return laneUp<0x03>(v, _mm256_setr_epi32(0, 0, 0, 1, 2, 3, 4, 5));
}
QUORVEX_INLINE __m256i up4(__m256i v) {
    return laneUp<0x0F>(v, _mm256_setr_epi32(0, 0, 0, 0, 0, 1, 2, 3));
}

// The larger of two vectors of four int64.
QUORVEX_INLINE __m256i max64(__m256i a, __m256i b) {
    return _mm256_blendv_epi8(a, b, _mm256_cmpgt_epi64(b, a));
}

// The shape of the groups copied since the last join into the cursor's
// part, lane by lane.
struct GroupShape {
    __m256i reachLow = _mm256_set1_epi64x(INT64_MIN);   // of lanes 0 to 3, as int64
    __m256i reachHigh = _mm256_set1_epi64x(INT64_MIN);  // of lanes 4 to 7
    __m256i lowest = all8(INT32_MAX);
    __m256i highest = all8(INT32_MIN);  // every lane: the largest minX so far
    __m256i spread = _mm256_setzero_si256();
    __m256i unsorted =
        _mm256_setzero_si256();  // lanes that found a minX more than one below an earlier one
    bool empty = true;
    // Whether `spread` measures the fit in 16 bits (bias 2^15) instead of
    // the range of +-2^30 (see RunPart).
    bool measures16 = false;
    // Whether the groups measure the order of their minX (see CopyArgs):
    // where not, `lowest`, `highest` and `unsorted` stay as they start.
    // (Left unmeasured in pairs, on one thread of a Zen 3 host the copy of
    // 10,000 and 100,000 flat or uniform boxes took 0.81 to 0.87 times as
    // long.)
    bool measuresOrder = true;

    QUORVEX_INLINE void add(__m256i minX, __m256i maxX, __m256i minY, __m256i maxY, __m256i minZ,
                            __m256i maxZ) {
        const __m256i minLow = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(minX));
        const __m256i minHigh = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(minX, 1));
        const __m256i maxLow = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(maxX));
        const __m256i maxHigh = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(maxX, 1));
        reachLow = max64(reachLow, _mm256_sub_epi64(maxLow, minLow));
        reachHigh = max64(reachHigh, _mm256_sub_epi64(maxHigh, minHigh));

        const __m256i bias = all8(measures16 ? 1 << 15 : 1 << 30);
        const __m256i mins = _mm256_or_si256(
            _mm256_add_epi32(minX, bias),
            _mm256_or_si256(_mm256_add_epi32(minY, bias), _mm256_add_epi32(minZ, bias)));
        const __m256i maxs = _mm256_or_si256(
            _mm256_add_epi32(maxX, bias),
            _mm256_or_si256(_mm256_add_epi32(maxY, bias), _mm256_add_epi32(maxZ, bias)));
        spread = _mm256_or_si256(spread, _mm256_or_si256(mins, maxs));

        empty = false;
        if (!measuresOrder) return;  // see CopyArgs
        lowest = _mm256_min_epi32(lowest, minX);
        // The largest minX up to each lane, and before it.
        __m256i upTo = _mm256_max_epi32(minX, up1(minX));
        upTo = _mm256_max_epi32(upTo, up2(upTo));
        upTo = _mm256_max_epi32(upTo, up4(upTo));
        const __m256i before = _mm256_max_epi32(highest, up1(upTo));
        // minX + 1 < before, without the overflow of either side: before
        // less one wraps only from INT32_MIN, where minX < before fails.
        const __m256i below = _mm256_cmpgt_epi32(before, minX);
        const __m256i oneBelow = _mm256_cmpeq_epi32(minX, _mm256_sub_epi32(before, all8(1)));
        unsorted = _mm256_or_si256(unsorted, _mm256_andnot_si256(oneBelow, below));
        highest = _mm256_max_epi32(highest, _mm256_permutevar8x32_epi32(upTo, all8(kGroup - 1)));
    }

    // Adds the groups to the end of `part` and starts again.
    void joinInto(RunPart& part) {
        if (empty) return;
        alignas(32) int64_t reaches[8];
        alignas(32) int32_t lows[kGroup];
        alignas(32) uint32_t spreads[kGroup];
        _mm256_store_si256(reinterpret_cast<__m256i*>(reaches), reachLow);
        _mm256_store_si256(reinterpret_cast<__m256i*>(reaches + 4), reachHigh);
        _mm256_store_si256(reinterpret_cast<__m256i*>(lows), lowest);
        _mm256_store_si256(reinterpret_cast<__m256i*>(spreads), spread);
        const bool sorted = _mm256_testz_si256(unsorted, unsorted) != 0;
        RunPart groups =
            partOfLanes(part.run, reaches, lows, spreads, _mm256_cvtsi256_si32(highest), sorted);
        if (measures16) groups.measuredIn16();
        part.join(groups);
        *this = GroupShape{};
    }
};

// The box indices of the sorted boxes at p .. p + 7: the first int32 of
// each 8 bytes, four to a load.
QUORVEX_INLINE __m256i boxIndices(const SortedBox* sorted) {
    const auto* s = reinterpret_cast<const float*>(sorted);
    // [i0 i1 i4 i5 | i2 i3 i6 i7], then into order.
    const __m256 mixed = _mm256_shuffle_ps(_mm256_loadu_ps(s), _mm256_loadu_ps(s + 8), 0x88);
    return _mm256_permute4x64_epi64(_mm256_castps_si256(mixed), 0xD8);
}

// The six bounds of the boxes of `index`, each a vector over the eight
// boxes: every box read as its first 16 bytes and its last 8 (no read
// past it), the eight rows then transposed. Against six gathers (and one
// for the indices), the copy stage on a Zen 3 host took 0.89 to 0.95 times
// as long on one thread and 0.90 to 0.95 on 15, at 100,000 and 1,000,000
// boxes.
struct EightBoxes {
    __m256i minX, minY, minZ, maxX, maxY, maxZ;
};

QUORVEX_INLINE EightBoxes loadBoxes(const FixedBox* boxes, __m256i index) {
    alignas(32) int32_t at[kGroup];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), index);
    // Row k: [minX minY minZ maxX | maxY maxZ 0 0] of box at[k]. Unrolled
    // by request: left to the compiler, the rows went through the stack once
    // the copy also wrote 16-bit pairs, and the stage took 1.2 times as long.
    __m256i row[kGroup];
#pragma GCC unroll 8
    for (int k = 0; k < kGroup; ++k) {
        const auto* b = reinterpret_cast<const char*>(boxes + at[k]);
        const __m128i front = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
        const __m128i back = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + 16));
        row[k] = _mm256_inserti128_si256(_mm256_castsi128_si256(front), back, 1);
    }
    // Fields 0 and 1 (4 and 5 in the upper half) of two rows side by side,
    // and fields 2 and 3.
    __m256i pairs01[4], pairs23[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        pairs01[k] = _mm256_unpacklo_epi32(row[2 * k], row[2 * k + 1]);
        pairs23[k] = _mm256_unpackhi_epi32(row[2 * k], row[2 * k + 1]);
    }
    // One field of four rows: rows 0 to 3 (f), rows 4 to 7 (s).
    const __m256i f0 = _mm256_unpacklo_epi64(pairs01[0], pairs01[1]);  // minX | maxY
    const __m256i f1 = _mm256_unpackhi_epi64(pairs01[0], pairs01[1]);  // minY | maxZ
    const __m256i f2 = _mm256_unpacklo_epi64(pairs23[0], pairs23[1]);  // minZ
    const __m256i f3 = _mm256_unpackhi_epi64(pairs23[0], pairs23[1]);  // maxX
    const __m256i s0 = _mm256_unpacklo_epi64(pairs01[2], pairs01[3]);
    const __m256i s1 = _mm256_unpackhi_epi64(pairs01[2], pairs01[3]);
    const __m256i s2 = _mm256_unpacklo_epi64(pairs23[2], pairs23[3]);
    const __m256i s3 = _mm256_unpackhi_epi64(pairs23[2], pairs23[3]);
    return {_mm256_permute2x128_si256(f0, s0, 0x20), _mm256_permute2x128_si256(f1, s1, 0x20),
            _mm256_permute2x128_si256(f2, s2, 0x20), _mm256_permute2x128_si256(f3, s3, 0x20),
            _mm256_permute2x128_si256(f0, s0, 0x31), _mm256_permute2x128_si256(f1, s1, 0x31)};
}

// The same from boxes in 16-bit pairs, each read as 16 bytes (the 4 past
// its end are the next box's, or the padding after the last): rows k and
// k + 4 side by side, transposed, then each bound taken from its half.
QUORVEX_INLINE EightBoxes loadBoxes(const PairedBox* boxes, __m256i index) {
    alignas(32) int32_t at[kGroup];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), index);
    // Row k: [x y z - | x y z -] of boxes at[k] and at[k + 4].
    __m256i row[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        const __m128i front = _mm_loadu_si128(reinterpret_cast<const __m128i*>(boxes + at[k]));
        const __m128i back = _mm_loadu_si128(reinterpret_cast<const __m128i*>(boxes + at[k + 4]));
        row[k] = _mm256_inserti128_si256(_mm256_castsi128_si256(front), back, 1);
    }
    const __m256i xy01 = _mm256_unpacklo_epi32(row[0], row[1]);  // x0 x1 y0 y1
    const __m256i xy23 = _mm256_unpacklo_epi32(row[2], row[3]);  // x2 x3 y2 y3
    const __m256i z01 = _mm256_unpackhi_epi32(row[0], row[1]);   // z0 z1 - -
    const __m256i z23 = _mm256_unpackhi_epi32(row[2], row[3]);   // z2 z3 - -
    const __m256i x = _mm256_unpacklo_epi64(xy01, xy23);
    const __m256i y = _mm256_unpackhi_epi64(xy01, xy23);
    const __m256i z = _mm256_unpacklo_epi64(z01, z23);
    const auto low = [](__m256i v) { return _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16); };
    const auto high = [](__m256i v) {
        return _mm256_xor_si256(_mm256_srai_epi32(v, 16), all8(-1));
    };
    return {low(x), low(y), low(z), high(x), high(y), high(z)};
}

// Copies positions [p, p + 8) of one run from `boxes`.
template <Stores kStores, class Box>
QUORVEX_INLINE void copyLanes(const CopyArgs& a, const Box* boxes, int32_t p, GroupShape& shape) {
    const __m256i index = boxIndices(a.sorted + p);
    const EightBoxes box = loadBoxes(boxes, index);
    auto store = [p](int32_t* to, __m256i v) { put<kStores>(to + p, v); };
    store(a.sortedToBox, index);
    store(a.minX, box.minX);
    if (a.packX != nullptr) {
        // Each axis in 16-bit pairs: the low bound, the high one inverted above it.
        const auto packed = [](__m256i lo, __m256i hi) {
            return _mm256_blend_epi16(lo, _mm256_slli_epi32(_mm256_xor_si256(hi, all8(-1)), 16),
                                      0xAA);
        };
        store(a.packX, packed(box.minX, box.maxX));
        store(a.packY, packed(box.minY, box.maxY));
        store(a.packZ, packed(box.minZ, box.maxZ));
    } else {
        store(a.maxX, box.maxX);
        store(a.minY, box.minY);
        store(a.minZ, box.minZ);
        store(a.maxY, box.maxY);
        store(a.maxZ, box.maxZ);
    }
    shape.measures16 = a.measures16;
    shape.measuresOrder = a.packX == nullptr;
    shape.add(box.minX, box.maxX, box.minY, box.maxY, box.minZ, box.maxZ);
}

// The steps of the shared loop.
template <Stores kStores>
struct CopySteps {
    static constexpr int32_t kGroup = avx2::kGroup;
    using Shape = GroupShape;
    template <class Box>
    static QUORVEX_INLINE void copyGroup(const CopyArgs& a, const Box* boxes, int32_t p,
                                         Shape& shape) {
        copyLanes<kStores>(a, boxes, p, shape);
    }
};

}  // namespace

int32_t countRunStarts(const SortedBox* sorted, int32_t begin, int32_t end) {
    return countRunStartsOneByOne(sorted, begin, end);
}

void copyBounds(const CopyArgs& a, int32_t begin, int32_t end, int32_t run, RunPart* ends) {
    if (a.pairedBoxes != nullptr)
        copyBoundsWide<CopySteps, PairedBox>(a, begin, end, run, ends);
    else
        copyBoundsWide<CopySteps, FixedBox>(a, begin, end, run, ends);
}

}  // namespace quorvex::avx2
