// Grid runs from the sorted keys, and the copy of the bounds into sorted order.

#include "pipeline/ctx.h"
#include "pipeline/stages.h"

namespace quorvex {

// Finds the runs of the sorted boxes and copies their bounds into sorted order, in two passes over
// the same pieces. The first counts run starts per piece and turns the counts into running totals
// in ctx.gridPieceRuns. The second, copyLinear, gives each piece its total as the number to go on
// from, so it must follow with the same count. Runs that cross pieces are joined on the caller
// afterwards.
void buildGridRuns(Ctx& ctx, int32_t count, CountRunsKernel countRuns, WorkerPool& pool) {
    const SortedBox* sorted = ctx.sortedBoxes.data();
    std::vector<int32_t>& runStart = ctx.runStart;
    const auto n = static_cast<uint64_t>(count);
    const uint64_t pieceSize = pieceSizeFor(n, kCopyGrain);
    std::vector<int32_t>& runsBefore = ctx.gridPieceRuns;
    runsBefore.resize((n + pieceSize - 1) / pieceSize);
    // The runs that start in each piece of the copy, then the runs before
    // each piece, from which the copy numbers the runs it meets.
    auto countStarts = [&](uint64_t k, uint64_t b, uint64_t e) {
        runsBefore[k] = countRuns(sorted, static_cast<int32_t>(b), static_cast<int32_t>(e));
    };
    parallelPieces(pool, 0, n, pieceSize, countStarts);
    int32_t runs = 0;
    // Counts 2, 0, 3 become 0, 2, 2, with runs ending at 5.
    for (int32_t& r : runsBefore) {
        const int32_t here = r;
        r = runs;
        runs += here;
    }
    // Five counted starts give seven entries, bounding six runs. Only the two outer entries are
    // set here.
    runStart.resize(static_cast<size_t>(runs) + 2);
    runStart.front() = 0;
    runStart.back() = count;
}

bool copyLinear(Ctx& ctx, int32_t count, CopyKernel copyBounds, BoundsCopy bounds,
                Stores stores, WorkerPool& pool) {
    // With no pieces, ends[0] below would not exist.
    if (count == 0) return false;
    const bool packs = bounds == BoundsCopy::Packed;
    const auto n = static_cast<uint64_t>(count);
    // Must match the cut in buildGridRuns, since runsBefore is indexed by piece.
    const uint64_t pieceSize = pieceSizeFor(n, kCopyGrain);
    const uint64_t pieces = (n + pieceSize - 1) / pieceSize;
    ctx.runShapes.resize(ctx.runStart.size() - 1);
    // Two entries per piece, so pieces write their ends without sharing any.
    ctx.copyPieceRuns.resize(2 * pieces);
    RunPart* ends = ctx.copyPieceRuns.data();
    const int32_t* runsBefore = ctx.gridPieceRuns.data();
    const CopyArgs args{ctx.sortedBoxes.data(), ctx.fixedBoxes.data(), ctx.minX.data(),
                        ctx.maxX.data(),        ctx.minY.data(),       ctx.maxY.data(),
                        ctx.minZ.data(),        ctx.maxZ.data(),       ctx.sortedToBox.data(),
                        ctx.runStart.data(),    ctx.runShapes.data(),
                        stores,
                        packs ? ctx.packX.data() : nullptr,
                        packs ? ctx.packY.data() : nullptr,
                        packs ? ctx.packZ.data() : nullptr,
                        bounds != BoundsCopy::Full,
                        ctx.boxesPaired ? ctx.pairedBoxes.data() : nullptr};
    auto copy = [&](uint64_t k, uint64_t b, uint64_t e) {
        copyBounds(args, static_cast<int32_t>(b), static_cast<int32_t>(e), runsBefore[k],
                   ends + 2 * k);
    };
    parallelPieces(pool, 0, n, pieceSize, copy);
    // The runs that cross pieces, joined in order.
    RunPart open = ends[0];
    for (uint64_t i = 1; i < 2 * pieces; ++i) {
        const RunPart& next = ends[i];
        // A negative run marks an entry that holds no part.
        if (next.run < 0) continue;
        if (next.run == open.run) {
            open.join(next);
        } else {
            // A new run number closes the open one: for runs 0, 3, 3, -1, 3, 5, run 3 is stored
            // when 5 comes, from three parts.
            ctx.runShapes[static_cast<size_t>(open.run)] = open.shape();
            open = next;
        }
    }
    // No later entry closes the last run.
    ctx.runShapes[static_cast<size_t>(open.run)] = open.shape();
    // A full copy returns false whatever the shapes; otherwise one run that is not small or not
    // sorted is enough for false.
    bool fit = bounds != BoundsCopy::Full;
    for (const RunShape& shape : ctx.runShapes) fit &= shape.small && shape.sorted;
    return fit;
}

}  // namespace quorvex
