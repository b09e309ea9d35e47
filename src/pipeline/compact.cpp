// Compaction: packs each position's used slot entries to the front.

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

}  // namespace quorvex
