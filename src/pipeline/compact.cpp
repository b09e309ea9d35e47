// "Compaction": packs each position's used slot entries to the front.

#include <emmintrin.h>

#include "pipeline/kernels.h"
#include "pipeline/stages.h"

namespace quorvex {

int32_t compactPairs(const int32_t* pairCounts, int32_t count, int32_t maxPairsPerBox,
                     int32_t* pairFirst, int32_t* pairSecond, MoveKernel move) {
    int32_t writeOffset = 0;
    for (int32_t p = 0; p < count; ++p) {
        const int32_t n = pairCounts[p];
        if (n <= 0) continue;
        const int32_t src = p * maxPairsPerBox;
        if (src != writeOffset) move(pairFirst, pairSecond, writeOffset, src, n);
        writeOffset += n;
    }
    return writeOffset;
}

namespace baseline {

// Groups of four load before they store; with dst below src no group ever
// overwrites a source entry that a later group still reads.
void moveEntries(int32_t* pairFirst, int32_t* pairSecond, int32_t dst, int32_t src, int32_t n) {
    int32_t j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairFirst + src + j));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairSecond + src + j));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pairFirst + dst + j), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pairSecond + dst + j), b);
    }
    for (; j < n; ++j) {
        pairFirst[dst + j] = pairFirst[src + j];
        pairSecond[dst + j] = pairSecond[src + j];
    }
}

}  // namespace baseline
}  // namespace quorvex
