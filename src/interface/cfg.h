#pragma once

#include <cstdint>

// The configuration record, stored exactly as the host passed it.
struct Cfg {
    int32_t maxPairsPerBox;
    int32_t cellSize;
    // Kept so that the record keeps its four-field layout for hosts that
    // fill it; no operation reads it.
    int32_t reserved;
    int32_t threadCount;
};

static_assert(sizeof(Cfg) == 16, "Cfg is four int32 in a fixed order");
