// Preparation on the baseline path: one box per step, the six fixed-point
// coordinates two per conversion.

#include <emmintrin.h>

#include "paths/kernels.h"
#include "paths/generic/prepare_one.h"

namespace quorvex::baseline {

SortKeyRange prepareBoxes(const PrepareArgs& args, int32_t begin, int32_t end) {
    const __m128d scale = _mm_set1_pd(kFixedScale);
    SortKeyRange range;
    for (int32_t i = begin; i < end; ++i) {
        const double* x = args.boxes + 6 * static_cast<int64_t>(i);
        const uint64_t key = sortKey(x[0], x[2], args.invCellSize);
        args.sortRecords[i].boxIndex = i;
        args.sortRecords[i].key = key;
        range.addKey(key, i);
        // Lanes: (minX, minY), (minZ, maxX), (maxY, maxZ).
        const __m128i a = _mm_cvttpd_epi32(_mm_mul_pd(_mm_loadu_pd(x + 0), scale));
        const __m128i b = _mm_cvttpd_epi32(_mm_mul_pd(_mm_loadu_pd(x + 2), scale));
        const __m128i c = _mm_cvttpd_epi32(_mm_mul_pd(_mm_loadu_pd(x + 4), scale));
        int32_t* f = &args.fixedBoxes[i].minX;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(f + 0), a);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(f + 2), b);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(f + 4), c);
    }
    return range;
}

}  // namespace quorvex::baseline
