#pragma once

#include <cstdint>

namespace quorvex {

// For every W-bit lane mask M, the indices of its set bits in ascending
// order followed by zeros. The 4- and 8-lane paths each build the table of
// their width (generic/lane_table_build.h); the 16-lane path packs its lanes
// with a compress instruction and needs none.
template <int W>
struct alignas(64) LaneIndexTable {
    uint8_t lanes[1 << W][W];
};

static_assert(sizeof(LaneIndexTable<8>) == 256 * 8, "one byte per lane index");

namespace baseline {
const LaneIndexTable<4>& laneTable();
}
namespace avx2 {
const LaneIndexTable<8>& laneTable();
}

}  // namespace quorvex
