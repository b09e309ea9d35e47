// Density: boxes in a window of up to nine sorted positions of the box's
// grid run, over the spread of their minimum X in world units plus 0.1.

#include <algorithm>

#include "pipeline/ctx.h"
#include "pipeline/stages.h"

namespace quorvex {
namespace {

// World units per fixed-point step, 1 / kFixedScale, exact in single precision.
constexpr float kUnitsPerStep = 0.015625f;
static_assert(kUnitsPerStep * static_cast<float>(kFixedScale) == 1.0f);

}  // namespace

void estimateDensity(const Ctx& ctx, float* density, int32_t begin, int32_t end) {
    const int32_t* runStart = ctx.runStart.data();
    const int32_t* minX = ctx.minX.data();
    const int32_t* sortedToBox = ctx.sortedToBox.data();
    // The run of p, the last that starts at or before it, followed forward.
    auto r = std::upper_bound(ctx.runStart.begin(), ctx.runStart.end(), begin) - 1 -
             ctx.runStart.begin();
    for (int32_t p = begin; p < end; ++p) {
        while (runStart[r + 1] <= p) ++r;
        const int32_t s = runStart[r];
        const int32_t e = runStart[r + 1];
        const int32_t lo = p - 4 > s ? p - 4 : s;
        const int32_t hi = p + 4 < e - 1 ? p + 4 : e - 1;
        float value = 0.0f;
        if (hi > lo) {
            // Each operation rounded on its own: convert, multiply, add, divide.
            // A 32-bit difference that wraps, as out-of-range minima can make it.
            const auto diff = static_cast<int32_t>(static_cast<uint32_t>(minX[hi]) -
                                                   static_cast<uint32_t>(minX[lo]));
            const float spread = static_cast<float>(diff);
            const float d = spread * kUnitsPerStep + 0.1f;
            value = static_cast<float>(hi - lo + 1) / d;
        }
        density[sortedToBox[p]] = value;
    }
}

}  // namespace quorvex
