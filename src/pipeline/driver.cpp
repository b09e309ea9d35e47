#include "pipeline/driver.h"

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

// Sizes the library cannot serve: a negative thread count, and counts whose
// slot offsets or coordinate counts overflow int32.
bool sizesServable(int32_t count, int32_t maxPairsPerBox, int32_t threadCount) {
    return threadCount >= 0 && count <= kMaxBoxes &&
           static_cast<int64_t>(count) * maxPairsPerBox <= INT32_MAX;
}

}  // namespace

int32_t runPipeline(const PathKernels& kernels, const double* boxes, int32_t* pairFirst,
                    int32_t* pairSecond, int32_t count, float* density, Ctx& ctx,
                    const PushSettings& settings) {
    const int32_t maxPairsPerBox = settings.maxPairsPerBox;
    if (!sizesServable(count, maxPairsPerBox, settings.threadCount)) return 0;
    ctx.lastKernels = &kernels;

    WorkerPool& pool = ctx.pool;
    if (static_cast<int64_t>(pool.threads.size()) + 1 != static_cast<int64_t>(settings.threadCount))
        restartWorkers(pool, settings.threadCount);

    int32_t pairTotal = 0;
    {
        wakeWorkers(pool);
        SleepGuard guard{pool};
        const double invCellSize = 1.0 / static_cast<double>(settings.cellSize);
        ensureCapacity(ctx, count);
        const auto n = static_cast<uint64_t>(count);

        // Sort keys and fixed-point boxes, in input order.
        const PrepareArgs prep{boxes, invCellSize, ctx.sortRecords.data(), ctx.fixedBoxes.data()};
        auto prepare = [&](int32_t b, int32_t e) { kernels.prepare(prep, b, e); };
        parallelFor(pool, 0, n, prepare);

        sortByKey(ctx.sortRecords.data(), n, ctx.sortScratch, ctx.sortHistograms, pool);
        buildGridRuns(ctx, count);

        // The bounds, one array per coordinate, in sorted order.
        auto copy = [&](int32_t b, int32_t e) { copyLinear(ctx, b, e); };
        parallelFor(pool, 0, n, copy);

        if (density != nullptr) {
            auto estimate = [&](int32_t b, int32_t e) { estimateDensity(ctx, density, b, e); };
            parallelFor(pool, 0, ctx.runStart.size() - 1, estimate);
        }

        // Each position's pairs into its slot block, by blocks of positions.
        const SapArgs sap{ctx.minX.data(),        ctx.maxX.data(),
                          ctx.minY.data(),        ctx.maxY.data(),
                          ctx.minZ.data(),        ctx.maxZ.data(),
                          ctx.sortedToBox.data(), ctx.runOf.data(),
                          ctx.runStart.data(),    static_cast<int32_t>(ctx.runStart.size()),
                          count,                  maxPairsPerBox,
                          pairFirst,              pairSecond,
                          ctx.pairCounts.data(),  &pairTotal};
        auto search = [&](int32_t b, int32_t e) { kernels.sap(sap, b, e); };
        parallelFor(pool, 0, (n + kSapBlock - 1) / kSapBlock, search);
    }

    // The slot blocks packed to the front, on the caller while the workers
    // settle into sleep.
    compactPairs(ctx.pairCounts.data(), count, maxPairsPerBox, pairFirst, pairSecond,
                 kernels.move);
    return pairTotal;
}

}  // namespace quorvex
