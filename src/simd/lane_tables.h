#pragma once

#include <cstdint>

namespace quorvex {

// For every W-bit lane mask M, the indices of its set bits in ascending
// order followed by zeros: entry M starts at int32 index M * W.
template <int W>
struct alignas(64) LaneIndexTable {
    int32_t lanes[1 << W][W];
    bool built;
};

extern LaneIndexTable<4> laneTable4;
extern LaneIndexTable<8> laneTable8;
extern LaneIndexTable<16> laneTable16;

void buildLaneTable(LaneIndexTable<4>& table);
void buildLaneTable(LaneIndexTable<8>& table);
void buildLaneTable(LaneIndexTable<16>& table);

}  // namespace quorvex
