// Every allocation and thread start that push makes is failed once, in turn.
// After each failure the exception must leave push, the workers must be
// asleep, nothing may leak, and the same context must then give exactly what
// a fresh one gives.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>

#include "alloc_hooks.h"
#include "pipeline/ctx.h"
#include "quorvex.h"
#include "scene.h"

namespace quorvex::reliability {
namespace {

struct Step {
    SceneShape scene;
    int32_t threadCount;
};

// A context's life up to the push under test: an optional earlier push, then
// the faulted one, with the same maxPairsPerBox and cellSize.
struct FaultCase {
    const char* name;
    int32_t maxPairsPerBox;
    int32_t cellSize;
    bool withDensity;
    bool hasEarlierPush;
    Step earlier;
    Step faulted;
    size_t minGridRuns = 0;  // the faulted scene has at least this many
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Sizes are as small as reaches each allocation: above 256 boxes for the
// radix sort, above 1024 grid runs for the growth of runStart (which starts
// with room for 1024).
const FaultCase kCases[] = {
    {"small sort, first push starts three workers", 4, 8, false, false, {}, {{200, 30, 3, 11}, 4}},
    {"radix sort, first push with density", 6, 4, true, false, {}, {{700, 30, 2, 12}, 6}},
    {"threadCount 0, radix sort", 3, 5, true, false, {}, {{300, 20, 3, 13}, 0}},
    {"growth past 1024 grid runs with a restart", 5, 1, true, true,
     {{300, 80, 1.5, 14}, 2}, {{1500, 3000, 1.5, 15}, 5}, 1025},
    {"growth with one thread, small to radix", 8, 16, false, true,
     {{120, 20, 2, 16}, 1}, {{800, 40, 2, 17}, 1}},
    {"growth and a larger pool", 4, 8, true, true,
     {{400, 30, 2, 18}, 3}, {{1200, 40, 2, 19}, 8}},
};

// One run of a case's life with the given faults armed around the faulted
// push only. Caller arrays and results are made while nothing is counted, so
// the tracked blocks are exactly the library's.
struct LifeRun {
    std::string error;          // what left push, "" when it returned
    bool threw = false;
    bool awakeAfterFault = true;
    size_t workersAfterFault = 0;
    uint64_t allocations = 0;   // counted in the faulted push
    uint64_t threadStarts = 0;  // counted in the faulted push
    PushResult recovered;       // the next push on the same context
    size_t gridRuns = 0;        // of the faulted scene
    size_t leakedBlocks = 0;    // library blocks still allocated after destroy
};

class FaultInjection : public ::testing::TestWithParam<FaultCase> {
protected:
    LifeRun live(uint64_t failAllocationAt, uint64_t failThreadStartAt,
                 bool measureIdleCpu = false) {
        const FaultCase& c = GetParam();
        const std::vector<double> earlier = makeScene(c.earlier.scene);
        const std::vector<double> faulted = makeScene(c.faulted.scene);
        PushBuffers earlierBuffers(c.earlier.scene.count, c.maxPairsPerBox, c.withDensity);
        PushBuffers buffers(c.faulted.scene.count, c.maxPairsPerBox, c.withDensity);
        LifeRun run;

        clearTracked();
        Cfg* cfg;
        Ctx* ctx;
        {
            CountingScope track;
            cfg = createCfg(c.maxPairsPerBox, c.cellSize, 0, c.earlier.threadCount);
            ctx = createCtx();
            if (c.hasEarlierPush) earlierBuffers.run(earlier, ctx, cfg);
            updateCfg(cfg, c.maxPairsPerBox, c.cellSize, 0, c.faulted.threadCount);
        }
        {
            CountingScope scope(failAllocationAt, failThreadStartAt);
            // Nothing that outlives the scope may be allocated inside it.
            char what[256] = {};
            const char* kind = nullptr;
            try {
                buffers.run(faulted, ctx, cfg);
            } catch (const std::bad_alloc& e) {
                kind = "bad_alloc: ";
                std::strncpy(what, e.what(), sizeof what - 1);
            } catch (const std::system_error& e) {
                kind = "system_error: ";
                std::strncpy(what, e.what(), sizeof what - 1);
            }
            scope.finish();
            run.threw = kind != nullptr;
            if (run.threw) run.error = std::string(kind) + what;
            run.allocations = scope.allocations();
            run.threadStarts = scope.threadStarts();
        }
        run.awakeAfterFault = ctx->pool.awake.load();
        run.workersAfterFault = ctx->pool.threads.size();
        if (measureIdleCpu) idleCpu_ = idleProcessorTime();
        int32_t total;
        {
            CountingScope track;
            total = buffers.run(faulted, ctx, cfg);
            run.gridRuns = ctx->runStart.size() - 1;
            destroyCtx(ctx);
            destroyCfg(cfg);
        }
        run.recovered = buffers.result(total);
        run.leakedBlocks = trackedLiveBlocks();
        return run;
    }

    PushResult fresh() const {
        const FaultCase& c = GetParam();
        return pushFresh(makeScene(c.faulted.scene), c.maxPairsPerBox, c.cellSize,
                         c.faulted.threadCount, c.withDensity);
    }

    // Processor time the whole process uses over 200 ms while the test
    // thread sleeps.
    static std::chrono::nanoseconds idleProcessorTime() {
        const auto now = [] {
            timespec t;
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
            return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
        };
        const auto before = now();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return now() - before;
    }

    std::chrono::nanoseconds idleCpu_{0};
};

TEST_P(FaultInjection, EveryAllocationOfThePushFailsCleanly) {
    const LifeRun clean = live(0, 0);
    ASSERT_FALSE(clean.threw) << clean.error;
    ASSERT_GT(clean.allocations, 0u);
    const PushResult expected = fresh();
    ASSERT_EQ(clean.recovered, expected);
    ASSERT_EQ(clean.leakedBlocks, 0u);
    ASSERT_GE(clean.gridRuns, GetParam().minGridRuns);

    for (uint64_t k = 1; k <= clean.allocations; ++k) {
        SCOPED_TRACE("failed allocation " + std::to_string(k) + " of " +
                     std::to_string(clean.allocations));
        const LifeRun run = live(k, 0);
        EXPECT_TRUE(run.threw) << "push swallowed a failed allocation";
        EXPECT_EQ(run.error.rfind("bad_alloc", 0), 0u) << run.error;
        EXPECT_FALSE(run.awakeAfterFault);
        EXPECT_EQ(run.recovered, expected);
        EXPECT_EQ(run.leakedBlocks, 0u);
    }
    std::printf("failed each of the %llu allocations of the push in turn\n",
                static_cast<unsigned long long>(clean.allocations));
}

TEST_P(FaultInjection, EveryThreadStartOfTheRestartFailsCleanly) {
    const LifeRun clean = live(0, 0);
    ASSERT_FALSE(clean.threw) << clean.error;
    const FaultCase& c = GetParam();
    const bool restarts = !c.hasEarlierPush || c.earlier.threadCount != c.faulted.threadCount;
    const uint64_t workers = c.faulted.threadCount > 1 ? c.faulted.threadCount - 1 : 0;
    ASSERT_EQ(clean.threadStarts, restarts ? workers : 0u);
    if (clean.threadStarts == 0) return;
    const PushResult expected = fresh();

    for (uint64_t k = 1; k <= clean.threadStarts; ++k) {
        SCOPED_TRACE("failed thread start " + std::to_string(k) + " of " +
                     std::to_string(clean.threadStarts));
        const LifeRun run = live(0, k, k == clean.threadStarts);
        EXPECT_TRUE(run.threw) << "push swallowed a refused thread start";
        EXPECT_EQ(run.error.rfind("system_error", 0), 0u) << run.error;
        EXPECT_FALSE(run.awakeAfterFault);
        // The workers started before the refusal stay until the next push.
        EXPECT_EQ(run.workersAfterFault, k - 1);
        EXPECT_EQ(run.recovered, expected);
        EXPECT_EQ(run.leakedBlocks, 0u);
        if (k == clean.threadStarts && k > 1) {
            // Spinning workers would burn 200 ms each; sleeping ones nothing.
            EXPECT_LT(idleCpu_, std::chrono::milliseconds(60))
                << (k - 1) << " workers left by a refused start use processor time";
        }
    }
    std::printf("refused each of the %llu thread starts of the restart in turn\n",
                static_cast<unsigned long long>(clean.threadStarts));
}

INSTANTIATE_TEST_SUITE_P(Reliability, FaultInjection, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

}  // namespace
}  // namespace quorvex::reliability
