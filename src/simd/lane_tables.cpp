/*
 * Defines the three lane tables and fills them during static initialization. The public overloads
 * share one template, whose built flag makes a repeat call return at once.
 */
#include "simd/lane_tables.h"

namespace quorvex {

LaneIndexTable<4> laneTable4;
LaneIndexTable<8> laneTable8;
LaneIndexTable<16> laneTable16;

namespace {

template <int W>
void build(LaneIndexTable<W>& table) {
    if (table.built) return;
    table.built = true;
    for (int mask = 0; mask < (1 << W); ++mask) {
        // With W = 4 and mask 0b1010, k = 1 and 3 are stored, giving 1, 3, 0, 0.
        int c = 0;
        for (int k = 0; k < W; ++k)
            if (mask & (1 << k)) table.lanes[mask][c++] = k;
        for (; c < W; ++c) table.lanes[mask][c] = 0;
    }
}

// Built on the loading thread, before any entry point can run.
struct BuildAtLoad {
    BuildAtLoad() {
        buildLaneTable(laneTable16);
        buildLaneTable(laneTable8);
        buildLaneTable(laneTable4);
    }
} buildAtLoad;

}  // namespace

void buildLaneTable(LaneIndexTable<4>& table) { build(table); }
void buildLaneTable(LaneIndexTable<8>& table) { build(table); }
void buildLaneTable(LaneIndexTable<16>& table) { build(table); }

}  // namespace quorvex
