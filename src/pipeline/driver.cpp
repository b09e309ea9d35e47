#include "pipeline/driver.h"

#include <algorithm>
#include <cstdint>

#include "pipeline/ctx.h"
#include "pipeline/stages.h"

namespace quorvex {
namespace {

// Puts the workers back to sleep on every way out of the parallel stages.
struct SleepGuard {
    WorkerPool& pool;
    ~SleepGuard() { sleepWorkers(pool); }
};

}  // namespace

bool sizesServable(int32_t count, const PushSettings& settings) {
    return settings.threadCount >= 0 && count <= kMaxBoxes &&
           static_cast<int64_t>(count) * settings.maxPairsPerBox <= INT32_MAX;
}

namespace {

// Pieces of the preparation, which measures the keys of each for the sort.
uint64_t preparePieceSize(int32_t count) {
    return pieceSizeFor(static_cast<uint64_t>(count), kPrepareGrain);
}

// The preparation and the copy stream their output, past the caches, only
// on a context with workers and only for pushes of kStreamSharedBoxes up to
// kStreamUpTo boxes. There the lines they write were read in the last push
// by other threads, whose caches must give them up to a plain store: at
// 10,000 boxes on 15 threads that made the preparation take six times as
// long as on one thread, and the copy twice. Nor does a push that stays on
// the caller gain: with workers, 1,200 and 1,500 boxes measured 9% to 11%
// slower streamed, 2,500 boxes 0% to 6% faster, 4,000 boxes 2% to 9%.
// Above the window processors disagree, and the larger figures are against
// streaming: on a Zen 4 host it made a one-thread push of 100,000 to
// 1,000,000 boxes 2% to 8% faster (one of 10,000 to 60,000 boxes 3% to 10%
// slower), and the sort's streaming made the push of 100,000 boxes on 15
// threads 1% to 5% faster; on a Zen 3 host plain stores made the push 1.19
// times as fast at 100,000 boxes and 1.10 at 1,000,000 on one thread, 1.25
// and 1.05 times on 15, while streaming stayed the faster at 20,000 boxes on
// 15 threads (4% to 7%) and broke even at about 40,000. There the next stage
// reads back from the last-level cache what a plain store leaves in it.
constexpr int32_t kStreamSharedBoxes = 2049;
constexpr int32_t kStreamUpTo = 32767;

bool streamsWindow(int32_t count, int32_t from, const WorkerPool& pool) {
    return !pool.threads.empty() && count >= from && count <= kStreamUpTo;
}

Stores outputStores(int32_t count, const WorkerPool& pool) {
    return streamsWindow(count, kStreamSharedBoxes, pool) ? Stores::Streamed : Stores::Cached;
}

// The sort streams its records in the same window, from 12,289 boxes, where
// its buckets are finished by several participants on any context with
// workers. At 10,000 boxes on 15 threads streaming made the push 2% slower
// while the caller sorted alone, and no different (0.99 to 1.02) once that
// sort was shared. Inside the window, on the Zen 3 host, pushes with the
// sort streamed and not measured within 2% of each other either way (14,000
// to 30,000 boxes, 8 and 15 threads).
constexpr int32_t kStreamSortedBoxes = 12289;

Stores sortedStores(int32_t count, const WorkerPool& pool) {
    return streamsWindow(count, kStreamSortedBoxes, pool) ? Stores::Streamed : Stores::Cached;
}

}  // namespace

void prepareStage(PushRun& run) {
    Ctx& ctx = run.ctx;
    const Stores stores = outputStores(run.count, ctx.pool);
    // On a path that tests bounds in 16-bit pairs, the boxes go in pairs
    // when the last push's boxes fitted 16 bits: half the bytes, for the
    // copy to read back in sorted order. If one of this push's boxes does
    // not fit, the boxes are prepared again in full.
    const bool paired = run.kernels.packsBounds &&
                        ctx.packedBounds == quorvex::PackedBounds::WhenTheyFit && ctx.boundsFit;
    const auto n = static_cast<uint64_t>(run.count);
    const uint64_t pieceSize = preparePieceSize(run.count);
    const uint64_t pieces = (n + pieceSize - 1) / pieceSize;
    if (ctx.sortRanges.size() < pieces) ctx.sortRanges.resize(pieces);
    auto prepareAll = [&](bool inPairs) {
        const PrepareArgs prep{run.boxes, 1.0 / static_cast<double>(run.settings.cellSize),
                               ctx.sortKeys.data(), ctx.fixedBoxes.data(), stores,
                               inPairs ? ctx.pairedBoxes.data() : nullptr};
        // Each piece returns the range of its keys for the sort.
        auto prepare = [&](uint64_t piece, uint64_t b, uint64_t e) {
            ctx.sortRanges[piece] =
                run.kernels.prepare(prep, static_cast<int32_t>(b), static_cast<int32_t>(e));
        };
        parallelPieces(ctx.pool, 0, n, pieceSize, prepare);
    };
    prepareAll(paired);
    ctx.boxesPaired = paired;
    if (!paired) return;
    uint32_t spread16 = 0;
    for (uint64_t k = 0; k < pieces; ++k) spread16 |= ctx.sortRanges[k].spread16;
    if ((spread16 >> 16) == 0) return;
    prepareAll(false);
    ctx.boxesPaired = false;
}

// After a start from the last order that did not pay, the sort sorts
// afresh for as many pushes as the last such rest, doubled, from one up to
// kLongestOrderRest; a start that pays ends the doubling. A scene whose
// boxes pass each other push after push (the hotspot scene) so tries the
// last order about once in 33 pushes, and one push whose boxes jump (a
// reset, or the comparison's steps starting again) costs one push sorted
// afresh. (A fixed rest of 32 made the comparison's one-thread push of
// 100,000 flat boxes 1.2 times as slow: its steps start again every five
// pushes.)
constexpr int32_t kLongestOrderRest = 32;

bool sortTriesLastOrder(Ctx& ctx) {
    if (ctx.orderRest == 0) return true;
    --ctx.orderRest;
    return false;
}

void sortStage(PushRun& run) {
    Ctx& ctx = run.ctx;
    const auto n = static_cast<uint64_t>(run.count);
    const uint64_t pieceSize = preparePieceSize(run.count);
    SortKeyRange all;
    for (uint64_t k = 0; k * pieceSize < n; ++k) all.add(ctx.sortRanges[k]);
    const OrderTrial trial = sortByKey(ctx.sortKeys.data(), n, all,
                                       {ctx.sortScratch, ctx.sortHistograms, ctx.sortRanges},
                                       ctx.pool, ctx.sortedBoxes.data(),
                                       sortedStores(run.count, ctx.pool), run.lastOrder);
    if (trial == OrderTrial::Paid) ctx.orderRestNext = 1;
    if (trial == OrderTrial::Unpaid) {
        ctx.orderRest = ctx.orderRestNext;
        ctx.orderRestNext = std::min(2 * ctx.orderRestNext, kLongestOrderRest);
    }
}

void gridStage(PushRun& run) {
    buildGridRuns(run.ctx, run.count, run.kernels.countRuns, run.ctx.pool);
}

void copyStage(PushRun& run) {
    Ctx& ctx = run.ctx;
    const Stores stores = outputStores(run.count, ctx.pool);
    // On a path that tests bounds in 16-bit pairs, the copy writes them so
    // when the last push's boxes fitted 16 bits. Then every run must be
    // sorted and fit, or the bounds are copied again in full: the pair
    // search, which reads only the pairs, never meets a run that needs more.
    // Otherwise the copy measures whether this push's boxes fit, for the next.
    BoundsCopy bounds = BoundsCopy::Full;
    if (run.kernels.packsBounds && ctx.packedBounds == quorvex::PackedBounds::WhenTheyFit)
        bounds = ctx.boundsFit ? BoundsCopy::Packed : BoundsCopy::Measured;
    bool fit = copyLinear(ctx, run.count, run.kernels.copy, bounds, stores, ctx.pool);
    if (bounds == BoundsCopy::Packed && !fit) {
        bounds = BoundsCopy::Measured;
        fit = copyLinear(ctx, run.count, run.kernels.copy, bounds, stores, ctx.pool);
    }
    ctx.boundsFit = fit;
    ctx.boundsPacked = bounds == BoundsCopy::Packed;
    ctx.orderedCount = run.count;
}

void densityStage(PushRun& run) {
    if (run.density == nullptr) return;
    auto estimate = [&](int32_t b, int32_t e) { estimateDensity(run.ctx, run.density, b, e); };
    parallelFor(run.ctx.pool, 0, static_cast<uint64_t>(run.count), kDensityGrain, estimate);
}

namespace {

// Pieces of the pair search, in blocks; compaction reuses them. About
// kSapPiecesEach pieces per participant, and none smaller than the grain:
// enough to even out crowded and empty parts of the scene, few enough that
// claiming them does not cost more than it saves. Nor larger than holds
// about kSapPieceBytes of pairs, judged by the pairs per position of the
// context's last search, so that a piece's pairs are still in its thread's
// cache when it moves them to their final place. (Where pairs are few, the
// bound is not reached: every piece costs its search some set-up, which on
// the flat scene made pieces of 512 positions 3% to 4% slower.)
constexpr uint64_t kSapPiecesEach = 32;
constexpr uint64_t kSapPieceBytes = 256 * 1024;

// Pairs per position of the last search from which the pieces of the pair
// search are claimed in piece order. Then a piece's place is known about one
// piece after it is done, and its thread moves it there from its cache;
// from shares, only the caller's pieces find their place so soon. On the
// hotspot scene (57 pairs per position) the push on 15 threads took 1.16
// (1,000,000 boxes) to 1.22 (100,000) times as long from shares; on the
// uniform scene (2 per position) claiming in order made it 2% slower, since
// a participant then no longer reads what it wrote in the stages before.
constexpr int64_t kInOrderPairsPerPosition = 8;

uint64_t sapPieceBlocks(int32_t count, const Ctx& ctx) {
    const uint64_t blocks = (static_cast<uint64_t>(count) + kSapBlock - 1) / kSapBlock;
    uint64_t size = blocks / (participants(ctx.pool) * kSapPiecesEach);
    if (ctx.searchedPositions > 0) {
        const int64_t blockBytes = 2 * sizeof(int32_t) * kSapBlock * ctx.searchedPairs /
                                   ctx.searchedPositions;
        if (blockBytes > 0) size = std::min<uint64_t>(size, kSapPieceBytes / blockBytes);
    }
    return pieceSizeFor(blocks, std::max(size, kSapGrainBlocks));
}

}  // namespace

void pairSearchStage(PushRun& run) {
    Ctx& ctx = run.ctx;
    run.pairTotal = 0;
    const SapArgs sap{ctx.minX.data(),        ctx.maxX.data(),
                      ctx.minY.data(),        ctx.maxY.data(),
                      ctx.minZ.data(),        ctx.maxZ.data(),
                      ctx.sortedToBox.data(), ctx.runStart.data(),
                      ctx.runShapes.data(),
                      static_cast<int32_t>(ctx.runStart.size()),
                      run.count,              run.settings.maxPairsPerBox,
                      run.pairFirst,          run.pairSecond,
                      ctx.pairCounts.data(),  &run.pairTotal,
                      ctx.probeLanes,          -1,
                      ctx.boundsPacked ? ctx.packX.data() : nullptr,
                      ctx.boundsPacked ? ctx.packY.data() : nullptr,
                      ctx.boundsPacked ? ctx.packZ.data() : nullptr};
    const auto n = static_cast<uint64_t>(run.count);
    const uint64_t blocks = (n + kSapBlock - 1) / kSapBlock;
    const uint64_t pieceBlocks = sapPieceBlocks(run.count, ctx);
    const uint64_t pieces = (blocks + pieceBlocks - 1) / pieceBlocks;
    ctx.pieceTotals.resize(pieces);
    beginPlacing(ctx.placedPieces, pieces, participants(ctx.pool));
    // Each piece's pairs end packed from its first slot on: written so under
    // a small cap, else packed from the slot blocks while they are in cache.
    // Then they move to their final place once it is known and free;
    // compaction moves the others.
    const int32_t m = run.settings.maxPairsPerBox;
    const bool packed = writesPacked(m);
    const int64_t pieceSlots = static_cast<int64_t>(pieceBlocks) * kSapBlock * (m > 0 ? m : 0);
    ctx.pieceSlots = pieceSlots;
    auto search = [&](uint64_t self, uint64_t piece, uint64_t b, uint64_t e) {
        // A participant that searches the pieces in order from the first
        // (the caller, where it searches alone) knows each one's final place
        // and finds it free: the piece's pairs go there, and nothing moves.
        const int64_t place = m > 0 ? freePlace(ctx.placedPieces, self, piece) : -1;
        SapArgs args = sap;
        if (packed) args.packedFrom = place;
        const int32_t found =
            run.kernels.sap(args, static_cast<int32_t>(b), static_cast<int32_t>(e));
        const auto first = static_cast<int32_t>(b * kSapBlock);
        const auto last = static_cast<int32_t>(e * kSapBlock < n ? e * kSapBlock : n);
        int32_t total = found;  // packed, or with no slot at all
        if (!packed) {
            total = compactPairs(ctx.pairCounts.data(), first, last, m, run.pairFirst,
                                 run.pairSecond, run.kernels.move,
                                 place >= 0 ? place : int64_t{first} * m);
        }
        ctx.pieceTotals[piece] = total;
        if (place >= 0) markPlaced(ctx.placedPieces, self, piece);
        pieceDone(ctx.placedPieces, self, piece, ctx.pieceTotals, pieceSlots, run.pairFirst,
                  run.pairSecond);
    };
    const bool inOrder = ctx.searchedPositions > 0 &&
                         ctx.searchedPairs >= kInOrderPairsPerPosition * ctx.searchedPositions;
    parallelPiecesBy(ctx.pool, 0, blocks, pieceBlocks, inOrder, search);
    ctx.searchedPairs = run.pairTotal;
    ctx.searchedPositions = run.count;
}

void compactionStage(PushRun& run) {
    Ctx& ctx = run.ctx;
    joinPieces(ctx.pieceTotals, ctx.pieceSlots, ctx.placedPieces, run.pairFirst, run.pairSecond,
               ctx.piecesMoved, ctx.pool);
}

int32_t runPipeline(const PathKernels& kernels, const double* boxes, int32_t* pairFirst,
                    int32_t* pairSecond, int32_t count, float* density, Ctx& ctx,
                    const PushSettings& settings) {
    if (!sizesServable(count, settings)) return 0;
    ctx.lastKernels = &kernels;

    WorkerPool& pool = ctx.pool;
    if (static_cast<int64_t>(pool.threads.size()) + 1 != static_cast<int64_t>(settings.threadCount))
        restartWorkers(pool, settings.threadCount);

    wakeWorkers(pool, rousesAll(count));
    SleepGuard guard{pool};
    ensureCapacity(ctx, count);
    if (kernels.packsBounds) ensurePairedCapacity(ctx);
    PushRun run{kernels, boxes, pairFirst, pairSecond, count, density, ctx, settings};
    // The sort may start from the last push's order, if it was of as many
    // boxes; until this push has copied its own, there is none.
    const bool tries = sortTriesLastOrder(ctx);
    run.lastOrder = tries && ctx.orderedCount == count ? ctx.sortedToBox.data() : nullptr;
    ctx.orderedCount = 0;
    prepareStage(run);
    sortStage(run);
    gridStage(run);
    copyStage(run);
    densityStage(run);
    pairSearchStage(run);
    compactionStage(run);
    return run.pairTotal;
}

}  // namespace quorvex
