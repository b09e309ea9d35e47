// tryPush under every fault push can meet: each allocation of a first push
// and each thread start of its pool fails in turn. Each time the status names
// the failure instead of an exception leaving the call, and the same context
// then gives what a fresh one gives.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "alloc_hooks.h"
#include "quorvex.h"
#include "scene.h"

namespace quorvex::reliability {
namespace {

constexpr int32_t kCap = 6;
constexpr int32_t kCellSize = 4;
constexpr int32_t kThreads = 5;
// Above 256 boxes, so that the radix sort allocates too; with density.
const SceneShape kShape{700, 30, 2, 21};

struct Outcome {
    int32_t status;
    uint64_t allocations;   // counted in the faulted call
    uint64_t threadStarts;  // counted in the faulted call
    PushResult recovered;
};

// A fresh context whose first tryPush runs with the given faults armed, then
// a second tryPush on the same context with none.
Outcome faultedThenRecovered(const std::vector<double>& boxes, uint64_t failAllocationAt,
                             uint64_t failThreadStartAt) {
    Cfg* cfg = createCfg(kCap, kCellSize, 0, kThreads);
    Ctx* ctx = createCtx();
    PushBuffers buffers(kShape.count, kCap, true);
    const auto tryOnce = [&] {
        return tryPush(boxes.data(), buffers.pairFirst.data(), buffers.pairSecond.data(),
                       kShape.count, buffers.density.data(), ctx, cfg);
    };
    Outcome o;
    {
        CountingScope scope(failAllocationAt, failThreadStartAt);
        o.status = tryOnce();
        scope.finish();
        o.allocations = scope.allocations();
        o.threadStarts = scope.threadStarts();
    }
    o.recovered = buffers.result(tryOnce());
    destroyCtx(ctx);
    destroyCfg(cfg);
    return o;
}

TEST(TryPushFaults, EveryFailureComesBackAsItsStatus) {
    const std::vector<double> boxes = makeScene(kShape);
    const PushResult expected = pushFresh(boxes, kCap, kCellSize, kThreads, true);
    ASSERT_GT(expected.total, 0);

    const Outcome clean = faultedThenRecovered(boxes, 0, 0);
    ASSERT_EQ(clean.status, expected.total);
    ASSERT_GT(clean.allocations, 0u);
    ASSERT_EQ(clean.threadStarts, static_cast<uint64_t>(kThreads - 1));

    for (uint64_t k = 1; k <= clean.allocations; ++k) {
        SCOPED_TRACE("failed allocation " + std::to_string(k));
        const Outcome o = faultedThenRecovered(boxes, k, 0);
        EXPECT_EQ(o.status, QUORVEX_OUT_OF_MEMORY);
        EXPECT_EQ(o.recovered, expected);
    }
    for (uint64_t k = 1; k <= clean.threadStarts; ++k) {
        SCOPED_TRACE("refused thread start " + std::to_string(k));
        const Outcome o = faultedThenRecovered(boxes, 0, k);
        EXPECT_EQ(o.status, QUORVEX_THREAD_START_REFUSED);
        EXPECT_EQ(o.recovered, expected);
    }
}

}  // namespace
}  // namespace quorvex::reliability
