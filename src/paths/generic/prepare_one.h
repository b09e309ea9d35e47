#pragma once

// The scalar preparation of one box, included by every code path's
// preparation file. Internal linkage: each file gets its own copy, compiled
// for its own instruction set, so the linker never merges two of them.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "paths/kernels.h"

namespace quorvex {
namespace {

// Whether a wide path streams the groups of a chunk from `begin` on: its
// groups then write whole vectors of `alignment` bytes, which stay aligned
// from group to group when the first ones are.
inline bool streamsGroups(const PrepareArgs& args, int32_t begin, uintptr_t alignment) {
    const auto aligned = [alignment](const void* p) {
        return reinterpret_cast<uintptr_t>(p) % alignment == 0;
    };
    return args.stores == Stores::Streamed && aligned(args.sortKeys + begin) &&
           aligned(args.fixedBoxes + begin);
}

// Truncating conversions: NaN and out-of-range values become the most
// negative value, as the processor's conversion instructions give.
inline int64_t truncToInt64(double v) { return _mm_cvttsd_si64(_mm_set_sd(v)); }
inline int32_t truncToInt32(double v) { return _mm_cvttsd_si32(_mm_set_sd(v)); }

inline uint64_t sortKey(double minX, double minZ, double invCellSize) {
    const double a = (minX + kWorldOffset) * kFixedScale;
    const double b = (minZ + kWorldOffset) * invCellSize;
    const auto xKey = static_cast<uint64_t>(truncToInt64(a)) & kXKeyMask;
    const auto zCell = static_cast<uint64_t>(truncToInt64(b));
    return (zCell << kZCellShift) | xKey;
}

inline void prepareOneBox(const PrepareArgs& args, int32_t i, SortKeyRange& range) {
    const double* x = args.boxes + 6 * static_cast<int64_t>(i);
    const uint64_t key = sortKey(x[0], x[2], args.invCellSize);
    args.sortKeys[i] = key;
    range.addKey(key, i);
    FixedBox& f = args.fixedBoxes[i];
    f.minX = truncToInt32(x[0] * kFixedScale);
    f.minY = truncToInt32(x[1] * kFixedScale);
    f.minZ = truncToInt32(x[2] * kFixedScale);
    f.maxX = truncToInt32(x[3] * kFixedScale);
    f.maxY = truncToInt32(x[4] * kFixedScale);
    f.maxZ = truncToInt32(x[5] * kFixedScale);
}

// The same with the six coordinates converted two at a time: the loop of
// a path whose stores stay in the caches.
inline void prepareOneBoxInPairs(const PrepareArgs& args, int32_t i, SortKeyRange& range) {
    const __m128d scale = _mm_set1_pd(kFixedScale);
    const double* x = args.boxes + 6 * static_cast<int64_t>(i);
    const uint64_t key = sortKey(x[0], x[2], args.invCellSize);
    args.sortKeys[i] = key;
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

}  // namespace
}  // namespace quorvex
