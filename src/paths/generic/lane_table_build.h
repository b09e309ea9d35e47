#pragma once

// The lane-index table of one path's width, built by the compiler: 64 bytes
// for 4 lanes, 2 KiB for 8. Internal linkage: each path's copy is compiled
// for that path's instruction set.

#include "paths/lane_table.h"

namespace quorvex {
namespace {

template <int W>
constexpr LaneIndexTable<W> compiledLaneTable() {
    LaneIndexTable<W> table{};
    for (int mask = 0; mask < (1 << W); ++mask) {
        int c = 0;
        for (int k = 0; k < W; ++k)
            if (mask & (1 << k)) table.lanes[mask][c++] = static_cast<uint8_t>(k);
        for (; c < W; ++c) table.lanes[mask][c] = 0;
    }
    return table;
}

}  // namespace
}  // namespace quorvex
