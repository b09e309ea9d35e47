// Every available path against the reference model at the path's own group
// width, bit for bit: the standard scenes at several thread counts, with and
// without density, in fresh and reused contexts; and generated scenes of
// every count around the lane widths and the 64-position blocks.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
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

::testing::AssertionResult modelsAgree(const RefResult& a, const RefResult& b) {
    if (a.count != b.count) return ::testing::AssertionFailure() << a.count << " vs " << b.count;
    if (a.pairFirst != b.pairFirst || a.pairSecond != b.pairSecond)
        return ::testing::AssertionFailure() << "the pairs differ";
    if (a.density.size() != b.density.size() ||
        !std::equal(a.density.begin(), a.density.end(), b.density.begin(), [](float x, float y) {
            return std::bit_cast<uint32_t>(x) == std::bit_cast<uint32_t>(y);
        }))
        return ::testing::AssertionFailure() << "the densities differ";
    return ::testing::AssertionSuccess();
}

class Differential : public ::testing::TestWithParam<std::tuple<size_t, size_t>> {};

TEST_P(Differential, MatchesReferenceModel) {
    const SceneCase& scene = scenes()[std::get<0>(GetParam())];
    const PathInfo& path = allPaths()[std::get<1>(GetParam())];
    QUORVEX_SKIP_UNLESS_AVAILABLE(path);

    // More participants than blocks: already 2, 3 and 7 for the small scenes;
    // for larger ones one count more, at most 33 so that an oversubscribed
    // machine is not swamped by spinning workers.
    const int32_t blocks = (scene.count() + 63) / 64;
    std::vector<int32_t> threadCounts = {0, 1, 2, 3, 7};
    if (blocks >= 7) threadCounts.push_back(std::min(blocks + 1, 33));
    CtxPtr shared = newCtx();

    for (bool withDensity : {false, true}) {
        const RefResult model = modelOf(path, scene, withDensity);
        if (inValidRange(scene)) {
            const RefResult narrow = modelOf(allPaths()[0], scene, withDensity);
            EXPECT_TRUE(modelsAgree(model, narrow))
                << "in range the lane width must not matter; scene " << scene.name;
        }
        for (int32_t threads : threadCounts) {
            std::ostringstream where;
            where << "scene " << scene.name << " (seed " << scene.seed << ", " << scene.count()
                  << " boxes), path " << path.name << ", threadCount " << threads
                  << (withDensity ? ", with density" : ", no density");
            EXPECT_EQ(differenceFromModel(runOnPath(path, scene, threads, withDensity), model), "")
                << where.str() << ", fresh context";
            EXPECT_EQ(differenceFromModel(
                          runOnPath(path, scene, threads, withDensity, shared.get()), model),
                      "")
                << where.str() << ", reused context";
        }
    }
}

std::string paramName(const ::testing::TestParamInfo<std::tuple<size_t, size_t>>& info) {
    return scenes()[std::get<0>(info.param)].name + "_" + allPaths()[std::get<1>(info.param)].name;
}

INSTANTIATE_TEST_SUITE_P(Scenes, Differential,
                         ::testing::Combine(::testing::Range<size_t>(0, scenes().size()),
                                            ::testing::Range<size_t>(0, 3)),
                         paramName);

// ---- generated scenes over many counts ------------------------------------

struct Config {
    SceneKind kind;
    int32_t m;
    int32_t cellSize;
    bool density;
};

const Config kConfigs[] = {
    {SceneKind::Cluster, 8, 4, true},    {SceneKind::Cluster, 64, 1, false},
    {SceneKind::Cluster, 0, 4, true},    {SceneKind::Cluster, -2, 4, false},
    {SceneKind::Cluster, 6, 0, true},    {SceneKind::Cluster, 6, -7, false},
    {SceneKind::Lattice, 5, 2, true},    {SceneKind::Lattice, 40, 100, false},
    {SceneKind::Layers, 16, 10, true},   {SceneKind::Layers, 2, 10, false},
    {SceneKind::Dense, 3, 100, false},   {SceneKind::Dense, 9, 100, true},
    {SceneKind::Dense, 17, 100, false},
};

std::vector<int32_t> counts() { return sweepCounts(quickMode()); }

const int32_t kThreads[] = {1, 2, 3, 8};

std::string describe(const PathInfo& path, const SceneCase& s, int32_t threads, bool density) {
    return std::string(path.name) + " " + s.name + " m=" + std::to_string(s.maxPairsPerBox) +
           " cellSize=" + std::to_string(s.cellSize) + " threads=" + std::to_string(threads) +
           " seed=" + std::to_string(s.seed) + (density ? " with density" : "");
}

class GeneratedScenes : public ::testing::TestWithParam<PathInfo> {};

// Every kind and configuration at every count, on one thread; one context
// serves the whole series, so it also grows and is reused.
TEST_P(GeneratedScenes, MatchTheModelOnOneThread) {
    const PathInfo& path = GetParam();
    QUORVEX_SKIP_UNLESS_AVAILABLE(path);
    CtxPtr ctx = newCtx();
    uint64_t seed = 1;
    for (const Config& c : kConfigs)
        for (const int32_t n : counts()) {
            const SceneCase s = generatedScene(c.kind, n, ++seed, c.m, c.cellSize);
            ASSERT_EQ(differenceFromModel(runOnPath(path, s, 1, c.density, ctx.get()),
                                          modelOf(path, s, c.density)),
                      "")
                << describe(path, s, 1, c.density);
        }
}

// The chunk bounds of the parallel stages depend only on the count and the
// thread count, so two kinds of scene (one with density, one that hits the
// cap everywhere) meet every count on 2, 3 and 8 threads; each thread count
// keeps its context across the scenes.
TEST_P(GeneratedScenes, MatchTheModelOnEveryThreadCount) {
    const PathInfo& path = GetParam();
    QUORVEX_SKIP_UNLESS_AVAILABLE(path);
    CtxPtr contexts[] = {newCtx(), newCtx(), newCtx(), newCtx()};
    uint64_t seed = 5000;
    for (const Config& c : {kConfigs[0], kConfigs[11]})
        for (const int32_t n : counts())
            for (size_t t = 1; t < std::size(kThreads); ++t) {
                const SceneCase s = generatedScene(c.kind, n, ++seed, c.m, c.cellSize);
                ASSERT_EQ(differenceFromModel(
                              runOnPath(path, s, kThreads[t], c.density, contexts[t].get()),
                              modelOf(path, s, c.density)),
                          "")
                    << describe(path, s, kThreads[t], c.density);
            }
}

// Coordinates out of range, infinite or NaN, and cell sizes of 0 and below:
// the pairs may depend on the group width there, and the model follows the
// path's width; the sort records and fixed-point boxes are the same on every
// path.
TEST_P(GeneratedScenes, MatchTheModelOutOfRange) {
    const PathInfo& path = GetParam();
    QUORVEX_SKIP_UNLESS_AVAILABLE(path);
    const double wild[] = {std::nan(""),  INFINITY,      -INFINITY,   4e7,          -4e7,
                           33554432.0,    -33554432.0,   33554431.99, -5e7,         -6e7,
                           1e300,         -1e300,        -0.0,        1.99 / 64,    -1.99 / 64,
                           2147483647.0,  -2147483648.0, 9.3e18,      -9.3e18,      1e-310};
    CtxPtr contexts[] = {newCtx(), newCtx(), newCtx(), newCtx()};
    SceneRandom rng(77);
    size_t rotation = 0;
    for (const int32_t n : counts()) {
        SceneCase s = generatedScene(SceneKind::Cluster, n, 500 + n, 4, 1);
        for (double& x : s.boxes)
            if (rng.below(3) == 0) x = wild[rng.below(std::size(wild))];
        for (const int32_t cellSize : {1, 3, 0, -1}) {
            s.cellSize = cellSize;
            // The first cell size runs on 2, 3 or 8 threads in turn, the others on one.
            const size_t t = cellSize == 1 ? 1 + rotation++ % 3 : 0;
            ASSERT_EQ(differenceFromModel(runOnPath(path, s, kThreads[t], true, contexts[t].get()),
                                          modelOf(path, s, true)),
                      "")
                << describe(path, s, kThreads[t], true);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, GeneratedScenes, ::testing::ValuesIn(allPaths()),
                         [](const ::testing::TestParamInfo<PathInfo>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quorvex::testkit
