// quorvex_bench: Google Benchmark suite of the library.
//
//   push/<scene>/<boxes>/<path>/threads:<t>         the whole push
//   stage/<stage>/<scene>/<boxes>/<path>/threads:<t> one stage on a context
//                                                   prepared by one push (the
//                                                   sort and the pair search:
//                                                   on the scene's moving
//                                                   frames)
//   paths/pairs/<scene>/<boxes>/threads:<t>         the pair search of every
//                                                   path, taking turns frame
//                                                   by frame
//   allocations/<scene>/<boxes>/threads:<t>         heap allocations of a
//                                                   steady-state push
//
// Select with --benchmark_filter (a regular expression), for example
// --benchmark_filter='stage/pairs/hotspot'. A path the processor lacks is
// reported as an error, not run.

#include <benchmark/benchmark.h>

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "alloc_counter.h"
#include "pipeline/ctx.h"
#include "interface/code_paths.h"
#include "paths/kernels.h"
#include "pipeline/driver.h"
#include "pipeline/stages.h"
#include "quorvex.h"
#include "scenes.h"
#include "paths/isa_level.h"

namespace quorvex::bench {
namespace {

using Path = CodePath;

// The library's table of paths, as a range the loops below walk.
const std::span<const CodePath> kPaths = codePaths();

bool runnable(const Path& path, benchmark::State& state) {
    if (static_cast<int>(detectIsaLevel()) < static_cast<int>(path.level)) {
        state.SkipWithError("the processor lacks this path's instructions");
        return false;
    }
    return true;
}

// One scene at a time stays loaded: the benchmarks of a scene are
// registered together, so each scene is built once.
struct Loaded {
    Scene scene;
    std::vector<double> boxes;
    std::vector<int32_t> pairFirst, pairSecond;
};

Loaded& load(SceneKind kind, int32_t count) {
    static std::unique_ptr<Loaded> current;
    if (!current || current->scene.kind != kind || current->scene.count != count) {
        current.reset();
        Scene s = makeScene(kind, count);
        const size_t slots = static_cast<size_t>(count) * static_cast<size_t>(s.maxPairsPerBox);
        std::vector<double> boxes = s.frame(0);
        current = std::make_unique<Loaded>(Loaded{std::move(s), std::move(boxes),
                                                  std::vector<int32_t>(slots),
                                                  std::vector<int32_t>(slots)});
    }
    return *current;
}

// A context and configuration prepared by one push.
struct Prepared {
    Loaded& data;
    Cfg* cfg;
    Ctx* ctx;
    int32_t pairs;

    Prepared(Loaded& loaded, const Path& path, int32_t threads)
        : data(loaded),
          cfg(createCfg(data.scene.maxPairsPerBox, data.scene.cellSize, 0, threads)),
          ctx(createCtx()),
          pairs(push(path)) {}
    ~Prepared() {
        destroyCtx(ctx);
        destroyCfg(cfg);
    }
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;

    int32_t push(const Path& path) {
        return pushOnPath(path, data.boxes.data(), data.pairFirst.data(), data.pairSecond.data(),
                         data.scene.count, nullptr, ctx, cfg);
    }
};

// The last prepared context is kept: Google Benchmark calls a benchmark
// several times while it settles the iteration count, and a fresh context
// would restart the workers and repeat the push every time. Every benchmark
// leaves the context as a push leaves it.
Prepared& prepare(SceneKind kind, int32_t count, const Path& path, int32_t threads) {
    struct Key {
        SceneKind kind;
        int32_t count;
        const Path* path;
        int32_t threads;
        bool operator==(const Key&) const = default;
    };
    static std::unique_ptr<Prepared> current;
    static Key currentKey{};
    const Key key{kind, count, &path, threads};
    if (!current || !(currentKey == key)) {
        current.reset();
        current = std::make_unique<Prepared>(load(kind, count), path, threads);
        currentKey = key;
    }
    return *current;
}

void setRates(benchmark::State& state, int32_t count, int32_t pairs) {
    using benchmark::Counter;
    state.counters["pairs"] = Counter(pairs);
    state.counters["pairs/s"] = Counter(pairs, Counter::kIsIterationInvariantRate);
    state.counters["boxes/s"] = Counter(count, Counter::kIsIterationInvariantRate);
}

void benchPush(benchmark::State& state, SceneKind kind, int32_t count, const Path* path,
               int32_t threads) {
    if (!runnable(*path, state)) return;
    Prepared& p = prepare(kind, count, *path, threads);
    for (auto _ : state) benchmark::DoNotOptimize(p.pairs = p.push(*path));
    setRates(state, count, p.pairs);
}

enum class Stage { Prepare, Sort, Grid, Copy, Density, Sap, Compaction };

struct StageInfo {
    Stage stage;
    const char* name;
    bool perPath;  // its kernel differs between the code paths
};

const StageInfo kStages[] = {{Stage::Prepare, "prepare", true},
                             {Stage::Sort, "sort", false},
                             {Stage::Grid, "grid", true},
                             {Stage::Copy, "copy", true},
                             {Stage::Density, "density", false},
                             {Stage::Sap, "pairs", true},
                             {Stage::Compaction, "compaction", true}};

// Candidates per box of the pair search: those it tests (the rest of the own
// run, and the next run from the first position whose minimum X lies within
// that run's widest X extent of the box's, each up to the first past
// candidate), and those it would test if it scanned the next run from its
// first position.
struct ScanCounts {
    double tested;
    double fromRunStart;
};

ScanCounts scanCounts(const Ctx& c, int32_t count) {
    const int32_t* minX = c.minX.data();
    // With the bounds in 16-bit pairs the copy writes no maxX.
    std::vector<int32_t> maxXs(c.maxX.data(), c.maxX.data() + count);
    if (c.boundsPacked)
        for (int32_t p = 0; p < count; ++p) maxXs[p] = packedHigh(c.packX[p]);
    const int32_t* maxX = maxXs.data();
    const std::vector<int32_t>& runStart = c.runStart;
    const size_t runs = runStart.size() - 1;
    std::vector<int64_t> widest(runs, 0);
    for (size_t r = 0; r < runs; ++r)
        for (int32_t q = runStart[r]; q < runStart[r + 1]; ++q)
            widest[r] = std::max<int64_t>(widest[r], int64_t{maxX[q]} - minX[q]);
    double tested = 0, fromRunStart = 0;
    std::vector<double> perPosition(static_cast<size_t>(count), 0);
    size_t r = 0;  // the run of p
    for (int32_t p = 0; p < count; ++p) {
        while (runStart[r + 1] <= p) ++r;
        const int32_t* end = minX + runStart[r + 1];
        double own = static_cast<double>(std::upper_bound(minX + p + 1, end, maxX[p]) -
                                         (minX + p + 1));
        double next = 0, whole = 0;
        if (r + 1 < runs) {
            const int32_t* from = minX + runStart[r + 1];
            const int32_t* to = minX + runStart[r + 2];
            const int32_t* past = std::upper_bound(from, to, maxX[p]);
            whole = static_cast<double>(past - from);
            const int64_t threshold = int64_t{minX[p]} - widest[r + 1];
            const int32_t* first = std::partition_point(
                from, to, [threshold](int32_t v) { return int64_t{v} < threshold; });
            next = static_cast<double>(std::max<std::ptrdiff_t>(0, past - first));
        }
        perPosition[p] = own + next;
        tested += own + next;
        fromRunStart += own + whole;
    }
    return {tested / count, fromRunStart / count};
}

// Processor time of the calling thread: a clock estimate that does not count
// the time the thread is descheduled.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The core's clock, estimated once from chains of dependent additions (one
// cycle each on every x86-64 core), the fastest of a few tries: what turns
// the pair search's time per candidate into cycles.
double estimatedClockHz() {
    static const double hz = [] {
        constexpr int64_t kRounds = 20'000'000;  // of four additions each
        double best = 0;
        for (int attempt = 0; attempt < 5; ++attempt) {
            uint64_t x = 0;
            const double start = threadSeconds();
            for (int64_t i = 0; i < kRounds; ++i)
                asm volatile("add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0" : "+r"(x));
            best = std::max(best, 4.0 * kRounds / (threadSeconds() - start));
        }
        return best;
    }();
    return hz;
}

// Runs one stage as the driver does, on a context left ready by a push.
// The stages that consume their input (the sort, the compaction) get it
// back outside the timed region.
void benchStage(benchmark::State& state, Stage stage, SceneKind kind, int32_t count,
                const Path* path, int32_t threads) {
    if (!runnable(*path, state)) return;
    Prepared& p = prepare(kind, count, *path, threads);
    Ctx& c = *p.ctx;
    const Scene& s = p.data.scene;
    const PathKernels& k = path->kernels;
    const auto n = static_cast<uint64_t>(count);
    WorkerPool& pool = c.pool;
    wakeWorkers(pool, rousesAll(count));
    PushRun run{k, p.data.boxes.data(), p.data.pairFirst.data(), p.data.pairSecond.data(),
                count, nullptr, c, {s.maxPairsPerBox, s.cellSize, threads}};
    switch (stage) {
        case Stage::Prepare: {
            for (auto _ : state) prepareStage(run);
            sleepWorkers(pool);
            p.push(*path);  // the records are in box order again: sort them
            wakeWorkers(pool, rousesAll(count));
            break;
        }
        case Stage::Sort: {
            // Each sort takes the records of the scene's next frame, from
            // the order in which it left the frame before where a push would
            // (see sortByKey and sortTriesLastOrder). Frames repeat after
            // kFrames steps.
            constexpr int32_t kFrames = 32;
            std::vector<double> moving(6 * n);
            run.boxes = moving.data();
            std::vector<int32_t> order(c.sortedToBox.data(), c.sortedToBox.data() + n);
            int32_t step = 0;
            for (auto _ : state) {
                state.PauseTiming();
                step = step % kFrames + 1;
                s.frame(step, moving.data());
                prepareStage(run);
                run.lastOrder = sortTriesLastOrder(c) ? order.data() : nullptr;
                state.ResumeTiming();
                sortStage(run);
                state.PauseTiming();
                for (uint64_t i = 0; i < n; ++i) order[i] = c.sortedBoxes[i].boxIndex;
                state.ResumeTiming();
            }
            sleepWorkers(pool);
            p.push(*path);  // the context as the push of the scene's first frame left it
            wakeWorkers(pool, rousesAll(count));
            break;
        }
        case Stage::Grid:
            for (auto _ : state) gridStage(run);
            break;
        case Stage::Copy: {
            for (auto _ : state) copyStage(run);
            break;
        }
        case Stage::Density: {
            std::vector<float> density(n);
            run.density = density.data();
            for (auto _ : state) densityStage(run);
            break;
        }
        case Stage::Sap: {
            // The boxes move between two searches, as between the steps of a
            // simulation, so that no search runs the branches of the one
            // before: the context is prepared for the next frame outside the
            // timed region. Frames repeat after kFrames steps.
            constexpr int32_t kFrames = 32;
            std::vector<double> moving(6 * n);
            run.boxes = moving.data();
            int32_t step = 0;
            for (auto _ : state) {
                state.PauseTiming();
                step = step % kFrames + 1;
                s.frame(step, moving.data());
                prepareStage(run);
                sortStage(run);
                gridStage(run);
                copyStage(run);
                state.ResumeTiming();
                pairSearchStage(run);
            }
            sleepWorkers(pool);
            p.push(*path);  // the context as the push of the scene's first frame left it
            wakeWorkers(pool, rousesAll(count));
            const ScanCounts counts = scanCounts(c, count);
            state.counters["candidates/box"] = counts.tested;
            state.counters["fromRunStart/box"] = counts.fromRunStart;
            // Time per candidate tested, in nanoseconds and in estimated
            // cycles: the inverse of a rate of candidates per second.
            using benchmark::Counter;
            const double candidates = counts.tested * count;
            const auto perCandidate = Counter::Flags(Counter::kIsIterationInvariantRate |
                                                     Counter::kInvert);
            state.counters["ns/candidate"] = Counter(candidates * 1e-9, perCandidate);
            state.counters["cycles/candidate"] =
                Counter(candidates / estimatedClockHz(), perCandidate);
            state.counters["clock GHz"] = estimatedClockHz() * 1e-9;
            break;
        }
        case Stage::Compaction:
            for (auto _ : state) {
                state.PauseTiming();
                pairSearchStage(run);
                state.ResumeTiming();
                compactionStage(run);
            }
            break;
    }
    sleepWorkers(pool);
    setRates(state, count, p.pairs);
}

// The stages inside whole pushes, timed one by one, as the driver runs them:
// each push on a new frame of the scene that the host has just written, the
// workers woken at its start and blocked again after it, so that each stage
// meets what the stage before left in other threads' caches and the first
// meets the wake-up. Reports each stage's median time and its share of the
// median push; the stages of one push on their own (stage/...) miss both.
void benchInPush(benchmark::State& state, SceneKind kind, int32_t count, int32_t threads) {
    const Path& path = kPaths[static_cast<int>(detectIsaLevel())];
    Prepared& p = prepare(kind, count, path, threads);
    Ctx& c = *p.ctx;
    const Scene& s = p.data.scene;
    constexpr int32_t kFrames = 32;  // as the pair search stage's
    std::vector<double> moving(6 * static_cast<size_t>(count));
    PushRun run{path.kernels, moving.data(), p.data.pairFirst.data(), p.data.pairSecond.data(),
                count, nullptr, c, {s.maxPairsPerBox, s.cellSize, threads}};
    void (*const stages[])(PushRun&) = {prepareStage, sortStage,        gridStage,
                                        copyStage,    pairSearchStage, compactionStage};
    const char* const names[] = {"prepare", "sort", "grid", "copy", "pairs", "compaction"};
    constexpr size_t kCount = std::size(stages);
    std::vector<double> seconds[kCount + 1];  // the last: the whole push
    WorkerPool& pool = c.pool;
    int32_t step = 0;
    for (auto _ : state) {
        step = step % kFrames + 1;
        s.frame(step, moving.data());
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        wakeWorkers(pool, rousesAll(count));
        const bool tries = sortTriesLastOrder(c);
        run.lastOrder = tries && c.orderedCount == count ? c.sortedToBox.data() : nullptr;
        c.orderedCount = 0;
        auto at = start;
        for (size_t k = 0; k < kCount; ++k) {
            stages[k](run);
            const auto now = Clock::now();
            seconds[k].push_back(std::chrono::duration<double>(now - at).count());
            at = now;
        }
        sleepWorkers(pool);
        const double push = std::chrono::duration<double>(Clock::now() - start).count();
        seconds[kCount].push_back(push);
        state.SetIterationTime(push);
    }
    p.push(path);  // the context as the push of the scene's first frame left it
    auto median = [](std::vector<double> v) {
        if (v.empty()) return 0.0;
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    const double whole = median(seconds[kCount]);
    for (size_t k = 0; k < kCount; ++k) {
        const double t = median(seconds[k]);
        state.counters[std::string(names[k]) + " us"] = t * 1e6;
        state.counters[std::string(names[k]) + " %"] = whole > 0 ? 100 * t / whole : 0;
    }
    state.counters["push us"] = whole * 1e6;
}

// The pair search of every code path the processor has, on the same frames
// and taking turns frame by frame (the order rotating), so that a change in
// the machine's speed during the run, the rule on a shared or virtual
// machine, touches every path alike. Besides the median time of each path,
// it reports the median over frames of the time ratio of each path to the
// next wider one, both measured on that frame.
void benchPathTurns(benchmark::State& state, SceneKind kind, int32_t count, int32_t threads) {
    const Path& widest = kPaths[static_cast<int>(detectIsaLevel())];
    Prepared& p = prepare(kind, count, widest, threads);
    Ctx& c = *p.ctx;
    const Scene& s = p.data.scene;
    const auto n = static_cast<uint64_t>(count);
    const auto paths = static_cast<size_t>(&widest - kPaths.data()) + 1;
    std::vector<PushRun> runs;
    for (size_t i = 0; i < paths; ++i)
        runs.push_back({kPaths[i].kernels, nullptr, p.data.pairFirst.data(),
                        p.data.pairSecond.data(), count, nullptr, c,
                        {s.maxPairsPerBox, s.cellSize, threads}});
    constexpr int32_t kFrames = 32;  // as the pair search stage's
    std::vector<double> moving(6 * n);
    for (PushRun& r : runs) r.boxes = moving.data();
    std::vector<std::vector<double>> seconds(paths);
    std::vector<std::vector<double>> ratios(paths - 1);
    WorkerPool& pool = c.pool;
    wakeWorkers(pool, rousesAll(count));
    int32_t step = 0;
    uint64_t turn = 0;
    for (auto _ : state) {
        step = step % kFrames + 1;
        s.frame(step, moving.data());
        PushRun& prep = runs.back();
        prepareStage(prep);
        sortStage(prep);
        gridStage(prep);
        // Every path searches the same frame: the bounds copied in full, then
        // also in 16-bit pairs where they fit, for the paths that take them.
        c.packedBounds = PackedBounds::Never;
        copyStage(prep);
        c.packedBounds = PackedBounds::WhenTheyFit;
        c.boundsFit = true;
        copyStage(prep);
        const bool paired = c.boundsPacked;
        std::vector<double> took(paths);
        double sum = 0;
        for (size_t k = 0; k < paths; ++k) {
            const size_t i = (turn + k) % paths;
            c.boundsPacked = paired && runs[i].kernels.packsBounds;
            const auto start = std::chrono::steady_clock::now();
            pairSearchStage(runs[i]);
            took[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            sum += took[i];
        }
        ++turn;
        for (size_t i = 0; i < paths; ++i) seconds[i].push_back(took[i]);
        for (size_t i = 0; i + 1 < paths; ++i) ratios[i].push_back(took[i] / took[i + 1]);
        state.SetIterationTime(sum);
    }
    sleepWorkers(pool);
    p.push(widest);  // the context as the push of the scene's first frame left it
    auto median = [](std::vector<double> v) {
        if (v.empty()) return 0.0;
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    const ScanCounts counts = scanCounts(c, count);
    const double candidates = counts.tested * count;
    state.counters["candidates/box"] = counts.tested;
    state.counters["clock GHz"] = estimatedClockHz() * 1e-9;
    for (size_t i = 0; i < paths; ++i) {
        const std::string name = kPaths[i].name;
        const double t = median(seconds[i]);
        state.counters[name + " ms"] = t * 1e3;
        state.counters[name + " ns/candidate"] = t * 1e9 / candidates;
        state.counters[name + " cycles/candidate"] = t * estimatedClockHz() / candidates;
        if (i + 1 < paths)
            state.counters[name + "/" + kPaths[i + 1].name] = median(ratios[i]);
    }
}

// Everything a steady-state push allocates: with the context grown by the
// first push, nothing.
void benchAllocations(benchmark::State& state, SceneKind kind, int32_t count, int32_t threads) {
    const Path& path = kPaths[static_cast<int>(detectIsaLevel())];
    Prepared& p = prepare(kind, count, path, threads);
    uint64_t calls = 0, bytes = 0;
    for (auto _ : state) {
        const AllocationCount before = allocationsSoFar();
        benchmark::DoNotOptimize(p.pairs = p.push(path));
        const AllocationCount after = allocationsSoFar();
        calls += after.calls - before.calls;
        bytes += after.bytes - before.bytes;
    }
    using benchmark::Counter;
    state.counters["allocs/push"] = Counter(static_cast<double>(calls), Counter::kAvgIterations);
    state.counters["bytes/push"] = Counter(static_cast<double>(bytes), Counter::kAvgIterations);
}

std::vector<int32_t> threadCounts() {
    const auto cores = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<int32_t> t{1, 2, 4, 8, cores - 1, cores};
    t.erase(std::remove_if(t.begin(), t.end(), [cores](int32_t v) { return v < 1 || v > cores; }),
            t.end());
    std::sort(t.begin(), t.end());
    t.erase(std::unique(t.begin(), t.end()), t.end());
    return t;
}

std::string cellName(SceneKind kind, int32_t count) {
    return std::string(sceneName(kind)) + "/" + std::to_string(count);
}

void registerAll() {
    const std::vector<int32_t> threads = threadCounts();
    const int32_t all = threads.back();
    for (int32_t count : kSceneSizes)
        for (SceneKind kind : kSceneKinds) {
            const std::string cell = cellName(kind, count);
            for (const Path& path : kPaths)
                for (int32_t t : threads)
                    benchmark::RegisterBenchmark(("push/" + cell + "/" + path.name + "/threads:" +
                                                  std::to_string(t)).c_str(),
                                                 benchPush, kind, count, &path, t)
                        ->UseRealTime()
                        ->Unit(benchmark::kMillisecond);
            for (const StageInfo& st : kStages)
                for (const Path& path : kPaths) {
                    if (!st.perPath && &path != &kPaths[0]) continue;
                    for (int32_t t : {1, all}) {
                        auto* b = benchmark::RegisterBenchmark(
                            ("stage/" + std::string(st.name) + "/" + cell + "/" + path.name +
                             "/threads:" + std::to_string(t)).c_str(),
                            benchStage, st.stage, kind, count, &path, t);
                        b->UseRealTime()->Unit(benchmark::kMillisecond);
                        // Compaction moves only what the pair search left, often
                        // nothing, while each of its runs needs a pair search
                        // outside the timed region: a set number of runs keeps
                        // the benchmark from searching for minutes.
                        if (st.stage == Stage::Compaction)
                            b->Iterations(count >= 1000000 ? 5 : count >= 100000 ? 40 : 400);
                    }
                }
            for (int32_t t : {1, all})
                benchmark::RegisterBenchmark(
                    ("inpush/" + cell + "/threads:" + std::to_string(t)).c_str(), benchInPush,
                    kind, count, t)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
            for (int32_t t : {1, all}) {
                auto* turns = benchmark::RegisterBenchmark(
                    ("paths/pairs/" + cell + "/threads:" + std::to_string(t)).c_str(),
                    benchPathTurns, kind, count, t);
                turns->UseManualTime()->Unit(benchmark::kMillisecond);
                // A frame of a million boxes takes up to seconds on one
                // thread: a few frames are enough there.
                if (count >= 1000000)
                    turns->Iterations(6);
                else
                    turns->MinTime(2.0);
            }
            benchmark::RegisterBenchmark(
                ("allocations/" + cell + "/threads:" + std::to_string(all)).c_str(),
                benchAllocations, kind, count, all)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
}

}  // namespace
}  // namespace quorvex::bench

int main(int argc, char** argv) {
    quorvex::bench::registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
