// Compaction: packs each position's used slot entries to the front.

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "pipeline/stages.h"

namespace quorvex {
namespace {

// Pairs above which compaction writes whole destination lines past the
// caches: its output is then larger than any cache, and a line that is only
// written need not be read from memory first.
constexpr int64_t kStreamPairs = int64_t{1} << 22;

// Moves n entries of `a` down from src to dst, streaming whole lines. Each
// group reads its entries before it writes any; dst is below src, so a write
// only lands on entries already read, and the moves that stream are at least
// a line apart, so no line in flight is read again.
void streamDown(int32_t* a, int64_t dst, int64_t src, int64_t n) {
    int32_t* d = a + dst;
    const int32_t* s = a + src;
    int64_t i = 0;
    for (; i < n && (reinterpret_cast<uintptr_t>(d + i) & 63) != 0; ++i) d[i] = s[i];
    for (; i + 16 <= n; i += 16) {
        const auto* from = reinterpret_cast<const __m128i*>(s + i);
        const __m128i x0 = _mm_loadu_si128(from), x1 = _mm_loadu_si128(from + 1);
        const __m128i x2 = _mm_loadu_si128(from + 2), x3 = _mm_loadu_si128(from + 3);
        auto* to = reinterpret_cast<__m128i*>(d + i);
        _mm_stream_si128(to, x0);
        _mm_stream_si128(to + 1, x1);
        _mm_stream_si128(to + 2, x2);
        _mm_stream_si128(to + 3, x3);
    }
    for (; i < n; ++i) d[i] = s[i];
}

}  // namespace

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

void beginPlacing(PlacedPieces& placed, uint64_t pieces) {
    if (placed.done.size() < pieces) placed.done.resize(pieces);
    std::fill_n(placed.done.data(), pieces, 0u);
    placed.count.store(0, std::memory_order_relaxed);
    placed.end = 0;
}

void pieceDone(PlacedPieces& placed, uint64_t k, const std::vector<int32_t>& pieceTotals,
               int64_t pieceSlots, int32_t* pairFirst, int32_t* pairSecond) {
    // Pieces one participant moves at a time, its own one included.
    constexpr int kPlaceAtOnce = 4;
    // Release: whoever sees the piece done sees its entries. A piece that
    // does not follow the placed ones is left to whoever places the piece
    // before it, and a piece that nobody places now, to compaction.
    __atomic_store_n(&placed.done[k], 1u, __ATOMIC_SEQ_CST);
    if (placed.count.load(std::memory_order_seq_cst) != k ||
        placed.placing.exchange(1, std::memory_order_acquire) != 0)
        return;
    const auto pieces = static_cast<uint64_t>(pieceTotals.size());
    uint64_t next = placed.count.load(std::memory_order_relaxed);
    int64_t at = placed.end;
    for (int moves = 0; moves < kPlaceAtOnce && next < pieces &&
                        __atomic_load_n(&placed.done[next], __ATOMIC_ACQUIRE) != 0;
         ++moves, ++next) {
        // The destination lies below the piece's own slots' end, over slots
        // of placed pieces only; later pieces write from the next slots on.
        const int64_t n = pieceTotals[next];
        const int64_t src = static_cast<int64_t>(next) * pieceSlots;
        if (n > 0 && src != at) {
            const auto bytes = sizeof(int32_t) * static_cast<size_t>(n);
            std::memmove(pairFirst + at, pairFirst + src, bytes);
            std::memmove(pairSecond + at, pairSecond + src, bytes);
        }
        at += n;
    }
    placed.end = at;
    placed.count.store(next, std::memory_order_seq_cst);
    placed.placing.store(0, std::memory_order_release);
}

int32_t joinPieces(std::vector<int32_t>& pieceTotals, int64_t pieceSlots,
                   const PlacedPieces& placed, int32_t* pairFirst, int32_t* pairSecond,
                   AlignedVector<uint32_t>& moved, WorkerPool& pool) {
    // Piece totals of the pieces not yet placed become each one's
    // destination.
    const auto firstPiece = static_cast<int64_t>(placed.count.load(std::memory_order_relaxed));
    auto total = static_cast<int32_t>(placed.end);
    for (auto k = static_cast<size_t>(firstPiece); k < pieceTotals.size(); ++k) {
        const int32_t here = pieceTotals[k];
        pieceTotals[k] = total;
        total += here;
    }
    const auto pieces = static_cast<int64_t>(pieceTotals.size());
    const bool shared = !pool.threads.empty() &&
                        static_cast<uint64_t>(total - placed.end) >= 2 * kCompactGrain;
    // On one thread, streaming measured no faster.
    const bool stream = shared && total >= kStreamPairs;
    auto moveOne = [&](int64_t k) {
        const int64_t d = pieceTotals[static_cast<size_t>(k)];
        const int64_t end = k + 1 < pieces ? pieceTotals[static_cast<size_t>(k) + 1] : total;
        const int64_t src = k * pieceSlots;
        if (src == d || end == d) return;
        if (stream && src - d >= 16) {
            streamDown(pairFirst, d, src, end - d);
            streamDown(pairSecond, d, src, end - d);
            // Streamed lines are ordered before what follows (the moved
            // flag, the end of the stage) only by a fence.
            _mm_sfence();
            return;
        }
        const auto bytes = sizeof(int32_t) * static_cast<size_t>(end - d);
        std::memmove(pairFirst + d, pairFirst + src, bytes);
        std::memmove(pairSecond + d, pairSecond + src, bytes);
    };
    if (!shared) {
        // In piece order every earlier piece has left its place already.
        for (int64_t k = firstPiece; k < pieces; ++k) moveOne(k);
        return total;
    }
    // Every piece moves down, to below its own first slot, and no further
    // than the end of the pieces before it: its destination can only cover
    // entries of earlier pieces. A piece therefore moves once the earlier
    // pieces whose slots its destination reaches have moved (with few pairs
    // per piece those moved long before); the lowest piece not yet moved
    // never waits.
    if (moved.size() < static_cast<uint64_t>(pieces)) moved.resize(static_cast<uint64_t>(pieces));
    std::fill_n(moved.data(), firstPiece, 1u);
    std::fill_n(moved.data() + firstPiece, pieces - firstPiece, 0u);
    auto join = [&](uint64_t, uint64_t b, uint64_t e) {
        for (auto k = static_cast<int64_t>(b); k < static_cast<int64_t>(e); ++k) {
            const int64_t to = pieceTotals[static_cast<size_t>(k)];
            const int64_t toEnd = k + 1 < pieces ? pieceTotals[static_cast<size_t>(k) + 1] : total;
            // The earlier pieces whose entries lie in [to, toEnd).
            for (int64_t j = to / pieceSlots; j < k && j * pieceSlots < toEnd; ++j)
                for (uint32_t spins = 1;
                     __atomic_load_n(&moved[static_cast<size_t>(j)], __ATOMIC_ACQUIRE) == 0;
                     ++spins) {
                    // A piece's move is short; its mover may have lost its processor.
                    if (spins % 1024 == 0)
                        std::this_thread::yield();
                    else
                        __builtin_ia32_pause();
                }
            moveOne(k);
            __atomic_store_n(&moved[static_cast<size_t>(k)], 1u, __ATOMIC_RELEASE);
        }
    };
    const auto pieceEntries = static_cast<uint64_t>(pieceSlots > 0 ? pieceSlots : 1);
    parallelPieces(pool, static_cast<uint64_t>(firstPiece), static_cast<uint64_t>(pieces),
                   std::max<uint64_t>(1, kCompactGrain / pieceEntries), join);
    return total;
}

}  // namespace quorvex
