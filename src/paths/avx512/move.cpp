// Compaction moves on the AVX-512 path.

#include <immintrin.h>

#include "paths/generic/move_tail.h"

namespace quorvex::avx512 {

// Every group loads all of its entries before it stores any; with dst below
// src a store then only ever lands on source entries already read.
void moveEntries(int32_t* pairFirst, int32_t* pairSecond, int32_t dst, int32_t src,
                       int32_t n) {
    int32_t j = 0;
    for (; j + 32 <= n; j += 32) {
        const int32_t* f = pairFirst + src + j;
        const int32_t* s = pairSecond + src + j;
        const __m512i f0 = _mm512_loadu_si512(f);
        const __m512i f1 = _mm512_loadu_si512(f + 16);
        const __m512i s0 = _mm512_loadu_si512(s);
        const __m512i s1 = _mm512_loadu_si512(s + 16);
        int32_t* df = pairFirst + dst + j;
        int32_t* ds = pairSecond + dst + j;
        _mm512_storeu_si512(df, f0);
        _mm512_storeu_si512(df + 16, f1);
        _mm512_storeu_si512(ds, s0);
        _mm512_storeu_si512(ds + 16, s1);
    }
    moveTail(pairFirst, pairSecond, dst, src, j, n);
}

}  // namespace quorvex::avx512
