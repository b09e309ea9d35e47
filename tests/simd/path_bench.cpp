// The three code paths on the same scenes: the whole push, and the pair
// search alone (the path's sap kernel over every block of a prepared
// context, on one thread). Paths the processor lacks report an error.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "guarded.h"
#include "quorvex.h"
#include "scenes.h"

namespace quorvex::testkit {
namespace {

// Boxes of extent 0.5 to 2.5 in a cube, about one pair per box. With
// `longBoxes`, one box in a hundred is 40 units long in X: the next-run
// scans then start much earlier, so the candidate scans are long.
std::vector<double> benchScene(int32_t n, bool longBoxes) {
    SceneRandom rng(42);
    std::vector<double> s;
    const double side = 2.2 * std::cbrt(static_cast<double>(n));
    for (int32_t i = 0; i < n; ++i) {
        const double x = rng.onGrid(0, side);
        const double y = rng.onGrid(0, side);
        const double z = rng.onGrid(0, side);
        const double lengthX = longBoxes && i % 100 == 0 ? 40.0 : rng.onGrid(0.5, 2.5);
        const double lengthY = rng.onGrid(0.5, 2.5);
        const double lengthZ = rng.onGrid(0.5, 2.5);
        addBox(s, x, y, z, x + lengthX, y + lengthY, z + lengthZ);
    }
    return s;
}

constexpr int32_t kMaxPairs = 32;
constexpr int32_t kCellSize = 4;

void pushBench(benchmark::State& state, const PathInfo& path) {
    if (!pathAvailable(path)) {
        state.SkipWithError("the processor lacks this path");
        return;
    }
    const auto n = static_cast<int32_t>(state.range(0));
    const auto threads = static_cast<int32_t>(state.range(1));
    const std::vector<double> scene = benchScene(n, state.range(2) != 0);
    std::vector<int32_t> first(static_cast<size_t>(n) * kMaxPairs), second(first.size());
    CtxPtr ctx = newCtx();
    Cfg cfg{kMaxPairs, kCellSize, 0, threads};
    int32_t pairs = 0;
    for (auto _ : state) {
        pairs = pushOnPath(path, scene.data(), first.data(), second.data(), n, nullptr, ctx.get(), &cfg);
        benchmark::DoNotOptimize(pairs);
    }
    state.counters["pairs"] = pairs;
    state.SetItemsProcessed(state.iterations() * n);
}

void sapBench(benchmark::State& state, const PathInfo& path) {
    if (!pathAvailable(path)) {
        state.SkipWithError("the processor lacks this path");
        return;
    }
    const auto n = static_cast<int32_t>(state.range(0));
    const std::vector<double> scene = benchScene(n, state.range(1) != 0);
    std::vector<int32_t> first(static_cast<size_t>(n) * kMaxPairs), second(first.size());
    std::vector<int32_t> counts(n);
    CtxPtr ctx = newCtx();
    Cfg cfg{kMaxPairs, kCellSize, 0, 1};
    pushOnPath(codePaths()[0], scene.data(), first.data(), second.data(), n, nullptr, ctx.get(), &cfg);
    int32_t total = 0;
    const SapArgs args =
        sapArgsOf(*ctx, n, kMaxPairs, first.data(), second.data(), counts.data(), &total);
    const int32_t blocks = (n + kSapBlock - 1) / kSapBlock;
    for (auto _ : state) {
        total = 0;
        path.kernels.sap(args, 0, blocks);
        benchmark::DoNotOptimize(total);
    }
    state.counters["pairs"] = total;
    state.SetItemsProcessed(state.iterations() * n);
}

void registerAll() {
    for (const PathInfo& path : allPaths()) {
        benchmark::RegisterBenchmark((std::string("Push/") + path.name).c_str(), pushBench, path)
            ->ArgsProduct({{4096, 65536, 262144}, {1, 8}, {0, 1}})
            ->ArgNames({"boxes", "threads", "long"})
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("Sap/") + path.name).c_str(), sapBench, path)
            ->ArgsProduct({{4096, 65536, 262144}, {0, 1}})
            ->ArgNames({"boxes", "long"})
            ->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace
}  // namespace quorvex::testkit

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    quorvex::testkit::registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
