// Many contexts pushed from several host threads at once, thread counts and
// scene sizes changing all the time, contexts destroyed while their workers
// sleep. Every result must equal the one a serial run computes, and a
// watchdog turns a hang into a failure.
//
// Default: a bounded number of pushes (seconds). QUORVEX_SOAK_SECONDS=N, or
// --soak-seconds=N on the command line, keeps pushing for N seconds.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "quorvex.h"
#include "scene.h"

namespace quorvex::reliability {
namespace {

int soakSecondsFlag = 0;

int soakSeconds() {
    if (soakSecondsFlag > 0) return soakSecondsFlag;
    const char* v = std::getenv("QUORVEX_SOAK_SECONDS");
    return v != nullptr ? std::atoi(v) : 0;
}

// One push of a host's sequence; everything it needs derives from the seed.
struct StepPlan {
    int32_t count;
    int32_t threadCount;
    int32_t maxPairsPerBox;
    int32_t cellSize;
    bool withDensity;
    int contextSlot;       // which of the host's contexts
    bool destroyAfter;     // destroy that context after the push (workers asleep)
    uint32_t sceneSeed;
};

constexpr int kContextsPerHost = 3;

StepPlan planStep(uint32_t host, uint64_t step) {
    std::mt19937 rng(static_cast<uint32_t>(host * 7919u + step * 104729u + 17u));
    StepPlan p;
    const int sizeClass = static_cast<int>(rng() % 4);
    const int32_t limits[] = {40, 256, 1500, quickMode() ? 2000 : 4000};
    p.count = 2 + static_cast<int32_t>(rng() % static_cast<uint32_t>(limits[sizeClass]));
    p.threadCount = static_cast<int32_t>(rng() % 17);
    p.maxPairsPerBox = 1 + static_cast<int32_t>(rng() % 8);
    p.cellSize = 1 + static_cast<int32_t>(rng() % 8);
    p.withDensity = rng() % 2 == 0;
    p.contextSlot = static_cast<int>(rng() % kContextsPerHost);
    p.destroyAfter = rng() % 8 == 0;
    p.sceneSeed = rng();
    return p;
}

std::vector<double> sceneFor(const StepPlan& p) {
    // Extent grows with the count so that the density stays moderate.
    const double extent = 10.0 + static_cast<double>(p.count) / 40.0;
    return makeScene({p.count, extent, 2.5, p.sceneSeed});
}

// FNV-1a over the count, the pairs and the density bits.
uint64_t digest(const PushResult& r) {
    uint64_t h = 1469598103934665603ull;
    const auto mix = [&h](const void* data, size_t bytes) {
        const auto* c = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < bytes; ++i) h = (h ^ c[i]) * 1099511628211ull;
    };
    mix(&r.total, sizeof r.total);
    mix(r.pairFirst.data(), r.pairFirst.size() * sizeof(int32_t));
    mix(r.pairSecond.data(), r.pairSecond.size() * sizeof(int32_t));
    mix(r.density.data(), r.density.size() * sizeof(float));
    return h;
}

struct HostLog {
    std::vector<uint64_t> digests;  // one per push, in order
};

// Fails the whole binary when no push has finished for `stallLimit`.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds stallLimit)
        : limit_(stallLimit), thread_([this] { watch(); }) {}
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    ~Watchdog() {
        done_.store(true);
        thread_.join();
    }
    void progress() { pushes_.fetch_add(1, std::memory_order_relaxed); }
    uint64_t pushes() const { return pushes_.load(); }

private:
    void watch() {
        uint64_t seen = pushes_.load();
        auto lastChange = std::chrono::steady_clock::now();
        while (!done_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const uint64_t now = pushes_.load();
            if (now != seen) {
                seen = now;
                lastChange = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - lastChange > limit_) {
                std::fprintf(stderr, "soak watchdog: no push finished for %lld s after %llu pushes\n",
                             static_cast<long long>(limit_.count()),
                             static_cast<unsigned long long>(now));
                std::fflush(stderr);
                std::_Exit(3);
            }
        }
    }

    std::chrono::seconds limit_;
    std::atomic<uint64_t> pushes_{0};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Runs host `host`'s sequence on its own contexts until `steps` pushes are
// done or the deadline passes (whichever the caller asked for).
void runHost(uint32_t host, uint64_t steps, std::chrono::steady_clock::time_point deadline,
             bool untilDeadline, Watchdog& watchdog, HostLog& log) {
    Ctx* contexts[kContextsPerHost] = {};
    Cfg* cfg = createCfg(1, 1, 0, 1);
    for (uint64_t step = 0; untilDeadline ? std::chrono::steady_clock::now() < deadline
                                          : step < steps;
         ++step) {
        const StepPlan p = planStep(host, step);
        Ctx*& ctx = contexts[p.contextSlot];
        if (ctx == nullptr) ctx = createCtx();
        updateCfg(cfg, p.maxPairsPerBox, p.cellSize, static_cast<int32_t>(step), p.threadCount);
        log.digests.push_back(digest(pushOnce(sceneFor(p), ctx, cfg, p.maxPairsPerBox,
                                              p.withDensity)));
        if (p.destroyAfter) {
            destroyCtx(ctx);
            ctx = nullptr;
        }
        watchdog.progress();
    }
    for (Ctx* ctx : contexts) destroyCtx(ctx);
    destroyCfg(cfg);
}

TEST(Reliability, SoakManyContextsOnManyHostThreadsMatchASerialRun) {
    const int seconds = soakSeconds();
    const bool untilDeadline = seconds > 0;
    const uint32_t hosts = quickMode() ? 3 : 4;
    const uint64_t steps = quickMode() ? 20 : 40;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);

    std::vector<HostLog> logs(hosts);
    {
        Watchdog watchdog(std::chrono::seconds(120));
        std::vector<std::thread> threads;
        for (uint32_t h = 0; h < hosts; ++h)
            threads.emplace_back(runHost, h, steps, deadline, untilDeadline, std::ref(watchdog),
                                 std::ref(logs[h]));
        for (std::thread& t : threads) t.join();
        std::printf("soak: %llu pushes on %u host threads\n",
                    static_cast<unsigned long long>(watchdog.pushes()), hosts);
    }

    // The serial run: one context, one thread, the same calls in order.
    Ctx* ctx = createCtx();
    Cfg* cfg = createCfg(1, 1, 0, 1);
    for (uint32_t h = 0; h < hosts; ++h) {
        for (uint64_t step = 0; step < logs[h].digests.size(); ++step) {
            const StepPlan p = planStep(h, step);
            updateCfg(cfg, p.maxPairsPerBox, p.cellSize, 0, 1);
            const uint64_t serial =
                digest(pushOnce(sceneFor(p), ctx, cfg, p.maxPairsPerBox, p.withDensity));
            ASSERT_EQ(logs[h].digests[step], serial)
                << "host " << h << " push " << step << ": " << p.count << " boxes, threadCount "
                << p.threadCount << ", maxPairsPerBox " << p.maxPairsPerBox << ", cellSize "
                << p.cellSize;
        }
    }
    destroyCtx(ctx);
    destroyCfg(cfg);
}

}  // namespace
}  // namespace quorvex::reliability

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--soak-seconds=", 15) == 0)
            quorvex::reliability::soakSecondsFlag = std::atoi(argv[i] + 15);
    return RUN_ALL_TESTS();
}
