#pragma once

// The end of a compaction move, shared by every code path: groups of four,
// then single entries. Internal linkage, so each path's copy is compiled for
// that path's instruction set alone.

#include <emmintrin.h>

#include <cstdint>

namespace quorvex {
namespace {

// Moves entries [j, n) of a move from src down to dst. Every group loads
// before it stores; with dst below src a store only lands on source entries
// already read.
inline void moveTail(int32_t* pairFirst, int32_t* pairSecond, int32_t dst, int32_t src,
                     int32_t j, int32_t n) {
    for (; j + 4 <= n; j += 4) {
        const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairFirst + src + j));
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairSecond + src + j));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pairFirst + dst + j), f);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pairSecond + dst + j), s);
    }
    for (; j < n; ++j) {
        pairFirst[dst + j] = pairFirst[src + j];
        pairSecond[dst + j] = pairSecond[src + j];
    }
}

}  // namespace
}  // namespace quorvex
