// The copy of the bounds into sorted order on the AVX2 path: eight
// positions at a time where they lie in one grid run, their bounds fetched
// by gathers and their run measured in vectors; the groups that reach
// another run, and the end of a piece, one position at a time.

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

    QUORVEX_INLINE void add(__m256i minX, __m256i maxX, __m256i minY, __m256i maxY, __m256i minZ,
                            __m256i maxZ) {
        const __m256i minLow = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(minX));
        const __m256i minHigh = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(minX, 1));
        const __m256i maxLow = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(maxX));
        const __m256i maxHigh = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(maxX, 1));
        reachLow = max64(reachLow, _mm256_sub_epi64(maxLow, minLow));
        reachHigh = max64(reachHigh, _mm256_sub_epi64(maxHigh, minHigh));
        lowest = _mm256_min_epi32(lowest, minX);

        const __m256i bias = all8(1 << 30);
        const __m256i mins = _mm256_or_si256(
            _mm256_add_epi32(minX, bias),
            _mm256_or_si256(_mm256_add_epi32(minY, bias), _mm256_add_epi32(minZ, bias)));
        const __m256i maxs = _mm256_or_si256(
            _mm256_add_epi32(maxX, bias),
            _mm256_or_si256(_mm256_add_epi32(maxY, bias), _mm256_add_epi32(maxZ, bias)));
        spread = _mm256_or_si256(spread, _mm256_or_si256(mins, maxs));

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
        empty = false;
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
        part.join(
            partOfLanes(part.run, reaches, lows, spreads, _mm256_cvtsi256_si32(highest), sorted));
        *this = GroupShape{};
    }
};

// Field `offset` (in bytes) of the fixed-point boxes whose indices times
// three are `thrice`: box b lies 24 bytes, three times 8, after box 0.
template <int kOffset>
QUORVEX_INLINE __m256i field(const FixedBox* boxes, __m256i thrice) {
    const auto* base = reinterpret_cast<const int*>(reinterpret_cast<const char*>(boxes) + kOffset);
    return _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), base, thrice, all8(-1), 8);
}

// Copies positions [p, p + 8) of one run, `run`.
template <Stores kStores>
QUORVEX_INLINE void copyLanes(const CopyArgs& a, int32_t p, int32_t run, GroupShape& shape) {
    // The box indices: the first int32 of each 16-byte record.
    const auto* records = reinterpret_cast<const int*>(a.sortRecords + p);
    const __m256i index =
        _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), records,
                                    _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28), all8(-1), 4);
    // At most kMaxBoxes - 1 times three: no overflow.
    const __m256i thrice = _mm256_add_epi32(index, _mm256_add_epi32(index, index));
    const __m256i minX = field<0>(a.fixedBoxes, thrice);
    const __m256i minY = field<4>(a.fixedBoxes, thrice);
    const __m256i minZ = field<8>(a.fixedBoxes, thrice);
    const __m256i maxX = field<12>(a.fixedBoxes, thrice);
    const __m256i maxY = field<16>(a.fixedBoxes, thrice);
    const __m256i maxZ = field<20>(a.fixedBoxes, thrice);
    auto store = [p](int32_t* to, __m256i v) { put<kStores>(to + p, v); };
    store(a.runOf, all8(run));
    store(a.sortedToBox, index);
    store(a.minX, minX);
    store(a.minY, minY);
    store(a.minZ, minZ);
    store(a.maxX, maxX);
    store(a.maxY, maxY);
    store(a.maxZ, maxZ);
    shape.add(minX, maxX, minY, maxY, minZ, maxZ);
}

// The steps of the shared loop.
template <Stores kStores>
struct CopySteps {
    static constexpr int32_t kGroup = avx2::kGroup;
    using Shape = GroupShape;
    static QUORVEX_INLINE void copyGroup(const CopyArgs& a, int32_t p, int32_t run, Shape& shape) {
        copyLanes<kStores>(a, p, run, shape);
    }
};

}  // namespace

int32_t countRunStarts(const SortRecord* records, int32_t begin, int32_t end) {
    return countRunStartsOneByOne(records, begin, end);
}

void copyBounds(const CopyArgs& a, int32_t begin, int32_t end, int32_t run, RunPart* ends) {
    copyBoundsWide<CopySteps>(a, begin, end, run, ends);
}

}  // namespace quorvex::avx2
