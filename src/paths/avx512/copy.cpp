// The copy of the bounds into sorted order on the AVX-512 path: sixteen
// positions at a time where they lie in one grid run, their bounds fetched
// by gathers and their run measured in vectors; the groups that reach
// another run, and the end of a piece, one position at a time.

#include <immintrin.h>

#include "paths/avx512/stores.h"
#include "paths/generic/copy_bounds.h"
#include "paths/kernels.h"

namespace quorvex::avx512 {
namespace {

constexpr int32_t kGroup = 16;
// Every lane. The masked forms with it are the same instructions as the
// plain intrinsics, whose "undefined" pass-through operand this compiler
// reports as used uninitialised.
constexpr __mmask16 kAll = 0xFFFF;
constexpr __mmask8 kAll8 = 0xFF;

QUORVEX_INLINE __m512i all16(int32_t v) { return _mm512_set1_epi32(v); }

// The lanes of v moved up by `shift` lanes, the lowest ones INT32_MIN.
template <int kShift>
QUORVEX_INLINE __m512i laneUp(__m512i v) {
    return _mm512_maskz_alignr_epi32(kAll, v, all16(INT32_MIN), kGroup - kShift);
}

// The shape of the groups copied since the last join into the cursor's
// part, lane by lane.
struct GroupShape {
    __m512i reach = _mm512_set1_epi64(INT64_MIN);  // eight int64 lanes
    __m512i lowest = all16(INT32_MAX);
    __m512i highest = all16(INT32_MIN);  // every lane: the largest minX so far
    __m512i spread = _mm512_setzero_si512();
    __mmask16 unsorted = 0;  // lanes that found a minX more than one below an earlier one
    bool empty = true;

    QUORVEX_INLINE void add(__m512i minX, __m512i maxX, __m512i minY, __m512i maxY, __m512i minZ,
                            __m512i maxZ) {
        const __m512i minLow =
            _mm512_maskz_cvtepi32_epi64(kAll8, _mm512_maskz_extracti64x4_epi64(kAll8, minX, 0));
        const __m512i minHigh =
            _mm512_maskz_cvtepi32_epi64(kAll8, _mm512_maskz_extracti64x4_epi64(kAll8, minX, 1));
        const __m512i maxLow =
            _mm512_maskz_cvtepi32_epi64(kAll8, _mm512_maskz_extracti64x4_epi64(kAll8, maxX, 0));
        const __m512i maxHigh =
            _mm512_maskz_cvtepi32_epi64(kAll8, _mm512_maskz_extracti64x4_epi64(kAll8, maxX, 1));
        const __m512i extent = _mm512_maskz_max_epi64(kAll8, _mm512_sub_epi64(maxLow, minLow),
                                                      _mm512_sub_epi64(maxHigh, minHigh));
        reach = _mm512_maskz_max_epi64(kAll8, reach, extent);
        lowest = _mm512_maskz_min_epi32(kAll, lowest, minX);

        const __m512i bias = all16(1 << 30);
        const __m512i mins =
            _mm512_ternarylogic_epi32(_mm512_add_epi32(minX, bias), _mm512_add_epi32(minY, bias),
                                      _mm512_add_epi32(minZ, bias), 0xFE);
        const __m512i maxs =
            _mm512_ternarylogic_epi32(_mm512_add_epi32(maxX, bias), _mm512_add_epi32(maxY, bias),
                                      _mm512_add_epi32(maxZ, bias), 0xFE);
        spread = _mm512_ternarylogic_epi32(spread, mins, maxs, 0xFE);

        // The largest minX up to each lane, and before it.
        __m512i upTo = _mm512_maskz_max_epi32(kAll, minX, laneUp<1>(minX));
        upTo = _mm512_maskz_max_epi32(kAll, upTo, laneUp<2>(upTo));
        upTo = _mm512_maskz_max_epi32(kAll, upTo, laneUp<4>(upTo));
        upTo = _mm512_maskz_max_epi32(kAll, upTo, laneUp<8>(upTo));
        const __m512i before = _mm512_maskz_max_epi32(kAll, highest, laneUp<1>(upTo));
        // minX + 1 < before, without the overflow of either side: before
        // less one wraps only from INT32_MIN, where minX < before fails.
        unsorted |= _mm512_cmplt_epi32_mask(minX, before) &
                    _mm512_cmpneq_epi32_mask(minX, _mm512_sub_epi32(before, all16(1)));
        highest = _mm512_maskz_max_epi32(
            kAll, highest, _mm512_maskz_permutexvar_epi32(kAll, all16(kGroup - 1), upTo));
        empty = false;
    }

    // Adds the groups to the end of `part` and starts again.
    void joinInto(RunPart& part) {
        if (empty) return;
        alignas(64) int64_t reaches[8];
        alignas(64) int32_t lows[kGroup];
        alignas(64) uint32_t spreads[kGroup];
        _mm512_store_si512(reaches, reach);
        _mm512_store_si512(lows, lowest);
        _mm512_store_si512(spreads, spread);
        const int32_t high = _mm_cvtsi128_si32(_mm512_maskz_extracti32x4_epi32(0xF, highest, 0));
        part.join(partOfLanes(part.run, reaches, lows, spreads, high, unsorted == 0));
        *this = GroupShape{};
    }
};

// Box indices of 16 sorted boxes: the first int32 of each 8 bytes.
QUORVEX_INLINE __m512i boxIndices(const SortedBox* sorted) {
    const auto* s = reinterpret_cast<const __m512i*>(sorted);
    const __m512i pick =
        _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    return _mm512_permutex2var_epi32(_mm512_loadu_si512(s), pick, _mm512_loadu_si512(s + 1));
}

// Field `offset` (in bytes) of the fixed-point boxes whose indices times
// three are `thrice`: box b lies 24 bytes, three times 8, after box 0.
template <int kOffset>
QUORVEX_INLINE __m512i field(const FixedBox* boxes, __m512i thrice) {
    const char* base = reinterpret_cast<const char*>(boxes) + kOffset;
    return _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), kAll, thrice, base, 8);
}

// Copies positions [p, p + 16) of one run.
template <Stores kStores>
QUORVEX_INLINE void copyLanes(const CopyArgs& a, const FixedBox* boxes, int32_t p,
                              GroupShape& shape) {
    const __m512i index = boxIndices(a.sorted + p);
    // At most kMaxBoxes - 1 times three: no overflow.
    const __m512i thrice = _mm512_add_epi32(index, _mm512_add_epi32(index, index));
    const __m512i minX = field<0>(boxes, thrice);
    const __m512i minY = field<4>(boxes, thrice);
    const __m512i minZ = field<8>(boxes, thrice);
    const __m512i maxX = field<12>(boxes, thrice);
    const __m512i maxY = field<16>(boxes, thrice);
    const __m512i maxZ = field<20>(boxes, thrice);
    put<kStores>(a.sortedToBox + p, index);
    put<kStores>(a.minX + p, minX);
    put<kStores>(a.minY + p, minY);
    put<kStores>(a.minZ + p, minZ);
    put<kStores>(a.maxX + p, maxX);
    put<kStores>(a.maxY + p, maxY);
    put<kStores>(a.maxZ + p, maxZ);
    shape.add(minX, maxX, minY, maxY, minZ, maxZ);
}

// The steps of the shared loop.
template <Stores kStores>
struct CopySteps {
    static constexpr int32_t kGroup = avx512::kGroup;
    using Shape = GroupShape;
    static QUORVEX_INLINE void copyGroup(const CopyArgs& a, const FixedBox* boxes, int32_t p,
                                         Shape& shape) {
        copyLanes<kStores>(a, boxes, p, shape);
    }
};

// Z cells of 16 sorted boxes: the second int32 of each 8 bytes, as int64,
// eight boxes per vector.
QUORVEX_INLINE void cellsOf(const SortedBox* sorted, __m512i& low, __m512i& high) {
    const auto* s = reinterpret_cast<const __m512i*>(sorted);
    low = _mm512_maskz_srli_epi64(kAll8, _mm512_loadu_si512(s), 32);
    high = _mm512_maskz_srli_epi64(kAll8, _mm512_loadu_si512(s + 1), 32);
}

}  // namespace

// Sixteen positions at a time, each cell against the one before it.
int32_t countRunStarts(const SortedBox* sorted, int32_t begin, int32_t end) {
    int32_t p = begin > 0 ? begin : 1;
    int32_t starts = 0;
    if (p + kGroup <= end) {
        __m512i before = _mm512_set1_epi64(static_cast<int64_t>(sorted[p - 1].cell));
        for (; p + kGroup <= end; p += kGroup) {
            __m512i low, high;
            cellsOf(sorted + p, low, high);
            // The cells one lane back: the last of the group before, then these.
            const __m512i lowBack = _mm512_maskz_alignr_epi64(kAll8, low, before, 7);
            const __m512i highBack = _mm512_maskz_alignr_epi64(kAll8, high, low, 7);
            starts += _mm_popcnt_u32(_mm512_cmpneq_epu64_mask(low, lowBack)) +
                      _mm_popcnt_u32(_mm512_cmpneq_epu64_mask(high, highBack));
            before = high;
        }
    }
    return starts + countRunStartsOneByOne(sorted, p, end);
}

void copyBounds(const CopyArgs& a, int32_t begin, int32_t end, int32_t run, RunPart* ends) {
    copyBoundsWide<CopySteps>(a, begin, end, run, ends);
}

}  // namespace quorvex::avx512
