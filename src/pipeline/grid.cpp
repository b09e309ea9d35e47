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
    std::vector<int32_t>& runStart = ctx.runStart;
    const auto n = static_cast<uint64_t>(count);
    const uint64_t pieceSize = pieceSizeFor(n, kCopyGrain);
    std::vector<int32_t>& runsBefore = ctx.gridPieceRuns;
    runsBefore.resize((n + pieceSize - 1) / pieceSize);
    // The runs that start in each piece of the copy, then the runs before
    // each piece, from which the copy numbers the runs it meets.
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
}

namespace {

inline uint32_t biased(int32_t v) { return static_cast<uint32_t>(v) + (1u << 30); }

// Copies positions [begin, end), numbers their grid runs from `run`, the
// runs before the piece, and measures them: the shapes of the runs that
// start and end inside go straight to runShapes, the first and the last run
// of the piece, which may go on in its neighbours, to `ends`.
void copyPiece(Ctx& ctx, int32_t begin, int32_t end, int32_t run, RunPart* ends) {
    const SortRecord* records = ctx.sortRecords.data();
    const FixedBox* fixed = ctx.fixedBoxes.data();
    int32_t* runStart = ctx.runStart.data();
    // The boxes are read in sorted order, which is no order in memory: ask
    // for them some positions ahead so that their misses overlap, both lines
    // of the boxes that straddle two.
    constexpr int32_t kAhead = 64;
    uint64_t cell = cellOf(records, begin);
    if (startsRun(records, begin)) runStart[++run] = begin;
    RunPart part;
    part.run = run;
    ends[1].run = -1;  // no second end unless the piece reaches another run
    bool first = true;
    for (int32_t p = begin; p < end; ++p) {
        if (p + kAhead < end) {
            const char* ahead = reinterpret_cast<const char*>(&fixed[records[p + kAhead].boxIndex]);
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + sizeof(FixedBox) - 1);
        }
        const int32_t b = records[p].boxIndex;
        if (const uint64_t c = records[p].key >> kZCellShift; c != cell) {
            cell = c;
            runStart[++run] = p;
            if (first)
                ends[0] = part;
            else
                ctx.runShapes[static_cast<size_t>(part.run)] = part.shape();
            first = false;
            part = RunPart{};
            part.run = run;
        }
        const FixedBox& f = fixed[b];
        ctx.runOf[p] = run;
        ctx.sortedToBox[p] = b;
        ctx.minX[p] = f.minX;
        ctx.minY[p] = f.minY;
        ctx.minZ[p] = f.minZ;
        ctx.maxX[p] = f.maxX;
        ctx.maxY[p] = f.maxY;
        ctx.maxZ[p] = f.maxZ;
        part.add(f.minX, int64_t{f.maxX} - f.minX,
                 biased(f.minX) | biased(f.maxX) | biased(f.minY) | biased(f.maxY) |
                     biased(f.minZ) | biased(f.maxZ));
    }
    ends[first ? 0 : 1] = part;
}

}  // namespace

void copyLinear(Ctx& ctx, int32_t count, WorkerPool& pool) {
    if (count == 0) return;
    const auto n = static_cast<uint64_t>(count);
    const uint64_t pieceSize = pieceSizeFor(n, kCopyGrain);
    const uint64_t pieces = (n + pieceSize - 1) / pieceSize;
    ctx.runShapes.resize(ctx.runStart.size() - 1);
    ctx.copyPieceRuns.resize(2 * pieces);
    RunPart* ends = ctx.copyPieceRuns.data();
    const int32_t* runsBefore = ctx.gridPieceRuns.data();
    auto copy = [&](uint64_t k, uint64_t b, uint64_t e) {
        copyPiece(ctx, static_cast<int32_t>(b), static_cast<int32_t>(e), runsBefore[k],
                  ends + 2 * k);
    };
    parallelPieces(pool, 0, n, pieceSize, copy);
    // The runs that cross pieces, joined in order.
    RunPart open = ends[0];
    for (uint64_t i = 1; i < 2 * pieces; ++i) {
        const RunPart& next = ends[i];
        if (next.run < 0) continue;
        if (next.run == open.run) {
            open.join(next);
        } else {
            ctx.runShapes[static_cast<size_t>(open.run)] = open.shape();
            open = next;
        }
    }
    ctx.runShapes[static_cast<size_t>(open.run)] = open.shape();
}

}  // namespace quorvex
