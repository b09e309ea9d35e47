// Many contexts pushed from several host threads at once, the scene size
// changing at every push and each context's thread count every few pushes,
// contexts destroyed while their workers sleep. Every result must equal what a serial run (one context, one
// thread) gives for the same scene, resident memory must stay flat once the
// contexts have warmed up, and a watchdog turns a hang into a failure.
//
// Default: a short run for CI. The long form: --soak-pushes=N (or
// QUORVEX_SOAK_PUSHES) pushes in all, e.g. 1000000, or --soak-seconds=N (or
// QUORVEX_SOAK_SECONDS) of pushing.

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "quorvex.h"
#include "scene.h"

namespace quorvex::reliability {
namespace {

uint64_t soakPushesFlag = 0;
int soakSecondsFlag = 0;

uint64_t fromEnvironment(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::strtoull(v, nullptr, 10) : 0;
}

// A scene and configuration of the pool every host draws from, with the
// result of the serial run.
struct SoakCase {
    std::vector<double> boxes;
    int32_t maxPairsPerBox;
    int32_t cellSize;
    bool withDensity;
    PushResult serial;
};

// Small scenes (2 to 300 boxes), where a push is mostly its fixed costs,
// then medium ones (1,000 to 6,000), large enough to share every stage out.
struct CasePool {
    std::vector<SoakCase> cases;
    size_t small;
};

CasePool makeCases() {
    const size_t small = quickMode() ? 48 : 192, medium = quickMode() ? 8 : 48;
    std::mt19937 rng(20261220);
    std::vector<SoakCase> cases;
    for (size_t i = 0; i < small + medium; ++i) {
        const int32_t count = i < small ? 2 + static_cast<int32_t>(rng() % 299)
                                        : 1000 + static_cast<int32_t>(rng() % 5001);
        // The extent grows with the count so that the density stays moderate.
        const double extent = 10.0 + count / 40.0;
        const double maxSize = 0.5 + (rng() % 8) * 0.5;
        SoakCase c;
        c.boxes = makeScene({count, extent, maxSize, static_cast<uint32_t>(rng())});
        c.maxPairsPerBox = 1 + static_cast<int32_t>(rng() % 8);
        c.cellSize = 1 + static_cast<int32_t>(rng() % 8);
        c.withDensity = rng() % 2 == 0;
        cases.push_back(std::move(c));
    }
    Ctx* ctx = createCtx();
    Cfg* cfg = createCfg(1, 1, 0, 1);
    for (SoakCase& c : cases) {
        updateCfg(cfg, c.maxPairsPerBox, c.cellSize, 0, 1);
        c.serial = pushOnce(c.boxes, ctx, cfg, c.maxPairsPerBox, c.withDensity);
    }
    destroyCtx(ctx);
    destroyCfg(cfg);
    return {std::move(cases), small};
}

// Host threads and the most threads one push asks for: hosts x threads is
// at most the cores this process may use, so that no push waits for a
// worker the scheduler has put aside.
struct Shape {
    uint32_t hosts;
    int32_t maxThreads;
};

Shape shape() {
    cpu_set_t cpus;
    const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    const uint32_t hosts = quickMode() ? 3 : 4;
    return {hosts, std::clamp(cores / static_cast<int32_t>(hosts), 1, 4)};
}

constexpr int kContextsPerHost = 3;

// One push of a host's sequence.
struct Step {
    size_t caseIndex;
    int contextSlot;
    bool newThreadCount;  // the context's thread count changes before the push
    int32_t threadCount;  // the new count
    bool destroyAfter;    // destroy the context after the push (workers asleep)
};

// Mostly small scenes; a context keeps its thread count for about 16 pushes,
// since a restart costs as much as many pushes, and lives for about 64.
Step planStep(std::mt19937& rng, size_t smallCases, size_t cases, int32_t maxThreads) {
    Step s;
    s.caseIndex = rng() % 8 != 0 ? rng() % smallCases : smallCases + rng() % (cases - smallCases);
    s.contextSlot = static_cast<int>(rng() % kContextsPerHost);
    s.newThreadCount = rng() % 16 == 0;
    s.threadCount = static_cast<int32_t>(rng() % static_cast<uint32_t>(maxThreads + 1));
    s.destroyAfter = rng() % 64 == 0;
    return s;
}

size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Fails the whole binary when no push has finished for `stallLimit`; once
// every host has warmed up, samples the resident memory every 50 ms.
class Watchdog {
public:
    Watchdog(std::chrono::seconds stallLimit, uint32_t hosts)
        : limit_(stallLimit), hosts_(hosts), thread_([this] { watch(); }) {}
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    ~Watchdog() {
        done_.store(true);
        thread_.join();
    }
    void progress() { pushes_.fetch_add(1, std::memory_order_relaxed); }
    // The last host to warm up takes the baseline of resident memory.
    void hostWarm() {
        if (warmHosts_.fetch_add(1) + 1 == hosts_) warmResident_.store(residentBytes());
    }
    uint64_t pushes() const { return pushes_.load(); }
    // Resident bytes when the last host warmed up, and the most seen since;
    // 0 when the run ended first.
    size_t warmResident() const { return warmResident_.load(); }
    size_t peakResident() const { return peakResident_.load(); }

private:
    void watch() {
        uint64_t seen = pushes_.load();
        auto lastChange = std::chrono::steady_clock::now();
        auto lastReport = lastChange;
        while (!done_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (warmResident_.load() != 0)
                peakResident_.store(std::max(peakResident_.load(), residentBytes()));
            const uint64_t now = pushes_.load();
            // A line a minute, so that a long run shows how far it is.
            if (std::chrono::steady_clock::now() - lastReport > std::chrono::minutes(1)) {
                lastReport = std::chrono::steady_clock::now();
                std::printf("soak: %llu pushes so far, resident %.1f MiB\n",
                            static_cast<unsigned long long>(now), residentBytes() / 1048576.0);
                std::fflush(stdout);
            }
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
    uint32_t hosts_;
    std::atomic<uint64_t> pushes_{0};
    std::atomic<uint32_t> warmHosts_{0};
    std::atomic<size_t> warmResident_{0};
    std::atomic<size_t> peakResident_{0};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The first difference from the serial run, shared by the hosts.
class Mismatch {
public:
    void report(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (first_.empty()) first_ = what;
        found_.store(true);
    }
    bool found() const { return found_.load(); }
    std::string first() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return first_;
    }

private:
    mutable std::mutex mutex_;
    std::string first_;
    std::atomic<bool> found_{false};
};

// How long a host pushes, and when it counts as warmed up: after a number
// of pushes, or in a run until a deadline after a quarter of the time.
struct Budget {
    uint64_t pushesPerHost;  // 0: until the deadline
    uint64_t warmUpPushes;
    std::chrono::steady_clock::time_point deadline, warmUntil;

    bool over(uint64_t step) const {
        return pushesPerHost > 0 ? step >= pushesPerHost
                                 : std::chrono::steady_clock::now() >= deadline;
    }
    bool warm(uint64_t step) const {
        return pushesPerHost > 0 ? step >= warmUpPushes
                                 : std::chrono::steady_clock::now() >= warmUntil;
    }
};

// The caller arrays hold exactly the serial run's result (density bit for
// bit).
bool matches(const PushResult& expected, const PushBuffers& b, int32_t total) {
    return total == expected.total &&
           std::equal(expected.pairFirst.begin(), expected.pairFirst.end(), b.pairFirst.begin()) &&
           std::equal(expected.pairSecond.begin(), expected.pairSecond.end(),
                      b.pairSecond.begin()) &&
           b.density.size() == expected.density.size() &&
           (b.density.empty() || std::memcmp(b.density.data(), expected.density.data(),
                                             b.density.size() * sizeof(float)) == 0);
}

// Host `host`'s pushes on its own contexts. It first takes each context to
// the scene of most boxes at the most threads, so that the warm-up has seen
// the largest arrays and worker stacks.
void runHost(uint32_t host, const CasePool& pool, Shape shape, Budget budget, Watchdog& watchdog,
             Mismatch& mismatch) {
    const std::vector<SoakCase>& cases = pool.cases;
    std::mt19937 rng(7919u * host + 17u);
    Ctx* contexts[kContextsPerHost] = {};
    int32_t threadCounts[kContextsPerHost];
    std::fill(std::begin(threadCounts), std::end(threadCounts), shape.maxThreads);
    Cfg* cfg = createCfg(1, 1, 0, 1);
    // One set of caller arrays, as large as any case needs, so that the
    // host allocates nothing while it pushes.
    size_t mostSlots = 0, mostBoxes = 0;
    const SoakCase* largest = &cases[0];
    for (const SoakCase& c : cases) {
        const size_t boxes = c.boxes.size() / 6;
        mostSlots = std::max(mostSlots, boxes * static_cast<size_t>(c.maxPairsPerBox));
        if (boxes > mostBoxes) {
            mostBoxes = boxes;
            largest = &c;
        }
    }
    PushBuffers buffers(static_cast<int32_t>(mostSlots), 1, false);
    buffers.density.reserve(mostBoxes);

    const auto pushCase = [&](const SoakCase& c, Ctx* ctx) {
        buffers.density.resize(c.withDensity ? c.boxes.size() / 6 : 0);
        return buffers.run(c.boxes, ctx, cfg);
    };
    for (Ctx*& ctx : contexts) {
        ctx = createCtx();
        updateCfg(cfg, largest->maxPairsPerBox, largest->cellSize, 0, shape.maxThreads);
        pushCase(*largest, ctx);
    }
    bool warm = false;
    for (uint64_t step = 0; !mismatch.found() && !budget.over(step); ++step) {
        if (!warm && budget.warm(step)) {
            warm = true;
            watchdog.hostWarm();
        }
        const Step s = planStep(rng, pool.small, cases.size(), shape.maxThreads);
        const SoakCase& c = cases[s.caseIndex];
        Ctx*& ctx = contexts[s.contextSlot];
        if (ctx == nullptr) ctx = createCtx();
        int32_t& threadCount = threadCounts[s.contextSlot];
        if (s.newThreadCount) threadCount = s.threadCount;
        updateCfg(cfg, c.maxPairsPerBox, c.cellSize, static_cast<int32_t>(step), threadCount);
        const int32_t total = pushCase(c, ctx);
        if (!matches(c.serial, buffers, total))
            mismatch.report("host " + std::to_string(host) + " push " + std::to_string(step) +
                            ": case " + std::to_string(s.caseIndex) + ", " +
                            std::to_string(c.boxes.size() / 6) + " boxes, threadCount " +
                            std::to_string(threadCount) + ", context " +
                            std::to_string(s.contextSlot) + ": " + std::to_string(total) +
                            " pairs, the serial run " + std::to_string(c.serial.total));
        if (s.destroyAfter) {
            destroyCtx(ctx);
            ctx = nullptr;
        }
        watchdog.progress();
    }
    for (Ctx* ctx : contexts) destroyCtx(ctx);
    destroyCfg(cfg);
}

struct SoakReport {
    uint64_t pushes;
    std::string mismatch;  // "" when every push equalled the serial run
    size_t warmResident;   // 0 when the run was too short to sample
    size_t peakResident;
};

SoakReport runSoak() {
    const CasePool cases = makeCases();
    const Shape s = shape();
    const uint64_t pushes =
        soakPushesFlag > 0 ? soakPushesFlag : fromEnvironment("QUORVEX_SOAK_PUSHES");
    const uint64_t seconds = soakSecondsFlag > 0 ? static_cast<uint64_t>(soakSecondsFlag)
                                                 : fromEnvironment("QUORVEX_SOAK_SECONDS");
    Budget budget;
    budget.pushesPerHost = seconds > 0 ? 0
                           : pushes > 0 ? (pushes + s.hosts - 1) / s.hosts
                                        : (quickMode() ? 100 : 1500);
    // The first quarter of each host's pushes, at most 20,000, warm up.
    budget.warmUpPushes = std::min<uint64_t>(budget.pushesPerHost / 4, 20000);
    const auto now = std::chrono::steady_clock::now();
    budget.deadline = now + std::chrono::seconds(seconds);
    budget.warmUntil = now + std::chrono::seconds(seconds) / 4;

    Mismatch mismatch;
    Watchdog watchdog(std::chrono::seconds(120), s.hosts);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (uint32_t h = 0; h < s.hosts; ++h)
        threads.emplace_back(runHost, h, std::cref(cases), s, budget, std::ref(watchdog),
                             std::ref(mismatch));
    for (std::thread& t : threads) t.join();
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const SoakReport report{watchdog.pushes(), mismatch.first(), watchdog.warmResident(),
                            std::max(watchdog.peakResident(), residentBytes())};
    std::printf("soak: %llu pushes in %.1f s on %u host threads, up to %d threads a push; "
                "resident %.1f MiB after the warm-up, at most %.1f MiB after it\n",
                static_cast<unsigned long long>(report.pushes), elapsed, s.hosts, s.maxThreads,
                report.warmResident / 1048576.0, report.peakResident / 1048576.0);
    return report;
}

TEST(Reliability, SoakManyContextsOnManyHostThreadsMatchASerialRun) {
    const SoakReport r = runSoak();
    EXPECT_EQ(r.mismatch, "");
    EXPECT_GT(r.pushes, 0u);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedAllocator = true;
#else
constexpr bool kSanitizedAllocator = false;
#endif

TEST(Reliability, SoakResidentMemoryStaysFlatAfterWarmUp) {
    if (kSanitizedAllocator)
        GTEST_SKIP() << "a sanitizer's allocator keeps freed memory in quarantine";
    const SoakReport r = runSoak();
    EXPECT_EQ(r.mismatch, "");
    ASSERT_GT(r.warmResident, 0u) << "the run ended before every host had warmed up";
    // Live memory after the warm-up is bounded by the largest arrays of
    // every context, which the warm-up has already reached; the margin
    // covers the allocator's free lists.
    const size_t margin = 8 * 1048576 + r.warmResident / 20;
    EXPECT_LE(r.peakResident, r.warmResident + margin)
        << "resident memory grew by " << (r.peakResident - r.warmResident) / 1048576.0
        << " MiB after the warm-up";
}

}  // namespace
}  // namespace quorvex::reliability

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--soak-pushes=", 14) == 0)
            quorvex::reliability::soakPushesFlag = std::strtoull(argv[i] + 14, nullptr, 10);
        if (std::strncmp(argv[i], "--soak-seconds=", 15) == 0)
            quorvex::reliability::soakSecondsFlag = std::atoi(argv[i] + 15);
    }
    return RUN_ALL_TESTS();
}
