// Grid runs from the sorted keys, and the copy of the bounds into sorted order.

#include "pipeline/ctx.h"
#include "pipeline/stages.h"

namespace quorvex {

namespace {

inline uint64_t cellOf(const SortRecord* records, int32_t p) { return records[p].key >> kZCellShift; }

// Whether sorted position p starts a grid run other than the first.
inline bool startsRun(const SortRecord* records, int32_t p) {
    return p > 0 && cellOf(records, p) != cellOf(records, p - 1);
}

}  // namespace

void buildGridRuns(Ctx& ctx, int32_t count, WorkerPool& pool) {
    const SortRecord* records = ctx.sortRecords.data();
    int32_t* runOf = ctx.runOf.data();
    std::vector<int32_t>& runStart = ctx.runStart;
    const auto n = static_cast<uint64_t>(count);
    const uint64_t pieceSize = pieceSizeFor(n, kGridGrain);
    std::vector<int32_t>& runsBefore = ctx.gridPieceRuns;
    runsBefore.resize((n + pieceSize - 1) / pieceSize);
    // The runs that start in each piece, then where each piece's runs begin.
    auto countStarts = [&](uint64_t k, uint64_t b, uint64_t e) {
        int32_t starts = 0;
        for (auto p = static_cast<int32_t>(b); p < static_cast<int32_t>(e); ++p)
            starts += startsRun(records, p) ? 1 : 0;
        runsBefore[k] = starts;
    };
    parallelPieces(pool, 0, n, pieceSize, countStarts);
    int32_t runs = 0;
    for (int32_t& r : runsBefore) {
        const int32_t here = r;
        r = runs;
        runs += here;
    }
    runStart.resize(static_cast<size_t>(runs) + 2);
    runStart.front() = 0;
    runStart.back() = count;
    auto mark = [&](uint64_t k, uint64_t b, uint64_t e) {
        int32_t run = runsBefore[k];
        for (auto p = static_cast<int32_t>(b); p < static_cast<int32_t>(e); ++p) {
            if (startsRun(records, p)) runStart[static_cast<size_t>(++run)] = p;
            runOf[p] = run;
        }
    };
    parallelPieces(pool, 0, n, pieceSize, mark);
}

void copyLinear(Ctx& ctx, int32_t begin, int32_t end) {
    const SortRecord* records = ctx.sortRecords.data();
    const FixedBox* fixed = ctx.fixedBoxes.data();
    for (int32_t p = begin; p < end; ++p) {
        const int32_t b = records[p].boxIndex;
        const FixedBox& f = fixed[b];
        ctx.sortedToBox[p] = b;
        ctx.minX[p] = f.minX;
        ctx.minY[p] = f.minY;
        ctx.minZ[p] = f.minZ;
        ctx.maxX[p] = f.maxX;
        ctx.maxY[p] = f.maxY;
        ctx.maxZ[p] = f.maxZ;
    }
}

}  // namespace quorvex
