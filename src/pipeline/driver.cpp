#include "pipeline/driver.h"

#include <cstdint>

#include "context/ctx.h"
#include "interface/cfg.h"
#include "pipeline/stages.h"

namespace quorvex {
namespace {

// Puts the workers back to sleep on every way out of the parallel stages.
struct SleepGuard {
    WorkerPool& pool;
    ~SleepGuard() { sleepWorkers(pool); }
};

bool argumentsValid(const double* boxes, const int32_t* pairFirst, const int32_t* pairSecond,
                    int32_t count, const Ctx* ctx, const Cfg* cfg) {
    return ctx != nullptr && pairSecond != nullptr && pairFirst != nullptr && boxes != nullptr &&
           count >= 2 && cfg != nullptr;
}

// Sizes the library cannot serve: a negative thread count, and counts whose
// slot offsets or coordinate counts overflow int32.
bool sizesServable(int32_t count, int32_t maxPairsPerBox, int32_t threadCount) {
    return threadCount >= 0 && count <= kMaxBoxes &&
           static_cast<int64_t>(count) * maxPairsPerBox <= INT32_MAX;
}

}  // namespace

int32_t runPipeline(const PathKernels& kernels, const double* boxes, int32_t* pairFirst,
                    int32_t* pairSecond, int32_t count, float* density, Ctx* ctx,
                    const Cfg* cfg) {
    if (!argumentsValid(boxes, pairFirst, pairSecond, count, ctx, cfg)) return 0;
    const int32_t threadCount = cfg->threadCount;
    const int32_t maxPairsPerBox = cfg->maxPairsPerBox;
    const int32_t cellSize = cfg->cellSize;
    if (!sizesServable(count, maxPairsPerBox, threadCount)) return 0;

    WorkerPool& pool = ctx->pool;
    if (static_cast<int64_t>(pool.threads.size()) + 1 != static_cast<int64_t>(threadCount))
        restartWorkers(pool, threadCount);

    int32_t pairTotal = 0;
    {
        wakeWorkers(pool);
        SleepGuard guard{pool};
        const double invCellSize = 1.0 / static_cast<double>(cellSize);
        ensureCapacity(*ctx, count);
        const auto n = static_cast<uint64_t>(count);

        // "Prepare Data"
        const PrepareArgs prep{boxes, invCellSize, ctx->sortRecords.data(), ctx->fixedBoxes.data()};
        auto prepare = [&](int32_t b, int32_t e) { kernels.prepare(prep, b, e); };
        parallelFor(pool, 0, n, prepare);

        // "Sort"
        sortByKey(ctx->sortRecords.data(), n, ctx->sortScratch, ctx->sortHistograms, pool);

        // "Build Grid Runs"
        buildGridRuns(*ctx, count);

        // "Copy Data to Linear Array"
        auto copy = [&](int32_t b, int32_t e) { copyLinear(*ctx, b, e); };
        parallelFor(pool, 0, n, copy);

        // "Density Estimation"
        if (density != nullptr) {
            auto estimate = [&](int32_t b, int32_t e) { estimateDensity(*ctx, density, b, e); };
            parallelFor(pool, 0, ctx->runStart.size() - 1, estimate);
        }

        // "SAP"
        const SapArgs sap{ctx->minX.data(),        ctx->maxX.data(),
                          ctx->minY.data(),        ctx->maxY.data(),
                          ctx->minZ.data(),        ctx->maxZ.data(),
                          ctx->sortedToBox.data(), ctx->runOf.data(),
                          ctx->runStart.data(),    static_cast<int32_t>(ctx->runStart.size()),
                          count,                   maxPairsPerBox,
                          pairFirst,               pairSecond,
                          ctx->pairCounts.data(),  &pairTotal};
        auto search = [&](int32_t b, int32_t e) { kernels.sap(sap, b, e); };
        parallelFor(pool, 0, (n + kSapBlock - 1) / kSapBlock, search);
    }

    // "Compaction", on the caller while the workers settle into sleep.
    compactPairs(ctx->pairCounts.data(), count, maxPairsPerBox, pairFirst, pairSecond,
                 kernels.move);
    return pairTotal;
}

int32_t pushBaseline(const double* boxes, int32_t* pairFirst, int32_t* pairSecond, int32_t count,
                     float* density, Ctx* ctx, const Cfg* cfg) {
    static constexpr PathKernels kernels{baseline::prepareBoxes, baseline::sapBlocks,
                                         baseline::moveEntries};
    return runPipeline(kernels, boxes, pairFirst, pairSecond, count, density, ctx, cfg);
}

}  // namespace quorvex
