#pragma once

// The records that the preparation writes and the later stages read.

#include <cstdint>

namespace quorvex {

// key = (zCell << 36) | xKey, compared as unsigned.
struct SortRecord {
    int32_t boxIndex;
    uint64_t key;
};

// A sorted position as the sort hands it to the stages after it: the box
// there and its Z cell (its key's field above bit 36), half the bytes of a
// record.
struct SortedBox {
    int32_t boxIndex;
    uint32_t cell;
};

// World coordinates x 64, truncated toward zero, in the input order.
struct FixedBox {
    int32_t minX, minY, minZ, maxX, maxY, maxZ;
};

// The same box with each axis in 16-bit halves (see packedBounds), where
// every coordinate fits 16 bits: half the bytes, which the copy reads back
// in sorted order, in no order in memory.
struct PairedBox {
    int32_t x, y, z;
};

// The range of both fields of the sort keys (the Z cell above bit 36, the X
// key below), and the OR of the box indices, of some records.
struct SortKeyRange {
    uint64_t highMin = ~uint64_t{0}, highMax = 0;
    uint64_t lowMin = ~uint64_t{0}, lowMax = 0;
    uint32_t indices = 0;
    // Where the preparation wrote paired boxes, the OR of every coordinate
    // + 2^15 of them: a bit above 15 set if one does not fit 16 bits.
    uint32_t spread16 = 0;

    void add(const SortKeyRange& o) {
        highMin = o.highMin < highMin ? o.highMin : highMin;
        highMax = o.highMax > highMax ? o.highMax : highMax;
        lowMin = o.lowMin < lowMin ? o.lowMin : lowMin;
        lowMax = o.lowMax > lowMax ? o.lowMax : lowMax;
        indices |= o.indices;
        spread16 |= o.spread16;
    }
    void addKey(uint64_t key, int32_t boxIndex);
};

static_assert(sizeof(SortRecord) == 16, "sort records lie 16 bytes apart");
static_assert(sizeof(SortedBox) == 8, "sorted boxes lie 8 bytes apart");
static_assert(sizeof(FixedBox) == 24);
static_assert(sizeof(PairedBox) == 12);

// Fixed point: 1/64 world unit per step, so every coordinate strictly within
// +-2^25 world units fits an int32 after scaling.
inline constexpr double kFixedScale = 64.0;
// Shifts minimum X and Z before the key is taken, so that every coordinate
// of the valid range gives a non-negative key field: 5e7 exceeds the 2^25
// bound with room to spare, and (2^25 + 5e7) x 64 still fits the 36-bit
// X field.
inline constexpr double kWorldOffset = 50000000.0;
inline constexpr uint64_t kXKeyMask = 0xFFFFFFFFFull;  // the low 36 bits
inline constexpr int kZCellShift = 36;

inline SortedBox sortedBoxOf(const SortRecord& r) {
    return {r.boxIndex, static_cast<uint32_t>(r.key >> kZCellShift)};
}

inline void SortKeyRange::addKey(uint64_t key, int32_t boxIndex) {
    const uint64_t high = key >> kZCellShift;
    const uint64_t low = key & kXKeyMask;
    highMin = high < highMin ? high : highMin;
    highMax = high > highMax ? high : highMax;
    lowMin = low < lowMin ? low : lowMin;
    lowMax = low > lowMax ? low : lowMax;
    indices |= static_cast<uint32_t>(boxIndex);
}

}  // namespace quorvex
