#pragma once

// The whole-vector store of the AVX2 path's preparation and copy: streamed,
// past the caches, or as usual (see Stores). A streamed store needs an
// address aligned to the vector's size.

#include <immintrin.h>

#include "paths/generic/inline.h"
#include "paths/kernels.h"

namespace quorvex::avx2 {
namespace {

template <Stores kStores>
QUORVEX_INLINE void put(void* to, __m256i v) {
    if constexpr (kStores == Stores::Streamed)
        _mm256_stream_si256(static_cast<__m256i*>(to), v);
    else
        _mm256_storeu_si256(static_cast<__m256i*>(to), v);
}

template <Stores kStores>
QUORVEX_INLINE void put(void* to, __m128i v) {
    if constexpr (kStores == Stores::Streamed)
        _mm_stream_si128(static_cast<__m128i*>(to), v);
    else
        _mm_storeu_si128(static_cast<__m128i*>(to), v);
}

}  // namespace
}  // namespace quorvex::avx2
