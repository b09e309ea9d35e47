#pragma once

#include <cstdint>

namespace quorvex {

// key = (zCell << 36) | xKey, compared as unsigned.
struct SortRecord {
    int32_t boxIndex;
    uint64_t key;
};

// World coordinates x 64, truncated toward zero, in the input order.
struct FixedBox {
    int32_t minX, minY, minZ, maxX, maxY, maxZ;
};

static_assert(sizeof(SortRecord) == 16, "sort records lie 16 bytes apart");
static_assert(sizeof(FixedBox) == 24);

inline constexpr double kWorldOffset = 50000000.0;
inline constexpr double kFixedScale = 64.0;
inline constexpr uint64_t kXKeyMask = 0xFFFFFFFFFull;
inline constexpr int kZCellShift = 36;

}  // namespace quorvex
