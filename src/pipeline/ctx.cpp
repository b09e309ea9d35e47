#include "pipeline/ctx.h"

#include <initializer_list>

namespace quorvex {
namespace {

template <class F>
void forEachBoxArray(Ctx& ctx, F&& f) {
    // Field order: growth resizes them in this order.
    f(ctx.sortKeys);
    f(ctx.sortedBoxes);
    f(ctx.minX);
    f(ctx.maxX);
    f(ctx.minY);
    f(ctx.maxY);
    f(ctx.minZ);
    f(ctx.maxZ);
    f(ctx.sortedToBox);
    f(ctx.fixedBoxes);
    f(ctx.pairCounts);
}

}  // namespace

void ensureCapacity(Ctx& ctx, int32_t count) {
    if (ctx.capacity >= count) return;
    const auto n = static_cast<std::size_t>(count);
    if (ctx.capacity == -1)
        forEachBoxArray(ctx, [n](auto& a) { a.assignZeroed(n); });
    else
        forEachBoxArray(ctx, [n](auto& a) { a.resize(n); });
    // Only once every array is sized: a failure above leaves the old value,
    // and the next push repeats the sizing.
    ctx.capacity = count;
}

void ensurePairedCapacity(Ctx& ctx) {
    if (ctx.pairedCapacity >= ctx.capacity) return;
    const auto n = static_cast<std::size_t>(ctx.capacity);
    for (auto* a : {&ctx.packX, &ctx.packY, &ctx.packZ}) a->resize(n);
    ctx.pairedBoxes.resize(n + 1);
    ctx.pairedCapacity = ctx.capacity;
}

}  // namespace quorvex
