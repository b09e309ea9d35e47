// One context across many pushes: growing and shrinking counts, thread count
// changes, configuration updates and destruction with and without workers.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "guarded.h"
#include "quorvex.h"
#include "reference_model.h"
#include "scenes.h"

namespace quorvex::testkit {
namespace {


const std::vector<SceneCase>& scenes() {
    static const std::vector<SceneCase> s = standardScenes(quickMode());
    return s;
}

const SceneCase& scene(const std::string& name) {
    for (const SceneCase& s : scenes())
        if (s.name == name) return s;
    throw std::runtime_error("no scene " + name);
}

// The model's returned values (count, pairs, density) as an outcome.
PushOutcome modelOutcome(const SceneCase& s, const PathInfo& path, bool withDensity) {
    const RefResult m = modelOf(path, s, withDensity);
    return {m.count, m.pairFirst, m.pairSecond, m.density, true, {}, {}, {}};
}

// Threads of this process, from the kernel's list.
size_t processThreads() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// The thread count once it is down to `expected`, or what it still is after
// two seconds. A joined thread can linger briefly in the kernel's list (under
// qemu-user the guest's join returns before the host thread is gone), so a
// baseline may count one that has since left: only more threads is a leak.
size_t threadsSettledTo(size_t expected) {
    size_t now = processThreads();
    for (int i = 0; i < 200 && now > expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = processThreads();
    }
    return now;
}

class ContextReuse : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override {
        path_ = &allPaths()[GetParam()];
        if (!pathAvailable(*path_)) GTEST_SKIP() << "the processor lacks the " << path_->name << " path";
    }
    const PathInfo* path_ = nullptr;
};

TEST_P(ContextReuse, GrowingAndShrinkingCountsGiveWhatAFreshContextGives) {
    struct Step {
        const char* scene;
        int32_t threads;
        bool density;
    };
    const Step steps[] = {
        {"one_cell_big", 4, true},      {"uniform_n17", 4, false},
        {"cell_per_box_n2000", 2, true},  {"uniform_n2", 1, true},
        {"equal_keys_n1500_cells1", 7, false}, {"uniform_n257", 0, true},
        {"nan_inf_n300", 3, true},        {"uniform_big", 5, false},
        {"touch_x_k5", 5, true},
    };
    CtxPtr ctx = newCtx();
    for (const Step& step : steps) {
        const SceneCase& s = scene(step.scene);
        const PushOutcome reused = runOnPath(*path_, s, step.threads, step.density, ctx.get());
        EXPECT_EQ(difference(reused, runOnPath(*path_, s, step.threads, step.density)), "")
            << "scene " << s.name << " after earlier pushes, threadCount " << step.threads;
        EXPECT_EQ(differenceFromModel(reused, modelOf(*path_, s, step.density)), "")
            << "scene " << s.name;
        EXPECT_EQ(ctx->pool.threads.size(), static_cast<size_t>(std::max(step.threads, 1) - 1));
        EXPECT_FALSE(ctx->pool.awake.load());
        EXPECT_EQ(ctx->pool.pending.load(), 0u);
    }
}

// Boxes that move from one push to the next, as in a simulation, some of
// them into other Z cells, then all of them to new places, with a push of
// another count between: on one thread each push gives what a fresh context
// gives (the sort may start from the last push's order from 65,536 boxes on).
TEST_P(ContextReuse, MovingBoxesGiveWhatAFreshContextGives) {
    constexpr int32_t kBoxes = 70000;
    SceneCase s{"moving", 41, {}, 8, 2};
    SceneRandom rng(41);
    for (int32_t i = 0; i < kBoxes; ++i) {
        const double x = rng.onGrid(0, 400), y = rng.onGrid(0, 8), z = rng.onGrid(0, 400);
        addBox(s.boxes, x, y, z, x + 1, y + 1, z + 1);
    }
    const SceneCase other = scene("uniform_n257");
    CtxPtr ctx = newCtx();
    const int frames = quickMode() ? 3 : 6;
    for (int f = 0; f < frames; ++f) {
        if (f == frames - 1) {
            EXPECT_EQ(difference(runOnPath(*path_, other, 1, false, ctx.get()),
                                 runOnPath(*path_, other, 1, false)),
                      "");
            for (double& c : s.boxes) c = rng.onGrid(0, 400);  // anywhere, some boxes inside out
        } else if (f > 0) {
            for (int32_t i = 0; i < kBoxes; ++i) {
                const double dx = rng.onGrid(-0.05, 0.05);
                const double dz = rng.below(100) == 0 ? rng.onGrid(-6, 6) : rng.onGrid(-0.05, 0.05);
                for (int k = 0; k < 2; ++k) {
                    s.boxes[6 * i + 3 * k] += dx;
                    s.boxes[6 * i + 3 * k + 2] += dz;
                }
            }
        }
        EXPECT_EQ(difference(runOnPath(*path_, s, 1, false, ctx.get()), runOnPath(*path_, s, 1, false)),
                  "")
            << "push " << f;
    }
}

TEST_P(ContextReuse, UpdateCfgTakesEffectAtTheNextPush) {
    const SceneCase& base = scene("one_cell_n200");
    CtxPtr ctx = newCtx();
    std::unique_ptr<Cfg, void (*)(Cfg*)> cfg(createCfg(base.maxPairsPerBox, base.cellSize, 0, 1),
                                             destroyCfg);
    struct Update {
        int32_t m, cellSize, reserved, threads;
    };
    const Update updates[] = {{8, 1000, 0, 1}, {8, 1000, 0, 4}, {2, 1000, -7, 2}, {8, 3, 99, 0},
                              {0, 3, 0, 3},    {17, 1, 0, 15},  {8, 1000, 12345, 4}};
    for (const Update& u : updates) {
        updateCfg(cfg.get(), u.m, u.cellSize, u.reserved, u.threads);
        SceneCase s = base;
        s.maxPairsPerBox = u.m;
        s.cellSize = u.cellSize;
        GuardedArray<int32_t> first(static_cast<size_t>(s.count()) * u.m),
            second(static_cast<size_t>(s.count()) * u.m);
        GuardedArray<float> density(static_cast<size_t>(s.count()));
        const int32_t r = pushFunctionOf(*path_)(s.boxes.data(), first.data(), second.data(),
                                                 s.count(), density.data(), ctx.get(), cfg.get());
        const PushOutcome got{
            r,
            first.prefix(r),
            second.prefix(r),
            density.prefix(density.size()),
            first.guardsIntact() && second.guardsIntact() && density.guardsIntact(),
            {},
            {},
            {}};
        EXPECT_EQ(difference(got, modelOutcome(s, *path_, true)), "")
            << "after updateCfg(" << u.m << ", " << u.cellSize << ", " << u.reserved << ", "
            << u.threads << ")";
        EXPECT_EQ(ctx->pool.threads.size(), static_cast<size_t>(std::max(u.threads, 1) - 1));
    }
}

TEST_P(ContextReuse, OneCfgServesTwoContexts) {
    const SceneCase& s = scene("sparse_cells");
    CtxPtr a = newCtx(), b = newCtx();
    for (int32_t threads : {3, 1, 6}) {
        const PushOutcome ra = runOnPath(*path_, s, threads, true, a.get());
        const PushOutcome rb = runOnPath(*path_, s, threads, true, b.get());
        EXPECT_EQ(difference(ra, rb), "") << "threadCount " << threads;
        EXPECT_EQ(differenceFromModel(ra, modelOf(*path_, s, true)), "")
            << "threadCount " << threads;
    }
}

// A stage is shared only when its work fills more than one piece and is
// worth a wake-up: a push of a hundred boxes runs on the caller and
// publishes no loop, a push large enough to rouse the workers does, whatever
// the thread count.
TEST_P(ContextReuse, SmallPushesStayOnTheCaller) {
    CtxPtr ctx = newCtx();
    for (const char* name : {"uniform_n17", "uniform_n64", "uniform_n65"})
        for (bool density : {false, true}) {
            runOnPath(*path_, scene(name), 8, density, ctx.get());
            EXPECT_EQ(ctx->pool.generation.load(), 0u) << name << (density ? " with density" : "");
        }
    runOnPath(*path_, generatedScene(SceneKind::Cluster, 10000, 7, 8, 4), 8, true, ctx.get());
    EXPECT_GT(ctx->pool.generation.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Paths, ContextReuse, ::testing::Range<size_t>(0, 3),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(allPaths()[info.param].name);
                         });

TEST(DestroyCtx, JoinsSleepingWorkers) {
    const size_t base = processThreads();
    Ctx* ctx = createCtx();
    EXPECT_EQ(processThreads(), base) << "createCtx started a thread";
    const PushOutcome out = runOnPath(allPaths()[0], scene("uniform_n1000"), 4, false, ctx);
    EXPECT_TRUE(out.guardsIntact);
    // At least the three workers; a sanitizer runtime may add a thread of its own.
    const size_t withWorkers = processThreads();
    EXPECT_GE(withWorkers, base + 3);
    // Long enough for the workers to leave their spin and block in the kernel.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    destroyCtx(ctx);
    EXPECT_LE(threadsSettledTo(withWorkers - 3), withWorkers - 3);
}

TEST(DestroyCtx, WithoutWorkersAndWithNullHandles) {
    const size_t base = processThreads();
    destroyCtx(createCtx());
    Ctx* single = createCtx();
    runOnPath(allPaths()[0], scene("uniform_n1000"), 1, true, single);
    EXPECT_TRUE(single->pool.threads.empty());
    EXPECT_LE(threadsSettledTo(base), base);
    destroyCtx(single);
    // Null handles are ignored by the update and destroy functions.
    updateCfg(nullptr, 1, 2, 3, 4);
    destroyCfg(nullptr);
    destroyCtx(nullptr);
    EXPECT_LE(threadsSettledTo(base), base);
}

}  // namespace
}  // namespace quorvex::testkit
