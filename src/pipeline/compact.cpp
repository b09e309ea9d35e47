// Compaction: packs each position's used slot entries to the front.

#include <cstring>

#include "pipeline/stages.h"

namespace quorvex {

int32_t compactPairs(const int32_t* pairCounts, int32_t begin, int32_t end, int32_t maxPairsPerBox,
                     int32_t* pairFirst, int32_t* pairSecond, MoveKernel move, int64_t at) {
    const int64_t first = at;
    for (int32_t p = begin; p < end; ++p) {
        const int32_t n = pairCounts[p];
        if (n <= 0) continue;
        const int64_t src = static_cast<int64_t>(p) * maxPairsPerBox;
        if (src != at)
            move(pairFirst, pairSecond, static_cast<int32_t>(at), static_cast<int32_t>(src), n);
        at += n;
    }
    return static_cast<int32_t>(at - first);
}

int32_t joinPieces(std::vector<int32_t>& pieceTotals, int64_t pieceSlots, int32_t* pairFirst,
                   int32_t* pairSecond, AlignedVector<int32_t>& scratch, WorkerPool& pool) {
    // Piece totals become each piece's destination.
    int32_t total = 0;
    for (int32_t& t : pieceTotals) {
        const int32_t here = t;
        t = total;
        total += here;
    }
    const auto pieces = static_cast<int64_t>(pieceTotals.size());
    auto entries = [&](int64_t k) {
        return (k + 1 < pieces ? pieceTotals[static_cast<size_t>(k) + 1] : total) -
               pieceTotals[static_cast<size_t>(k)];
    };
    const bool shared = !pool.threads.empty() && static_cast<uint64_t>(total) >= 2 * kCompactGrain;
    if (!shared) {
        // In piece order every earlier piece has left its place already.
        for (int64_t k = 0; k < pieces; ++k) {
            const int32_t d = pieceTotals[static_cast<size_t>(k)];
            const auto bytes = sizeof(int32_t) * static_cast<size_t>(entries(k));
            std::memmove(pairFirst + d, pairFirst + k * pieceSlots, bytes);
            std::memmove(pairSecond + d, pairSecond + k * pieceSlots, bytes);
        }
        return total;
    }
    // Through the scratch area, so that no piece lands on another's entries
    // before they are read.
    if (scratch.size() < 2 * static_cast<uint64_t>(total)) scratch.resize(2 * static_cast<uint64_t>(total));
    int32_t* scratchFirst = scratch.data();
    int32_t* scratchSecond = scratch.data() + total;
    auto gather = [&](uint64_t, uint64_t b, uint64_t e) {
        for (auto k = static_cast<int64_t>(b); k < static_cast<int64_t>(e); ++k) {
            const int32_t d = pieceTotals[static_cast<size_t>(k)];
            const auto bytes = sizeof(int32_t) * static_cast<size_t>(entries(k));
            std::memcpy(scratchFirst + d, pairFirst + k * pieceSlots, bytes);
            std::memcpy(scratchSecond + d, pairSecond + k * pieceSlots, bytes);
        }
    };
    parallelPieces(pool, 0, static_cast<uint64_t>(pieces), 1, gather);
    auto place = [&](int32_t b, int32_t e) {
        const auto bytes = sizeof(int32_t) * static_cast<size_t>(e - b);
        std::memcpy(pairFirst + b, scratchFirst + b, bytes);
        std::memcpy(pairSecond + b, scratchSecond + b, bytes);
    };
    parallelFor(pool, 0, static_cast<uint64_t>(total), kCompactGrain, place);
    return total;
}

}  // namespace quorvex
