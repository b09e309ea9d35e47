// Compaction moves on the AVX2 path.

#include <immintrin.h>

#include "paths/generic/move_tail.h"

namespace quorvex::avx2 {

// Every group loads all of its entries before it stores any; with dst below
// src a store then only ever lands on source entries already read.
void moveEntries(int32_t* pairFirst, int32_t* pairSecond, int32_t dst, int32_t src,
                     int32_t n) {
    int32_t j = 0;
    for (; j + 16 <= n; j += 16) {
        const auto* f = reinterpret_cast<const __m256i*>(pairFirst + src + j);
        const auto* s = reinterpret_cast<const __m256i*>(pairSecond + src + j);
        const __m256i f0 = _mm256_loadu_si256(f);
        const __m256i f1 = _mm256_loadu_si256(f + 1);
        const __m256i s0 = _mm256_loadu_si256(s);
        const __m256i s1 = _mm256_loadu_si256(s + 1);
        auto* df = reinterpret_cast<__m256i*>(pairFirst + dst + j);
        auto* ds = reinterpret_cast<__m256i*>(pairSecond + dst + j);
        _mm256_storeu_si256(df, f0);
        _mm256_storeu_si256(df + 1, f1);
        _mm256_storeu_si256(ds, s0);
        _mm256_storeu_si256(ds + 1, s1);
    }
    moveTail(pairFirst, pairSecond, dst, src, j, n);
}

}  // namespace quorvex::avx2
