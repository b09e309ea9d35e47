#pragma once

// The whole-vector store of the AVX-512 path's preparation and copy: streamed,
// past the caches, or as usual (see Stores). A streamed store needs a
// 64-byte aligned address.

#include <immintrin.h>

#include "paths/generic/inline.h"
#include "paths/kernels.h"

namespace quorvex::avx512 {
namespace {

template <Stores kStores>
QUORVEX_INLINE void put(void* to, __m512i v) {
    if constexpr (kStores == Stores::Streamed)
        _mm512_stream_si512(static_cast<__m512i*>(to), v);
    else
        _mm512_storeu_si512(to, v);
}

}  // namespace
}  // namespace quorvex::avx512
