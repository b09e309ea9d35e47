#pragma once

#include <cstdint>

namespace quorvex {

// For every W-bit lane mask M, the indices of its set bits in ascending
// order followed by zeros. Each path builds the table of its own width; see
// generic/lane_table_build.h.
template <int W>
struct alignas(64) LaneIndexTable {
    uint8_t lanes[1 << W][W];
};

static_assert(sizeof(LaneIndexTable<16>) == 65536 * 16, "one byte per lane index");

namespace baseline {
const LaneIndexTable<4>& laneTable();
}
namespace avx2 {
const LaneIndexTable<8>& laneTable();
}
namespace avx512 {
// Built on first use, so that a process that never takes the 16-lane path
// never writes its megabyte.
const LaneIndexTable<16>& laneTable();
}

}  // namespace quorvex
