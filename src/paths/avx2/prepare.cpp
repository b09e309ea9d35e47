// Preparation on the AVX2 path: groups of four boxes, whose 24
// consecutive coordinates convert to fixed point four at a time. The key
// fields are added and multiplied four at a time but converted one by one,
// since AVX2 has no packed conversion to 64-bit integers.

#include <immintrin.h>

#include "paths/kernels.h"
#include "paths/generic/prepare_one.h"

namespace quorvex::avx2 {
namespace {

constexpr int32_t kGroup = 4;
// Shorter chunks are not worth the group set-up.
constexpr int32_t kMinGroupedChunk = 8;

inline void prepareGroup(const PrepareArgs& args, int32_t i, SortKeyRange& range) {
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
    for (int32_t k = 0; k < kGroup; ++k) {
        const auto xKey = static_cast<uint64_t>(truncToInt64(a[k])) & kXKeyMask;
        const auto zCell = static_cast<uint64_t>(truncToInt64(b[k]));
        const uint64_t key = (zCell << kZCellShift) | xKey;
        args.sortRecords[i + k].boxIndex = i + k;
        args.sortRecords[i + k].key = key;
        range.addKey(key, i + k);
    }
    // The four FixedBox records are 24 consecutive int32, in input order.
    auto* fixed = reinterpret_cast<__m128i*>(args.fixedBoxes + i);
    for (int32_t j = 0; j < 6; ++j)
        _mm_storeu_si128(fixed + j,
                         _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_loadu_pd(x + 4 * j), scale)));
}

}  // namespace

// The context's sortRecords and fixedBoxes are separate arrays, so a chunk's
// output slices never overlap and groups are always safe to store.
SortKeyRange prepareBoxes(const PrepareArgs& args, int32_t begin, int32_t end) {
    SortKeyRange range;
    int32_t i = begin;
    if (end - begin >= kMinGroupedChunk)
        for (; i + kGroup <= end; i += kGroup) prepareGroup(args, i, range);
    for (; i < end; ++i) prepareOneBox(args, i, range);
    return range;
}

}  // namespace quorvex::avx2
