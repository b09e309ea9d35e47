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

void beginPlacing(PlacedPieces& placed, uint64_t pieces, uint64_t participants) {
    // Each buffer grows on its own, so that a failed growth leaves the others
    // consistent.
    if (placed.done.size() < pieces) placed.done.resize(pieces);
    if (placed.placed.size() < pieces) placed.placed.resize(pieces);
    if (placed.offsets.size() < pieces + 1) placed.offsets.resize(pieces + 1);
    if (placed.waiting.size() < participants) placed.waiting.resize(participants);
    std::fill_n(placed.done.data(), pieces, 0u);
    std::fill_n(placed.placed.data(), pieces, 0u);
    for (uint64_t t = 0; t < participants; ++t) {
        placed.waiting[t].count = 0;
        placed.waiting[t].inPlaceUpTo = 0;
    }
    placed.offsets[0] = 0;
    placed.known.store(0, std::memory_order_relaxed);
}

namespace {

// Moves `known` past the done pieces after it, writing their final places.
// A participant that finds another advancing goes on: the other looks again
// once it lets go, so that no piece done meanwhile is missed.
void advanceKnown(PlacedPieces& placed, const std::vector<int32_t>& pieceTotals) {
    const auto pieces = static_cast<uint64_t>(pieceTotals.size());
    for (;;) {
        if (placed.advancing.exchange(1, std::memory_order_seq_cst) != 0) return;
        uint64_t k = placed.known.load(std::memory_order_relaxed);
        // Acquire: a piece's total is written before it is marked done.
        for (; k < pieces && __atomic_load_n(&placed.done[k], __ATOMIC_ACQUIRE) != 0; ++k)
            placed.offsets[k + 1] = placed.offsets[k] + pieceTotals[k];
        // Release: whoever sees `known` sees the places before it.
        placed.known.store(k, std::memory_order_seq_cst);
        placed.advancing.store(0, std::memory_order_seq_cst);
        if (k == pieces || __atomic_load_n(&placed.done[k], __ATOMIC_SEQ_CST) == 0) return;
    }
}

constexpr uint32_t kUnplaced = PlacedPieces::kUnplaced;
constexpr uint32_t kPlacing = PlacedPieces::kPlacing;
constexpr uint32_t kPlaced = PlacedPieces::kPlaced;

// How many earlier pieces deep a participant goes to move those that keep a
// piece from its place.
constexpr int kHelpDepth = 8;

// Tries to move piece i (below `known`) to its final place; true once it is
// there. An earlier piece whose entries lie in that place moves first, by
// this participant if nobody has (a piece its searcher left to compaction
// would otherwise hold back every piece whose place covers its slots). A
// piece being moved by another participant is left to it.
bool tryPlace(PlacedPieces& placed, uint64_t i, const std::vector<int32_t>& pieceTotals,
              int64_t pieceSlots, int32_t* pairFirst, int32_t* pairSecond, int depth) {
    uint32_t state = __atomic_load_n(&placed.placed[i], __ATOMIC_ACQUIRE);
    if (state != kUnplaced) return state == kPlaced;
    const int64_t to = placed.offsets[i];
    const int64_t n = pieceTotals[i];
    if (n > 0) {
        for (auto j = static_cast<uint64_t>(to / pieceSlots);
             j < i && static_cast<int64_t>(j) * pieceSlots < to + n; ++j) {
            const bool holds = pieceTotals[j] > 0 &&
                               static_cast<int64_t>(j) * pieceSlots + pieceTotals[j] > to;
            if (holds && (depth == 0 || !tryPlace(placed, j, pieceTotals, pieceSlots, pairFirst,
                                                  pairSecond, depth - 1)))
                return false;
        }
    }
    if (!__atomic_compare_exchange_n(&placed.placed[i], &state, kPlacing, false, __ATOMIC_ACQUIRE,
                                     __ATOMIC_ACQUIRE))
        return state == kPlaced;
    const int64_t from = static_cast<int64_t>(i) * pieceSlots;
    if (n > 0 && from != to) {
        const auto bytes = sizeof(int32_t) * static_cast<size_t>(n);
        std::memmove(pairFirst + to, pairFirst + from, bytes);
        std::memmove(pairSecond + to, pairSecond + from, bytes);
    }
    // Release: whoever sees the piece placed may write over its slots.
    __atomic_store_n(&placed.placed[i], kPlaced, __ATOMIC_RELEASE);
    return true;
}

// Moves those of `w`'s pieces that can go to their final place now, and
// keeps the others waiting.
void placeWaiting(PlacedPieces& placed, PlacedPieces::Waiting& w,
                  const std::vector<int32_t>& pieceTotals, int64_t pieceSlots, int32_t* pairFirst,
                  int32_t* pairSecond) {
    const uint64_t known = placed.known.load(std::memory_order_acquire);
    uint32_t kept = 0;
    for (uint32_t x = 0; x < w.count; ++x) {
        const uint32_t i = w.pieces[x];
        const bool gone = i < known && (tryPlace(placed, i, pieceTotals, pieceSlots, pairFirst,
                                                 pairSecond, kHelpDepth) ||
                                        __atomic_load_n(&placed.placed[i], __ATOMIC_RELAXED) !=
                                            kUnplaced);
        if (!gone) w.pieces[kept++] = i;
    }
    w.count = kept;
}

}  // namespace

int64_t freePlace(const PlacedPieces& placed, uint64_t self, uint64_t k) {
    // Every piece before k lies below its place then, and nothing else was
    // written there. Acquire: the places before `known` are written before
    // it; `known` may lag behind, which only costs the move.
    if (placed.waiting[self].inPlaceUpTo != k || placed.known.load(std::memory_order_acquire) != k)
        return -1;
    return placed.offsets[k];
}

void markPlaced(PlacedPieces& placed, uint64_t self, uint64_t k) {
    __atomic_store_n(&placed.placed[k], kPlaced, __ATOMIC_RELEASE);
    placed.waiting[self].inPlaceUpTo = k + 1;
}

void pieceDone(PlacedPieces& placed, uint64_t self, uint64_t k,
               const std::vector<int32_t>& pieceTotals, int64_t pieceSlots, int32_t* pairFirst,
               int32_t* pairSecond) {
    // Release: whoever sees the piece done sees its total and its entries.
    __atomic_store_n(&placed.done[k], 1u, __ATOMIC_SEQ_CST);
    // Only the piece `known` stops at moves it on. A piece further on is
    // seen by whoever brings `known` to it, which looks at the piece it
    // stops at once more after letting go.
    if (placed.known.load(std::memory_order_seq_cst) == k) advanceKnown(placed, pieceTotals);
    PlacedPieces::Waiting& w = placed.waiting[self];
    if (w.count == kWaitingMost) {
        placeWaiting(placed, w, pieceTotals, pieceSlots, pairFirst, pairSecond);
        if (w.count == kWaitingMost) {  // the oldest is left to compaction
            std::memmove(w.pieces, w.pieces + 1, sizeof(uint32_t) * (kWaitingMost - 1));
            --w.count;
        }
    }
    w.pieces[w.count++] = static_cast<uint32_t>(k);
    placeWaiting(placed, w, pieceTotals, pieceSlots, pairFirst, pairSecond);
}

int32_t joinPieces(std::vector<int32_t>& pieceTotals, int64_t pieceSlots,
                   const PlacedPieces& placed, int32_t* pairFirst, int32_t* pairSecond,
                   AlignedVector<uint32_t>& moved, WorkerPool& pool) {
    // Each piece's total becomes its destination; the placed pieces are
    // there already.
    const uint32_t* isPlaced = placed.placed.data();
    int32_t total = 0;
    int64_t left = 0;  // entries still to move
    for (size_t k = 0; k < pieceTotals.size(); ++k) {
        const int32_t here = pieceTotals[k];
        pieceTotals[k] = total;
        total += here;
        if (isPlaced[k] != kPlaced) left += here;
    }
    if (left == 0) return total;
    const auto pieces = static_cast<int64_t>(pieceTotals.size());
    const bool shared = !pool.threads.empty() && static_cast<uint64_t>(left) >= 2 * kCompactGrain;
    // On one thread, streaming measured no faster.
    const bool stream = shared && total >= kStreamPairs;
    auto moveOne = [&](int64_t k) {
        const int64_t d = pieceTotals[static_cast<size_t>(k)];
        const int64_t end = k + 1 < pieces ? pieceTotals[static_cast<size_t>(k) + 1] : total;
        const int64_t src = k * pieceSlots;
        if (isPlaced[k] == kPlaced || src == d || end == d) return;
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
        for (int64_t k = 0; k < pieces; ++k) moveOne(k);
        return total;
    }
    // Every piece moves down, to below its own first slot, and no further
    // than the end of the pieces before it: its destination can only cover
    // entries of earlier pieces. A piece therefore moves once the earlier
    // pieces whose slots its destination reaches have moved (with few pairs
    // per piece those moved long before); the lowest piece not yet moved
    // never waits.
    if (moved.size() < static_cast<uint64_t>(pieces)) moved.resize(static_cast<uint64_t>(pieces));
    for (int64_t k = 0; k < pieces; ++k) moved[static_cast<size_t>(k)] = isPlaced[k] == kPlaced;
    // Pieces from the first that are placed need no look.
    int64_t firstPiece = 0;
    while (firstPiece < pieces && isPlaced[firstPiece] == kPlaced) ++firstPiece;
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
