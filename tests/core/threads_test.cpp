// Results that do not depend on how the stages share their work: every
// thread count, more threads than cores, a worker that starts late, and a
// pool that costs nothing once the push is over.

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "guarded.h"
#include "quorvex.h"
#include "reference_model.h"
#include "scenes.h"

namespace quorvex::testkit {
namespace {

// Scenes large enough that every stage is shared: the radix sort in several
// pieces, the pair search in many, and enough pairs that compaction runs on
// every participant too.
SceneCase crowd(const char* name, uint64_t seed, int32_t n, double side, int32_t m) {
    SceneCase s{name, seed, {}, m, 2};
    SceneRandom rng(seed);
    for (int32_t i = 0; i < n; ++i) {
        const double x = rng.onGrid(0, side), y = rng.onGrid(0, side), z = rng.onGrid(0, side);
        addBox(s.boxes, x, y, z, x + rng.onGrid(0.5, 2), y + rng.onGrid(0.5, 2), z + rng.onGrid(0.5, 1.5));
    }
    return s;
}

const std::vector<SceneCase>& sharedScenes() {
    static const std::vector<SceneCase> scenes = [] {
        const bool quick = quickMode();
        return std::vector<SceneCase>{
            crowd("sparse_crowd", 11, quick ? 20000 : 60000, quick ? 60 : 100, 8),
            crowd("dense_crowd", 12, quick ? 20000 : 40000, quick ? 18 : 22, 24),
        };
    }();
    return scenes;
}

::testing::AssertionResult same(const PushOutcome& got, const RefResult& want) {
    if (!got.guardsIntact) return ::testing::AssertionFailure() << "wrote outside its arrays";
    if (got.count != want.count)
        return ::testing::AssertionFailure() << "count " << got.count << ", model " << want.count;
    if (got.pairFirst != want.pairFirst || got.pairSecond != want.pairSecond)
        return ::testing::AssertionFailure() << "other pairs or order than the model";
    if (got.density.size() != want.density.size() ||
        std::memcmp(got.density.data(), want.density.data(), got.density.size() * sizeof(float)) != 0)
        return ::testing::AssertionFailure() << "other density bits than the model";
    return ::testing::AssertionSuccess();
}

class SharedStages : public ::testing::TestWithParam<size_t> {
protected:
    const CodePath& path() const { return allPaths()[GetParam()]; }
    void SetUp() override {
        if (!pathAvailable(path())) GTEST_SKIP() << "the processor lacks the " << path().name << " path";
    }
    RefResult model(const SceneCase& s) const {
        return referencePush(s.boxes.data(), s.count(), s.maxPairsPerBox, s.cellSize, true,
                             path().laneWidth);
    }
};

TEST_P(SharedStages, EveryThreadCountGivesTheModelsResult) {
    const auto cores = static_cast<int32_t>(std::max(2u, std::thread::hardware_concurrency()));
    for (const SceneCase& s : sharedScenes()) {
        const RefResult want = model(s);
        ASSERT_GT(want.count, 0) << s.name;
        std::unique_ptr<Ctx, void (*)(Ctx*)> ctx(createCtx(), destroyCtx);
        for (int32_t threads : {1, 0, 2, 3, 8, cores, 2 * cores + 1, 3})
            EXPECT_TRUE(same(runOnPath(path(), s, threads, true, ctx.get()), want))
                << s.name << ", threadCount " << threads;
    }
}

// The dense scene has enough pairs that compaction is shared, and enough
// per box (eight and more) that from the second push on a context its pair
// search claims its pieces in piece order and places them as they finish.
TEST_P(SharedStages, DenseSceneHasEnoughPairsToShareCompaction) {
    const SceneCase& s = sharedScenes()[1];
    const int32_t pairs = model(s).count;
    EXPECT_GE(pairs, 2 * 65536);
    EXPECT_GE(pairs, 8 * s.count());
}

// One worker starts long after the push began: the others and the caller do
// its share, and nothing is done twice.
TEST_P(SharedStages, LateWorkerChangesNothing) {
    const SceneCase& s = sharedScenes()[1];
    const RefResult want = model(s);
    std::unique_ptr<Ctx, void (*)(Ctx*)> ctx(createCtx(), destroyCtx);
    ctx->pool.startHook = [](uint32_t worker) {
        if (worker == 2) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    };
    for (int round = 0; round < 3; ++round)
        EXPECT_TRUE(same(runOnPath(path(), s, 4, true, ctx.get()), want)) << "push " << round;
}

INSTANTIATE_TEST_SUITE_P(Paths, SharedStages, ::testing::Range<size_t>(0, 3),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(allPaths()[info.param].name);
                         });

std::chrono::nanoseconds processTime() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Once a push has returned, its workers soon block: over 300 ms the whole
// process uses a few milliseconds of processor time at most, though the
// pool has many workers.
TEST(IdlePool, CostsNothingAfterAPush) {
    const SceneCase& s = sharedScenes()[0];
    std::unique_ptr<Ctx, void (*)(Ctx*)> ctx(createCtx(), destroyCtx);
    runOnPath(selectedCodePath(), s, 16, false, ctx.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto before = processTime();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(processTime() - before, std::chrono::milliseconds(15));
    EXPECT_EQ(ctx->pool.threads.size(), 15u);
}

}  // namespace
}  // namespace quorvex::testkit
