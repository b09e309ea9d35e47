// Compaction: packs each position's used slot entries to the front.

#include <cstring>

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

int32_t compactPairsParallel(const int32_t* pairCounts, int32_t count, int32_t maxPairsPerBox,
                             int32_t* pairFirst, int32_t* pairSecond,
                             std::vector<int32_t>& pieceTotals, uint64_t pieceSize,
                             AlignedVector<int32_t>& scratch, WorkerPool& pool) {
    // Piece totals become each piece's first destination.
    int32_t total = 0;
    for (int32_t& t : pieceTotals) {
        const int32_t here = t;
        t = total;
        total += here;
    }
    if (scratch.size() < 2 * static_cast<uint64_t>(total)) scratch.resize(2 * static_cast<uint64_t>(total));
    int32_t* scratchFirst = scratch.data();
    int32_t* scratchSecond = scratch.data() + total;
    auto gather = [&](uint64_t piece, uint64_t b, uint64_t e) {
        int32_t at = pieceTotals[piece];
        for (uint64_t p = b; p < e; ++p) {
            const int32_t n = pairCounts[p];
            if (n <= 0) continue;
            const int64_t src = static_cast<int64_t>(p) * maxPairsPerBox;
            std::memcpy(scratchFirst + at, pairFirst + src, sizeof(int32_t) * static_cast<size_t>(n));
            std::memcpy(scratchSecond + at, pairSecond + src, sizeof(int32_t) * static_cast<size_t>(n));
            at += n;
        }
    };
    parallelPieces(pool, 0, static_cast<uint64_t>(count), pieceSize, gather);
    auto place = [&](int32_t b, int32_t e) {
        const auto bytes = sizeof(int32_t) * static_cast<size_t>(e - b);
        std::memcpy(pairFirst + b, scratchFirst + b, bytes);
        std::memcpy(pairSecond + b, scratchSecond + b, bytes);
    };
    parallelFor(pool, 0, static_cast<uint64_t>(total), kCompactGrain, place);
    return total;
}

}  // namespace quorvex
