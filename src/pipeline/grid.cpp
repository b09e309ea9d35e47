// Grid runs from the sorted keys, and the copy of the bounds into sorted order.

#include "pipeline/ctx.h"
#include "pipeline/stages.h"

namespace quorvex {

void buildGridRuns(Ctx& ctx, int32_t count) {
    std::vector<int32_t>& runStart = ctx.runStart;
    runStart.clear();
    if (runStart.capacity() < 1024) runStart.reserve(1024);
    const SortRecord* records = ctx.sortRecords.data();
    int32_t* runOf = ctx.runOf.data();
    runStart.push_back(0);
    uint64_t prev = records[0].key >> kZCellShift;
    int32_t run = 0;
    for (int32_t p = 0; p < count; ++p) {
        const uint64_t cell = records[p].key >> kZCellShift;
        if (cell != prev) {
            runStart.push_back(p);
            ++run;
            prev = cell;
        }
        runOf[p] = run;
    }
    runStart.push_back(count);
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
