// Every code path against the baseline on one thread and against the
// reference model at the path's own width, bit for bit: scenes of many sizes
// around the lane widths and the 64-position blocks, on 1, 2, 3 and 8
// threads, with one context per thread count reused across scenes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "path_runner.h"
#include "wide_scenes.h"

namespace quorvex::simdtest {
namespace {

struct Config {
    Kind kind;
    int32_t m;
    int32_t cellSize;
    bool density;
};

const Config kConfigs[] = {
    {Kind::Cluster, 8, 4, true},    {Kind::Cluster, 64, 1, false},  {Kind::Cluster, 0, 4, true},
    {Kind::Cluster, -2, 4, false},  {Kind::Cluster, 6, 0, true},    {Kind::Cluster, 6, -7, false},
    {Kind::Lattice, 5, 2, true},    {Kind::Lattice, 40, 100, false}, {Kind::Layers, 16, 10, true},
    {Kind::Layers, 2, 10, false},   {Kind::Dense, 3, 100, false},   {Kind::Dense, 9, 100, true},
    {Kind::Dense, 17, 100, false},
};

std::vector<int32_t> counts() {
    std::vector<int32_t> all{2,   3,   4,   5,   7,   8,   9,   12,  15,  16,   17,   24,
                             31,  32,  33,  48,  63,  64,  65,  100, 127, 128,  129,  255,
                             256, 257, 300, 511, 512, 513, 1000, 1024, 1031, 2053};
    if (quickMode()) std::erase_if(all, [](int32_t n) { return n > 300 || n % 3 == 1; });
    return all;
}

const int32_t kThreads[] = {1, 2, 3, 8};

class CrossPath : public testing::TestWithParam<Path> {};

// Runs `path` on one case and compares it with the baseline's single-thread
// run and with the model at the path's width.
void expectCaseMatches(const Path& path, CtxHandle& reference, CtxHandle& ctx, const Config& c,
                       int32_t n, uint64_t seed, int32_t threads) {
    const Scene scene = makeScene(c.kind, n, seed);
    const Outcome expected =
        runPath(allPaths()[0], reference.ctx, scene, c.m, c.cellSize, 1, c.density);
    const Outcome actual = runPath(path, ctx.ctx, scene, c.m, c.cellSize, threads, c.density);
    const std::string what = std::string(path.name) + " " + kindName(c.kind) +
                             " n=" + std::to_string(n) + " m=" + std::to_string(c.m) +
                             " cellSize=" + std::to_string(c.cellSize) +
                             " threads=" + std::to_string(threads) + " seed=" + std::to_string(seed);
    expectMatchesModel(modelOf(path, scene, c.m, c.cellSize, c.density), actual, what);
    expectSamePairs(expected, actual, what);
    EXPECT_TRUE(sameRecords(expected.sortRecords, actual.sortRecords)) << what;
    EXPECT_TRUE(sameFixed(expected.fixedBoxes, actual.fixedBoxes)) << what;
}

TEST_P(CrossPath, MatchesBaselineAndModel) {
    const Path& path = GetParam();
    QUORVEX_SKIP_UNLESS_AVAILABLE(path);
    CtxHandle reference, ctx;
    uint64_t seed = 1;
    for (const Config& c : kConfigs)
        for (const int32_t n : counts()) {
            expectCaseMatches(path, reference, ctx, c, n, ++seed, 1);
            if (testing::Test::HasFailure()) return;
        }
}

// The chunk bounds of the parallel stages depend only on the count and the
// thread count, so two kinds of scene (one with density, one that hits the
// cap everywhere) meet every count on 2, 3 and 8 threads; each thread count
// keeps its context across the scenes.
TEST_P(CrossPath, SameOnEveryThreadCount) {
    const Path& path = GetParam();
    QUORVEX_SKIP_UNLESS_AVAILABLE(path);
    CtxHandle reference;
    CtxHandle contexts[std::size(kThreads)];
    uint64_t seed = 5000;
    for (const Config& c : {kConfigs[0], kConfigs[11]})
        for (const int32_t n : counts())
            for (size_t t = 1; t < std::size(kThreads); ++t) {
                expectCaseMatches(path, reference, contexts[t], c, n, ++seed, kThreads[t]);
                if (testing::Test::HasFailure()) return;
            }
}

// One or two grid runs and a cap no box can reach: the push must return
// exactly the overlapping pairs, which a plain double loop finds.
TEST_P(CrossPath, FindsExactlyTheOverlapsWithinTwoRuns) {
    const Path& path = GetParam();
    QUORVEX_SKIP_UNLESS_AVAILABLE(path);
    CtxHandle ctx;
    uint64_t seed = 1000;
    for (const Kind kind : {Kind::Cluster, Kind::Lattice, Kind::Dense}) {
        for (const int32_t n : counts()) {
            if (n > 600) continue;  // the double loop is quadratic
            const Scene scene = makeScene(kind, n, ++seed);
            // Cell size 1e9 puts every box in one run; 5000 splits the scenes
            // (all Z within +-1000) at Z = 0 into two consecutive runs.
            for (const int32_t cellSize : {1000000000, 5000}) {
                const Outcome o = runPath(path, ctx.ctx, scene, n, cellSize, 3, false);
                EXPECT_EQ(normalPairs(o), bruteForcePairs(scene))
                    << path.name << " " << kindName(kind) << " n=" << n
                    << " cellSize=" << cellSize << " seed=" << seed;
            }
            if (testing::Test::HasFailure()) return;
        }
    }
}

// T overlaps P = [10,20] x [0,1] x [0,1] strictly on two axes and touches
// it on the third.
Scene::Box touchingBox(int side) {
    switch (side) {
        case 0: return {20, 0.25, 0.25, 21, 0.75, 0.75};   // T.minX == P.maxX
        case 1: return {15, 1, 0.25, 25, 2, 0.75};          // T.minY == P.maxY
        case 2: return {15, 0.25, 1, 25, 0.75, 2};          // T.minZ == P.maxZ
        case 3: return {-5, 0.25, 0.25, 10, 0.75, 0.75};    // T.maxX == P.minX, T sorts first
        case 4: return {15, -1, 0.25, 25, 0, 0.75};         // T.maxY == P.minY
        default: return {15, 0.25, -1, 25, 0.75, 0};        // T.maxZ == P.minZ
    }
}

// f boxes that overlap nothing, then P at sorted position f, then o - 1
// boxes inside P's X range that miss it in Y, then T (at position f + o, or
// f for side 3), then a past box. P and T are never a pair, wherever they
// fall relative to a group of 4, 8 or 16.
TEST_P(CrossPath, TouchingIsNeverAPairAtAnyGroupPosition) {
    const Path& path = GetParam();
    QUORVEX_SKIP_UNLESS_AVAILABLE(path);
    CtxHandle ctx;
    const int32_t step = quickMode() ? 5 : 1;
    for (int32_t f = 0; f < 17; f += step) {
        for (int32_t o = 1; o <= 34; o += step) {
            for (int side = 0; side < 6; ++side) {
                Scene s;
                for (int32_t i = 0; i < f; ++i) s.add(-90 + i, 50, 0, -89.5 + i, 51, 1);
                s.add(10, 0, 0, 20, 1, 1);
                for (int32_t i = 1; i < o; ++i) s.add(10 + i / 8.0, 5, 0, 30, 6, 1);
                s.add(touchingBox(side));
                s.add(21, 0, 0, 22, 1, 1);
                const int32_t p = f;
                const int32_t t = f + o;
                const Outcome out = runPath(path, ctx.ctx, s, 64, 1000000000, 1, false);
                const std::string what = std::string(path.name) + " f=" + std::to_string(f) +
                                         " o=" + std::to_string(o) +
                                         " side=" + std::to_string(side);
                EXPECT_EQ(normalPairs(out), bruteForcePairs(s)) << what;
                for (int32_t k = 0; k < out.total; ++k)
                    EXPECT_FALSE((out.pairFirst[k] == p && out.pairSecond[k] == t) ||
                                 (out.pairFirst[k] == t && out.pairSecond[k] == p))
                        << what << ": touching pair reported";
                if (testing::Test::HasFailure()) return;
            }
        }
    }
}

// D boxes that all overlap one another, with distinct rising minX, after f
// boxes that overlap nothing: position f + i writes exactly the next
// min(m, D - 1 - i) boxes, lowest positions first, wherever the cap falls
// inside a group.
TEST_P(CrossPath, CapInsideAGroupKeepsTheLowestPositions) {
    const Path& path = GetParam();
    QUORVEX_SKIP_UNLESS_AVAILABLE(path);
    CtxHandle ctx;
    constexpr int32_t kDense = 40;
    const int32_t step = quickMode() ? 3 : 1;
    for (int32_t f = 0; f < 16; f += step) {
        Scene s;
        for (int32_t i = 0; i < f; ++i) s.add(-90 + i, 50, 0, -89.5 + i, 51, 1);
        for (int32_t i = 0; i < kDense; ++i) s.add(i / 64.0, 0, 0, 1000, 1, 1);
        for (int32_t m = 1; m <= 20; m += step) {
            std::vector<int32_t> first, second;
            for (int32_t i = 0; i < kDense; ++i)
                for (int32_t k = 1; k <= m && i + k < kDense; ++k) {
                    first.push_back(f + i);
                    second.push_back(f + i + k);
                }
            const Outcome out = runPath(path, ctx.ctx, s, m, 1000000000, 2, false);
            ASSERT_EQ(out.total, static_cast<int32_t>(first.size())) << path.name << " f=" << f
                                                                     << " m=" << m;
            EXPECT_TRUE(std::equal(first.begin(), first.end(), out.pairFirst.begin()) &&
                        std::equal(second.begin(), second.end(), out.pairSecond.begin()))
                << path.name << " f=" << f << " m=" << m;
        }
    }
}

// Coordinates out of range, infinite or NaN: the pair search may legitimately
// depend on the group width there (the model follows the path's width), but
// the prepared records may not.
TEST_P(CrossPath, OutOfRangeCoordinatesPrepareIdentically) {
    const Path& path = GetParam();
    QUORVEX_SKIP_UNLESS_AVAILABLE(path);
    const double wild[] = {std::nan(""),  INFINITY,      -INFINITY,   4e7,          -4e7,
                           33554432.0,    -33554432.0,   33554431.99, -5e7,         -6e7,
                           1e300,         -1e300,        -0.0,        1.99 / 64,    -1.99 / 64,
                           2147483647.0,  -2147483648.0, 9.3e18,      -9.3e18,      1e-310};
    CtxHandle reference;
    CtxHandle contexts[std::size(kThreads)];
    Random rng(77);
    size_t rotation = 0;
    for (const int32_t n : counts()) {
        Scene s = makeScene(Kind::Cluster, n, 500 + n);
        for (double& x : s.boxes)
            if (rng.below(3) == 0) x = wild[rng.below(std::size(wild))];
        for (const int32_t cellSize : {1, 3, 0, -1}) {
            const Outcome expected = runPath(allPaths()[0], reference.ctx, s, 4, cellSize, 1, true);
            // The first cell size runs on 2, 3 or 8 threads in turn, the others on one.
            const size_t t = cellSize == 1 ? 1 + rotation++ % 3 : 0;
            const Outcome actual = runPath(path, contexts[t].ctx, s, 4, cellSize, kThreads[t], true);
            const std::string what = std::string(path.name) + " n=" + std::to_string(n) +
                                     " cellSize=" + std::to_string(cellSize) +
                                     " threads=" + std::to_string(kThreads[t]);
            expectMatchesModel(modelOf(path, s, 4, cellSize, true), actual, what);
            EXPECT_TRUE(sameRecords(expected.sortRecords, actual.sortRecords)) << what;
            EXPECT_TRUE(sameFixed(expected.fixedBoxes, actual.fixedBoxes)) << what;
            EXPECT_TRUE(sameBits(expected.density, actual.density)) << what;
            if (testing::Test::HasFailure()) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, CrossPath, testing::ValuesIn(allPaths()),
                         [](const testing::TestParamInfo<Path>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quorvex::simdtest
