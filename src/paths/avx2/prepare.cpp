// Preparation on the AVX2 path. Where its output streams, groups of four
// boxes, whose 24 consecutive coordinates convert to fixed point four at a
// time and go out in whole vectors; the key fields are added and multiplied
// four at a time but converted one by one, since AVX2 has no packed
// conversion to 64-bit integers. Elsewhere one box at a time, as on the
// baseline path. Either way the boxes may go in 16-bit pairs instead.

#include <immintrin.h>

#include <cstdint>

#include "paths/avx2/stores.h"
#include "paths/generic/inline.h"
#include "paths/generic/prepare_one.h"
#include "paths/kernels.h"

namespace quorvex::avx2 {
namespace {

constexpr int32_t kGroup = 4;
// Shorter chunks are not worth the group set-up.
constexpr int32_t kMinGroupedChunk = 8;

// The bounds of the box at x in 16-bit pairs, [x y z -]: the six
// coordinates converted four at a time, minX to maxX and minZ to maxZ, the
// low bounds of the first and the high ones of the second side by side.
// Adds every coordinate + 2^15 to `spread`, whose bits above 15 stay clear
// while all fit.
QUORVEX_INLINE __m128i pairedBox(const double* x, __m128i& spread) {
    const __m256d scale = _mm256_set1_pd(kFixedScale);
    const __m128i bias = _mm_set1_epi32(1 << 15);
    // [minX minY minZ maxX] and [maxX maxY maxZ 0].
    const __m128i lows = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_loadu_pd(x), scale));
    const __m128i highs =
        _mm_srli_si128(_mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_loadu_pd(x + 2), scale)), 4);
    spread = _mm_or_si128(spread,
                          _mm_or_si128(_mm_add_epi32(lows, bias), _mm_add_epi32(highs, bias)));
    return _mm_blend_epi16(lows, _mm_slli_epi32(_mm_xor_si128(highs, _mm_set1_epi32(-1)), 16),
                           0xAA);
}

// One box with its bounds in 16-bit pairs.
QUORVEX_INLINE void preparePaired(const PrepareArgs& args, int32_t i, SortKeyRange& range,
                                  __m128i& spread) {
    const double* x = args.boxes + 6 * static_cast<int64_t>(i);
    const uint64_t key = sortKey(x[0], x[2], args.invCellSize);
    args.sortKeys[i] = key;
    range.addKey(key, i);
    const __m128i paired = pairedBox(x, spread);
    // Exactly the box's 12 bytes: the next box may be another thread's.
    auto* to = reinterpret_cast<int32_t*>(args.pairedBoxes + i);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), paired);
    to[2] = _mm_extract_epi32(paired, 2);
}

// The group of four boxes from i, its boxes in full or, kPaired, in 16-bit
// pairs (adding to `spread` as pairedBox does).
template <Stores kStores, bool kPaired>
QUORVEX_INLINE void prepareGroup(const PrepareArgs& args, int32_t i, SortKeyRange& range,
                                 __m128i& spread) {
    const double* x = args.boxes + 6 * static_cast<int64_t>(i);
    const __m256d scale = _mm256_set1_pd(kFixedScale);
    const __m256d offset = _mm256_set1_pd(kWorldOffset);
    const __m256d invCellSize = _mm256_set1_pd(args.invCellSize);
    const __m256d minX = _mm256_setr_pd(x[0], x[6], x[12], x[18]);
    const __m256d minZ = _mm256_setr_pd(x[2], x[8], x[14], x[20]);
    alignas(32) double a[kGroup];
    alignas(32) double b[kGroup];
    _mm256_store_pd(a, _mm256_mul_pd(_mm256_add_pd(minX, offset), scale));
    _mm256_store_pd(b, _mm256_mul_pd(_mm256_add_pd(minZ, offset), invCellSize));
    uint64_t keys[kGroup];
    for (int32_t k = 0; k < kGroup; ++k) {
        const auto xKey = static_cast<uint64_t>(truncToInt64(a[k])) & kXKeyMask;
        const auto zCell = static_cast<uint64_t>(truncToInt64(b[k]));
        keys[k] = (zCell << kZCellShift) | xKey;
        range.addKey(keys[k], i + k);
    }
    // The four keys, 32 bytes.
    put<kStores>(reinterpret_cast<__m256i*>(args.sortKeys + i),
                 _mm256_setr_epi64x(static_cast<int64_t>(keys[0]), static_cast<int64_t>(keys[1]),
                                    static_cast<int64_t>(keys[2]), static_cast<int64_t>(keys[3])));
    if constexpr (kPaired) {
        // The four boxes in pairs are 12 consecutive int32, in input order:
        // three vectors of four, [x0 y0 z0 x1], [y1 z1 x2 y2], [z2 x3 y3 z3].
        __m128i p[kGroup];
        for (int32_t k = 0; k < kGroup; ++k) p[k] = pairedBox(x + 6 * k, spread);
        auto* paired = reinterpret_cast<__m128i*>(args.pairedBoxes + i);
        put<kStores>(paired, _mm_blend_epi32(p[0], _mm_shuffle_epi32(p[1], 0x00), 0x8));
        put<kStores>(paired + 1, _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(p[1]),
                                                                 _mm_castsi128_ps(p[2]),
                                                                 _MM_SHUFFLE(1, 0, 2, 1))));
        put<kStores>(paired + 2,
                     _mm_blend_epi32(_mm_slli_si128(p[3], 4), _mm_shuffle_epi32(p[2], 0x02), 0x1));
    } else {
        // The four FixedBox records are 24 consecutive int32, in input order:
        // three vectors of eight.
        auto* fixed = reinterpret_cast<__m256i*>(args.fixedBoxes + i);
        for (int32_t j = 0; j < 3; ++j) {
            const __m128i low =
                _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_loadu_pd(x + 8 * j), scale));
            const __m128i high =
                _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_loadu_pd(x + 8 * j + 4), scale));
            put<kStores>(fixed + j, _mm256_setr_m128i(low, high));
        }
    }
}

template <Stores kStores, bool kPaired>
QUORVEX_INLINE int32_t prepareGroups(const PrepareArgs& args, int32_t begin, int32_t end,
                                     SortKeyRange& range, __m128i& spread) {
    int32_t i = begin;
    for (; i + kGroup <= end; i += kGroup) prepareGroup<kStores, kPaired>(args, i, range, spread);
    return i;
}

}  // namespace

// The context's sortKeys and fixedBoxes are separate arrays, so a chunk's
// output slices never overlap and groups are always safe to store.
SortKeyRange prepareBoxes(const PrepareArgs& args, int32_t begin, int32_t end) {
    SortKeyRange range;
    int32_t i = begin;
    __m128i spread = _mm_setzero_si128();
    if (args.pairedBoxes != nullptr) {
        // A group's keys and boxes are whole aligned vectors.
        if (end - begin >= kMinGroupedChunk && args.stores == Stores::Streamed &&
            reinterpret_cast<uintptr_t>(args.sortKeys + begin) % 32 == 0 &&
            reinterpret_cast<uintptr_t>(args.pairedBoxes + begin) % 16 == 0) {
            i = prepareGroups<Stores::Streamed, true>(args, begin, end, range, spread);
            _mm_sfence();  // the streamed lines are seen with what this thread writes next
        }
        for (; i < end; ++i) preparePaired(args, i, range, spread);
        spread = _mm_or_si128(spread, _mm_srli_si128(spread, 8));
        spread = _mm_or_si128(spread, _mm_srli_si128(spread, 4));
        range.spread16 = static_cast<uint32_t>(_mm_cvtsi128_si32(spread));
        return range;
    }
    // Groups pay only where they stream: with plain stores the loop of one
    // box at a time made the stage 1.16 to 1.34 times as fast on a Zen 3
    // host (10,000 to 1,000,000 boxes, one thread).
    if (end - begin >= kMinGroupedChunk && streamsGroups(args, begin, 32)) {
        // A group's keys and boxes are whole vectors.
        i = prepareGroups<Stores::Streamed, false>(args, begin, end, range, spread);
        _mm_sfence();  // the streamed lines are seen with what this thread writes next
    }
    for (; i < end; ++i) prepareOneBoxInPairs(args, i, range);
    return range;
}

}  // namespace quorvex::avx2
