// Preparation on the AVX-512 path: groups of eight boxes. The key fields
// convert with the packed truncating conversion to 64-bit integers, and
// one whole-line store writes the eight keys. The range of the keys stays
// in vectors until the end of the chunk.

#include <immintrin.h>

#include <cstdint>

#include "paths/avx512/stores.h"
#include "paths/generic/inline.h"
#include "paths/generic/prepare_one.h"
#include "paths/kernels.h"

namespace quorvex::avx512 {
namespace {

constexpr int32_t kGroup = 8;
// Every lane. The masked forms with it are the same instructions as the
// plain intrinsics, whose "undefined" pass-through operand this compiler
// reports as used uninitialised.
constexpr __mmask8 kAll = 0xFF;

// The range of the keys of the groups so far, lane by lane.
struct GroupRange {
    __m512i highMin = _mm512_set1_epi64(-1), highMax = _mm512_setzero_si512();
    __m512i lowMin = _mm512_set1_epi64(-1), lowMax = _mm512_setzero_si512();
    __m256i indices = _mm256_setzero_si256();

    void add(__m512i key, __m256i boxIndex) {
        const __m512i high = _mm512_maskz_srli_epi64(kAll, key, kZCellShift);
        const __m512i lowMask = _mm512_set1_epi64(static_cast<int64_t>(kXKeyMask));
        const __m512i low = _mm512_and_si512(key, lowMask);
        highMin = _mm512_maskz_min_epu64(kAll, highMin, high);
        highMax = _mm512_maskz_max_epu64(kAll, highMax, high);
        lowMin = _mm512_maskz_min_epu64(kAll, lowMin, low);
        lowMax = _mm512_maskz_max_epu64(kAll, lowMax, low);
        indices = _mm256_or_si256(indices, boxIndex);
    }
    // The range of all lanes together.
    SortKeyRange lanes() const {
        alignas(64) uint64_t lanes[4][kGroup];
        alignas(32) uint32_t index[kGroup];
        _mm512_store_si512(lanes[0], highMin);
        _mm512_store_si512(lanes[1], highMax);
        _mm512_store_si512(lanes[2], lowMin);
        _mm512_store_si512(lanes[3], lowMax);
        _mm256_store_si256(reinterpret_cast<__m256i*>(index), indices);
        SortKeyRange r;
        for (int32_t k = 0; k < kGroup; ++k) {
            SortKeyRange lane;
            lane.highMin = lanes[0][k];
            lane.highMax = lanes[1][k];
            lane.lowMin = lanes[2][k];
            lane.lowMax = lanes[3][k];
            lane.indices = index[k];
            r.add(lane);
        }
        return r;
    }
};

template <Stores kStores>
QUORVEX_INLINE void prepareGroup(const PrepareArgs& args, int32_t i, GroupRange& range) {
    const double* x = args.boxes + 6 * static_cast<int64_t>(i);
    const __m512d scale = _mm512_set1_pd(kFixedScale);
    const __m512d offset = _mm512_set1_pd(kWorldOffset);
    // Box k's minX is double 6k of the group.
    const __m256i boxStride = _mm256_setr_epi32(0, 6, 12, 18, 24, 30, 36, 42);
    const __m512d minX = _mm512_mask_i32gather_pd(_mm512_setzero_pd(), kAll, boxStride, x, 8);
    const __m512d minZ = _mm512_mask_i32gather_pd(_mm512_setzero_pd(), kAll, boxStride, x + 2, 8);
    const __m512d a = _mm512_mul_pd(_mm512_add_pd(minX, offset), scale);
    const __m512d b = _mm512_mul_pd(_mm512_add_pd(minZ, offset), _mm512_set1_pd(args.invCellSize));
    const __m512i xKeyMask = _mm512_set1_epi64(static_cast<int64_t>(kXKeyMask));
    const __m512i xKey = _mm512_and_si512(_mm512_cvttpd_epi64(a), xKeyMask);
    const __m512i zCell = _mm512_maskz_slli_epi64(kAll, _mm512_cvttpd_epi64(b), kZCellShift);
    const __m512i key = _mm512_or_si512(zCell, xKey);

    // The eight keys, 64 bytes.
    put<kStores>(reinterpret_cast<__m512i*>(args.sortKeys + i), key);
    const __m256i boxIndex =
        _mm256_add_epi32(_mm256_set1_epi32(i), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    range.add(key, boxIndex);

    // The eight FixedBox records are 48 consecutive int32, in input order:
    // three vectors of sixteen.
    auto* fixed = reinterpret_cast<__m512i*>(args.fixedBoxes + i);
    for (int32_t j = 0; j < 3; ++j) {
        const __m256i low =
            _mm512_maskz_cvttpd_epi32(kAll, _mm512_mul_pd(_mm512_loadu_pd(x + 16 * j), scale));
        const __m256i high =
            _mm512_maskz_cvttpd_epi32(kAll, _mm512_mul_pd(_mm512_loadu_pd(x + 16 * j + 8), scale));
        put<kStores>(
            fixed + j,
            _mm512_maskz_inserti64x4(
                kAll, _mm512_maskz_inserti64x4(kAll, _mm512_setzero_si512(), low, 0), high, 1));
    }
}

template <Stores kStores>
QUORVEX_INLINE int32_t prepareGroups(const PrepareArgs& args, int32_t begin, int32_t end,
                                     GroupRange& range) {
    int32_t i = begin;
    for (; i + kGroup <= end; i += kGroup) prepareGroup<kStores>(args, i, range);
    return i;
}

}  // namespace

// The context's sortKeys and fixedBoxes are separate arrays, so a chunk's
// output slices never overlap and groups are always safe to store. A chunk
// shorter than one group, and the boxes after the last group, go one by one.
SortKeyRange prepareBoxes(const PrepareArgs& args, int32_t begin, int32_t end) {
    GroupRange groups;
    int32_t i = begin;
    if (streamsGroups(args, begin, 64)) {  // a group's keys and boxes are whole vectors
        i = prepareGroups<Stores::Streamed>(args, begin, end, groups);
        // The streamed lines are seen by whoever sees what this thread
        // writes next.
        _mm_sfence();
    } else {
        i = prepareGroups<Stores::Cached>(args, begin, end, groups);
    }
    SortKeyRange range = groups.lanes();
    for (; i < end; ++i) prepareOneBox(args, i, range);
    return range;
}

}  // namespace quorvex::avx512
