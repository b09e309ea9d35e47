// What push allocates once a context has settled, and that create, push,
// restart and destroy give every block and every thread back.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>

#include "alloc_hooks.h"
#include "quorvex.h"
#include "scene.h"

namespace quorvex::reliability {
namespace {

struct SteadyCase {
    int32_t count;
    int32_t threadCount;
    bool withDensity;
};

void PrintTo(const SteadyCase& c, std::ostream* os) {
    *os << c.count << " boxes, threadCount " << c.threadCount
        << (c.withDensity ? ", density" : "");
}

class SteadyState : public ::testing::TestWithParam<SteadyCase> {};

TEST_P(SteadyState, RepeatedPushAllocatesNothing) {
    const SteadyCase c = GetParam();
    const std::vector<double> boxes = makeScene({c.count, 40, 2, 7});
    const std::vector<double> smaller = makeScene({c.count / 2 + 1, 40, 2, 8});
    Cfg* cfg = createCfg(6, 4, 0, c.threadCount);
    Ctx* ctx = createCtx();
    PushBuffers buffers(c.count, 6, c.withDensity);
    const int32_t first = buffers.run(boxes, ctx, cfg);
    const PushResult firstResult = buffers.result(first);

    CountingScope again;
    const int32_t second = buffers.run(boxes, ctx, cfg);
    again.finish();
    const PushResult secondResult = buffers.result(second);
    CountingScope shrunk;
    buffers.run(smaller, ctx, cfg);
    shrunk.finish();

    // The radix sort's barrier lives on the stack: a settled push, small or
    // large, allocates nothing at all.
    EXPECT_EQ(again.allocations(), 0u);
    EXPECT_EQ(shrunk.allocations(), 0u);
    EXPECT_EQ(again.threadStarts(), 0u);
    EXPECT_EQ(secondResult, firstResult);
    destroyCtx(ctx);
    destroyCfg(cfg);
}

INSTANTIATE_TEST_SUITE_P(Reliability, SteadyState,
                         ::testing::Values(SteadyCase{2, 1, false},
                                           SteadyCase{256, 4, true},
                                           SteadyCase{257, 1, false},
                                           SteadyCase{600, 3, true},
                                           SteadyCase{5000, 8, false},
                                           SteadyCase{5000, 0, true}));

TEST(Reliability, RefusedPushAllocatesNothingAndStartsNoThread) {
    const std::vector<double> boxes = makeScene({300, 20, 2, 9});
    std::vector<int32_t> first(300 * 4), second(300 * 4);
    struct Refusal {
        const char* what;
        int32_t count;
        int32_t threadCount;
        bool nullBoxes;
    };
    const Refusal refusals[] = {
        {"one box", 1, 4, false},
        {"no boxes", 0, 4, false},
        {"null boxes", 300, 4, true},
        {"negative threadCount", 300, -3, false},
    };
    for (const Refusal& r : refusals) {
        Cfg* cfg = createCfg(4, 4, 0, r.threadCount);
        Ctx* ctx = createCtx();
        CountingScope scope;
        const int32_t total = push(r.nullBoxes ? nullptr : boxes.data(), first.data(),
                                   second.data(), r.count, nullptr, ctx, cfg);
        scope.finish();
        EXPECT_EQ(total, 0) << r.what;
        EXPECT_EQ(scope.allocations(), 0u) << r.what;
        EXPECT_EQ(scope.threadStarts(), 0u) << r.what;
        destroyCtx(ctx);
        destroyCfg(cfg);
    }
}

// Threads of this process, as the kernel counts them. A sanitizer runtime
// starts a helper thread of its own with the first thread of the process,
// so one thread is started and joined first.
int processThreads() {
    static const bool warmedUp = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)warmedUp;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

// The thread count once it is down to `expected`, or what it still is after
// two seconds. A joined thread can linger briefly in the kernel's count (under
// qemu-user the guest's join returns before the host thread is gone), so a
// baseline may count one that has since left: only more threads is a leak.
int threadsSettledTo(int expected) {
    int now = processThreads();
    for (int i = 0; i < 200 && now > expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = processThreads();
    }
    return now;
}

TEST(Reliability, CreatePushDestroyLoopsGiveEverythingBack) {
    const int rounds = quickMode() ? 6 : 20;
    const int threadsBefore = processThreads();
    ASSERT_GT(threadsBefore, 0);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int32_t count = 100 + 700 * round;
        const std::vector<double> boxes = makeScene({count, 50, 2, 100u + round});
        PushBuffers buffers(count, 5, round % 2 == 0);
        clearTracked();
        {
            CountingScope track;
            Cfg* cfg = createCfg(5, 4, 0, round % 9);
            Ctx* ctx = createCtx();
            buffers.run(boxes, ctx, cfg);
            buffers.run(boxes, ctx, cfg);
            destroyCtx(ctx);
            destroyCfg(cfg);
        }
        EXPECT_EQ(trackedLiveBlocks(), 0u);
        EXPECT_LE(threadsSettledTo(threadsBefore), threadsBefore);
    }
}

TEST(Reliability, RestartsAndGrowthOnOneContextGiveEverythingBack) {
    const int rounds = quickMode() ? 10 : 40;
    const int threadsBefore = processThreads();
    std::vector<std::vector<double>> scenes;
    for (int round = 0; round < rounds; ++round)
        scenes.push_back(makeScene({50 + 97 * round, 40, 2, 200u + round}));
    PushBuffers buffers(50 + 97 * rounds, 4, true);
    clearTracked();
    {
        CountingScope track;
        Cfg* cfg = createCfg(4, 4, 0, 1);
        Ctx* ctx = createCtx();
        for (int round = 0; round < rounds; ++round) {
            // 0 to 16 threads, every change a restart.
            updateCfg(cfg, 4, 4, 0, (round * 7) % 17);
            buffers.run(scenes[static_cast<size_t>(round)], ctx, cfg);
        }
        destroyCtx(ctx);
        destroyCfg(cfg);
    }
    EXPECT_EQ(trackedLiveBlocks(), 0u);
    EXPECT_LE(threadsSettledTo(threadsBefore), threadsBefore);
}

}  // namespace
}  // namespace quorvex::reliability
