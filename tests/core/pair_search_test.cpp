// The pair search on scenes whose pairs are known without the model: small
// scenes solved by hand, exact overlaps found by a double loop, touching
// boxes at every place of a group, the cap inside a group, and candidates
// whose fixed-point minimum X falls by one unit along a run, where a scan
// that stops or skips one unit too early loses a pair.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "guarded.h"
#include "reference_model.h"
#include "scenes.h"

namespace quorvex::testkit {
namespace {

using Pairs = std::vector<std::pair<int32_t, int32_t>>;
using Box = std::array<double, 6>;  // minX, minY, minZ, maxX, maxY, maxZ

std::vector<double> boxes(std::initializer_list<Box> list) {
    std::vector<double> b;
    for (const auto& x : list) addBox(b, x[0], x[1], x[2], x[3], x[4], x[5]);
    return b;
}

Pairs pairsOf(const PushOutcome& o) {
    Pairs p;
    for (int32_t i = 0; i < o.count; ++i) p.emplace_back(o.pairFirst[i], o.pairSecond[i]);
    return p;
}

// ---- scenes solved by hand ---------------------------------------------------

struct HandCase {
    const char* what;
    std::vector<double> boxes;
    int32_t maxPairsPerBox;
    int32_t cellSize;
    Pairs pairs;  // in output order
};

// Three mutually overlapping boxes whose minimum Z lie in cells 0, 1 and 2
// of size 1 (plus the world offset).
const Box kA{0, 0, 0.5, 5, 5, 3.5}, kB{0.5, 0, 1.5, 5, 5, 3.5}, kC{1, 0, 2.5, 5, 5, 3.5};

const HandCase kCases[] = {
    {"two overlapping boxes, cap 1", boxes({{0, 0, 0, 2, 2, 2}, {1, 1, 1, 3, 3, 3}}), 1, 10,
     {{0, 1}}},
    {"the first in sorted order comes first", boxes({{1, 1, 1, 3, 3, 3}, {0, 0, 0, 2, 2, 2}}), 1,
     10, {{1, 0}}},
    {"touching in X", boxes({{0, 0, 0, 1, 1, 1}, {1, 0, 0, 2, 1, 1}}), 4, 10, {}},
    {"touching in Y", boxes({{0, 0, 0, 1, 1, 1}, {0.5, 1, 0, 2, 2, 1}}), 4, 10, {}},
    {"touching in Z", boxes({{0, 0, 0, 1, 1, 1}, {0.5, 0, 1, 2, 1, 2}}), 4, 10, {}},
    {"touching in Z across runs", boxes({{0, 0, 0.5, 1, 1, 1}, {0.5, 0, 1, 2, 1, 2}}), 4, 1, {}},
    {"1/64 past touching in Z across runs",
     boxes({{0, 0, 0.5, 1, 1, 1.015625}, {0.5, 0, 1, 2, 1, 2}}), 4, 1, {{0, 1}}},
    {"A-B-C in three cells: A-C is out of reach", boxes({kA, kB, kC}), 4, 1, {{0, 1}, {1, 2}}},
    {"A-C with the cell between empty", boxes({kA, kC}), 4, 1, {{0, 1}}},
    {"the next run is scanned from its start", boxes({{5, 0, 0.5, 10, 1, 1.5}, {0, 0, 1.2, 6, 1, 2}}),
     4, 1, {{0, 1}}},
    // Box 0 overlaps 1 and 2 in its run, 3 and 4 in the next; 1 to 4 are
    // apart in Y. Own-run partners first, then the next run in sorted order.
    {"cap 3 over two runs",
     boxes({{0, 0, 0.1, 10, 10, 1.9},
            {1, 0, 0.2, 2, 1, 0.8},
            {2.5, 2, 0.2, 3, 3, 0.8},
            {0.5, 6, 1.2, 1, 7, 1.8},
            {-1, 4, 1.2, 0.5, 5, 1.8}}),
     3, 1, {{0, 1}, {0, 2}, {0, 4}}},
    {"cap 10 over two runs",
     boxes({{0, 0, 0.1, 10, 10, 1.9},
            {1, 0, 0.2, 2, 1, 0.8},
            {2.5, 2, 0.2, 3, 3, 0.8},
            {0.5, 6, 1.2, 1, 7, 1.8},
            {-1, 4, 1.2, 0.5, 5, 1.8}}),
     10, 1, {{0, 1}, {0, 2}, {0, 4}, {0, 3}}},
    {"cap 0", boxes({{0, 0, 0, 2, 2, 2}, {1, 1, 1, 3, 3, 3}}), 0, 10, {}},
    {"cap -3", boxes({{0, 0, 0, 2, 2, 2}, {1, 1, 1, 3, 3, 3}}), -3, 10, {}},
};

class PairSearch : public ::testing::TestWithParam<PathInfo> {};

TEST_P(PairSearch, HandScenesGiveTheirKnownPairs) {
    const PathInfo& path = GetParam();
    QUORVEX_SKIP_UNLESS_AVAILABLE(path);
    for (const HandCase& c : kCases) {
        const SceneCase scene{c.what, 0, c.boxes, c.maxPairsPerBox, c.cellSize};
        for (int32_t threads : {1, 3}) {
            const PushOutcome out = runOnPath(path, scene, threads, true);
            EXPECT_EQ(pairsOf(out), c.pairs) << c.what << ", threadCount " << threads;
            EXPECT_TRUE(out.guardsIntact) << c.what;
            EXPECT_EQ(out.density.size(), c.boxes.size() / 6) << c.what << ": density is written";
        }
        const RefResult model = modelOf(path, scene, false);
        Pairs modelPairs;
        for (int32_t i = 0; i < model.count; ++i)
            modelPairs.emplace_back(model.pairFirst[i], model.pairSecond[i]);
        EXPECT_EQ(modelPairs, c.pairs) << "model: " << c.what;
    }
}

// ---- exact overlaps ----------------------------------------------------------

// Every overlapping pair (strict on all three axes) as (lower index, higher
// index), sorted; the coordinates must be exact in fixed point.
Pairs bruteForcePairs(const SceneCase& s) {
    Pairs pairs;
    const double* b = s.boxes.data();
    for (int32_t i = 0; i < s.count(); ++i)
        for (int32_t j = i + 1; j < s.count(); ++j) {
            bool overlap = true;
            for (int axis = 0; axis < 3; ++axis)
                overlap = overlap && b[6 * j + axis] < b[6 * i + axis + 3] &&
                          b[6 * i + axis] < b[6 * j + axis + 3];
            if (overlap) pairs.emplace_back(i, j);
        }
    return pairs;
}

// The pairs a push returned, in the same normal form.
Pairs normalPairs(const PushOutcome& o) {
    Pairs pairs;
    for (int32_t k = 0; k < o.count; ++k)
        pairs.emplace_back(std::min(o.pairFirst[k], o.pairSecond[k]),
                           std::max(o.pairFirst[k], o.pairSecond[k]));
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

// One or two grid runs and a cap no box can reach: the push must return
// exactly the overlapping pairs, which a plain double loop finds.
TEST_P(PairSearch, FindsExactlyTheOverlapsWithinTwoRuns) {
    const PathInfo& path = GetParam();
    QUORVEX_SKIP_UNLESS_AVAILABLE(path);
    CtxPtr ctx = newCtx();
    uint64_t seed = 1000;
    for (const SceneKind kind : {SceneKind::Cluster, SceneKind::Lattice, SceneKind::Dense}) {
        for (const int32_t n : sweepCounts(quickMode())) {
            if (n > 600) continue;  // the double loop is quadratic
            // Cell size 1e9 puts every box in one run; 5000 splits the scenes
            // (all Z within +-1000) at Z = 0 into two consecutive runs.
            for (const int32_t cellSize : {1000000000, 5000}) {
                const SceneCase s = generatedScene(kind, n, ++seed, n, cellSize);
                ASSERT_EQ(normalPairs(runOnPath(path, s, 3, false, ctx.get())), bruteForcePairs(s))
                    << path.name << " " << s.name << " cellSize=" << cellSize << " seed=" << seed;
            }
        }
    }
}

// T overlaps P = [10,20] x [0,1] x [0,1] strictly on two axes and touches
// it on the third.
Box touchingBox(int side) {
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
TEST_P(PairSearch, TouchingIsNeverAPairAtAnyGroupPosition) {
    const PathInfo& path = GetParam();
    QUORVEX_SKIP_UNLESS_AVAILABLE(path);
    CtxPtr ctx = newCtx();
    const int32_t step = quickMode() ? 5 : 1;
    for (int32_t f = 0; f < 17; f += step) {
        for (int32_t o = 1; o <= 34; o += step) {
            for (int side = 0; side < 6; ++side) {
                SceneCase s{"touching", 0, {}, 64, 1000000000};
                for (int32_t i = 0; i < f; ++i) addBox(s.boxes, -90 + i, 50, 0, -89.5 + i, 51, 1);
                addBox(s.boxes, 10, 0, 0, 20, 1, 1);
                for (int32_t i = 1; i < o; ++i) addBox(s.boxes, 10 + i / 8.0, 5, 0, 30, 6, 1);
                const Box t = touchingBox(side);
                addBox(s.boxes, t[0], t[1], t[2], t[3], t[4], t[5]);
                addBox(s.boxes, 21, 0, 0, 22, 1, 1);
                const int32_t p = f;
                const int32_t q = f + o;
                const PushOutcome out = runOnPath(path, s, 1, false, ctx.get());
                const std::string what = std::string(path.name) + " f=" + std::to_string(f) +
                                         " o=" + std::to_string(o) +
                                         " side=" + std::to_string(side);
                ASSERT_EQ(normalPairs(out), bruteForcePairs(s)) << what;
                for (int32_t k = 0; k < out.count; ++k)
                    ASSERT_FALSE((out.pairFirst[k] == p && out.pairSecond[k] == q) ||
                                 (out.pairFirst[k] == q && out.pairSecond[k] == p))
                        << what << ": touching pair reported";
            }
        }
    }
}

// D boxes that all overlap one another, with distinct rising minX, after f
// boxes that overlap nothing: position f + i writes exactly the next
// min(m, D - 1 - i) boxes, lowest positions first, wherever the cap falls
// inside a group.
TEST_P(PairSearch, CapInsideAGroupKeepsTheLowestPositions) {
    const PathInfo& path = GetParam();
    QUORVEX_SKIP_UNLESS_AVAILABLE(path);
    CtxPtr ctx = newCtx();
    constexpr int32_t kDense = 40;
    const int32_t step = quickMode() ? 3 : 1;
    for (int32_t f = 0; f < 16; f += step) {
        SceneCase s{"dense", 0, {}, 0, 1000000000};
        for (int32_t i = 0; i < f; ++i) addBox(s.boxes, -90 + i, 50, 0, -89.5 + i, 51, 1);
        for (int32_t i = 0; i < kDense; ++i) addBox(s.boxes, i / 64.0, 0, 0, 1000, 1, 1);
        for (int32_t m = 1; m <= 20; m += step) {
            s.maxPairsPerBox = m;
            Pairs want;
            for (int32_t i = 0; i < kDense; ++i)
                for (int32_t k = 1; k <= m && i + k < kDense; ++k)
                    want.emplace_back(f + i, f + i + k);
            ASSERT_EQ(pairsOf(runOnPath(path, s, 2, false, ctx.get())), want)
                << path.name << " f=" << f << " m=" << m;
        }
    }
}

// ---- minimum X falling by one unit along a run ------------------------------
//
// A negative minimum X just above a 1/64 step truncates toward zero to one
// unit more than the exact step below it, yet both give the same key, which
// truncates the offset coordinate downward: -64.3/64 becomes -64 and -65/64
// becomes -65, both with the key of -65/64. Sorted by key, such boxes keep
// their input order (insertion sort below 17 records, the stable radix
// sort above 256), so a scene decides which of them comes first.

constexpr double kUnitAboveStep = -64.3 / 64;  // fixed point -64
constexpr double kExactStep = -65.0 / 64;      // fixed point -65, the same key

// Where the model puts each box, so that a scene can check its own premise.
std::vector<int32_t> sortedPlaces(const RefResult& model) {
    std::vector<int32_t> place(model.sorted.size());
    for (size_t p = 0; p < model.sorted.size(); ++p)
        place[model.sorted[p].boxIndex] = static_cast<int32_t>(p);
    return place;
}

bool hasPair(const PushOutcome& o, int32_t a, int32_t b) {
    for (int32_t k = 0; k < o.count; ++k)
        if (o.pairFirst[k] == a && o.pairSecond[k] == b) return true;
    return false;
}

// The probe P = [0, 1] alone in Z cell 0 scans the next run: `lead` boxes
// far to its left, then A = [-64.3/64, 1/64] and B = [-65/64, 0] with one
// key, then `tail` boxes past P. The run's widest extent is A's and B's,
// 65 units, and A reaches one unit beyond P's minimum X: only a skip that
// keeps every candidate with minX > minX(P) - 65 - 1 reaches the pair P-A.
// B's minX, one unit lower than A's, is what lets a search for the skip
// land behind A.
TEST_P(PairSearch, NextRunSkipKeepsACandidateOneUnitAboveTheBound) {
    const PathInfo& path = GetParam();
    QUORVEX_SKIP_UNLESS_AVAILABLE(path);
    for (int32_t lead = 0; lead <= 8; ++lead)
        for (int32_t tail = 0; tail <= 5; ++tail) {
            SceneCase s{"reach", 0, {}, 8, 1};
            addBox(s.boxes, 0, 0, 0.25, 1, 1, 1.5);  // P, box 0
            for (int32_t i = 0; i < lead; ++i)
                addBox(s.boxes, -2.0 - i / 8.0, 0, 1.25, -1.5 - i / 8.0, 1, 2);
            const int32_t a = s.count();
            addBox(s.boxes, kUnitAboveStep, 0, 1.25, 1.0 / 64, 1, 2);
            const int32_t b = s.count();
            addBox(s.boxes, kExactStep, 0, 1.25, 0, 1, 2);
            for (int32_t i = 0; i < tail; ++i)
                addBox(s.boxes, 2.0 + i / 8.0, 0, 1.25, 2.5 + i / 8.0, 1, 2);
            const std::string what = std::string(path.name) + " lead=" + std::to_string(lead) +
                                     " tail=" + std::to_string(tail);
            const RefResult model = modelOf(path, s, false);
            ASSERT_LT(sortedPlaces(model)[a], sortedPlaces(model)[b])
                << what << ": A must sort before B";
            const PushOutcome out = runOnPath(path, s, 1, false);
            EXPECT_TRUE(hasPair(out, 0, a)) << what << ": the pair P-A is lost";
            ASSERT_EQ(differenceFromModel(out, model), "") << what;
        }
}

// f boxes far to the left, then the probe P = [-3, -1], then k candidates
// whose minimum X, -64.3/64, touches P's maximum X in fixed point, then C
// with minimum X -65/64: one unit lower, the same key, and so overlapping
// P. Padding past P makes the count exceed 256, so the stable sort keeps
// C behind the k touching ones. A touching candidate is not past, so a
// group of them, even a whole aligned group of 4, 8 or 16, must not end
// the scan before C. The candidates sit in P's own run or in the next run.
TEST_P(PairSearch, TouchingGroupDoesNotEndTheScan) {
    const PathInfo& path = GetParam();
    QUORVEX_SKIP_UNLESS_AVAILABLE(path);
    CtxPtr ctx = newCtx();
    for (const bool nextRun : {false, true})
        for (const int32_t f : {0, 1, 3, 7, 8, 14, 15})
            for (const int32_t k : {4, 8, 16, 32}) {
                SceneCase s{"touching group", 0, {}, 64, 1};
                const double z = nextRun ? 1.25 : 0.25;
                for (int32_t i = 0; i < f; ++i)
                    addBox(s.boxes, -10.0 - i / 8.0, 0, 0.25, -9.5 - i / 8.0, 1, 0.75);
                const int32_t p = s.count();
                addBox(s.boxes, -3, 0, 0.25, -1, 1, nextRun ? 1.5 : 0.75);
                for (int32_t i = 0; i < k; ++i)
                    addBox(s.boxes, kUnitAboveStep, 0, z, 2, 1, z + 0.5);
                const int32_t c = s.count();
                addBox(s.boxes, kExactStep, 0, z, 2, 1, z + 0.5);
                for (int32_t i = 0; s.count() < 300; ++i)
                    addBox(s.boxes, 100.0 + i, 0, z, 100.5 + i, 1, z + 0.5);
                const std::string what = std::string(path.name) +
                                         (nextRun ? " next run" : " own run") +
                                         " f=" + std::to_string(f) + " k=" + std::to_string(k);
                const RefResult model = modelOf(path, s, false);
                const std::vector<int32_t> place = sortedPlaces(model);
                ASSERT_EQ(place[p], f) << what;
                ASSERT_EQ(place[c], f + k + 1) << what << ": C must sort behind the touching ones";
                const PushOutcome out = runOnPath(path, s, 1, false, ctx.get());
                EXPECT_TRUE(hasPair(out, p, c)) << what << ": the pair P-C is lost";
                ASSERT_EQ(differenceFromModel(out, model), "") << what;
            }
}

INSTANTIATE_TEST_SUITE_P(Paths, PairSearch, ::testing::ValuesIn(allPaths()),
                         [](const ::testing::TestParamInfo<PathInfo>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quorvex::testkit
