// Small scenes whose pairs are worked out by hand: strict overlap, the reach
// into the next grid run, the cap, and the order of partners.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "guarded.h"
#include "reference_model.h"
#include "scenes.h"

namespace quorvex::testkit {
namespace {

using Pairs = std::vector<std::pair<int32_t, int32_t>>;

struct HandCase {
    const char* what;
    std::vector<double> boxes;
    int32_t maxPairsPerBox;
    int32_t cellSize;
    Pairs pairs;  // in output order
};

std::vector<double> boxes(std::initializer_list<std::array<double, 6>> list) {
    std::vector<double> b;
    for (const auto& x : list) addBox(b, x[0], x[1], x[2], x[3], x[4], x[5]);
    return b;
}

// Three mutually overlapping boxes whose minimum Z lie in cells 0, 1 and 2
// of size 1 (plus the world offset).
const std::array<double, 6> kA{0, 0, 0.5, 5, 5, 3.5}, kB{0.5, 0, 1.5, 5, 5, 3.5},
    kC{1, 0, 2.5, 5, 5, 3.5};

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

class HandScenes : public ::testing::TestWithParam<size_t> {};

TEST_P(HandScenes, GiveTheWorkedPairs) {
    const PathInfo& path = allPaths()[GetParam()];
    if (!pathAvailable(path)) GTEST_SKIP() << "the processor lacks the " << path.name << " path";
    for (const HandCase& c : kCases) {
        const SceneCase scene{c.what, 0, c.boxes, c.maxPairsPerBox, c.cellSize};
        for (int32_t threads : {1, 3}) {
            const PushOutcome out = runOnPath(path, scene, threads, true);
            Pairs got;
            for (int32_t i = 0; i < out.count; ++i) got.emplace_back(out.pairFirst[i], out.pairSecond[i]);
            EXPECT_EQ(got, c.pairs) << c.what << ", threadCount " << threads;
            EXPECT_TRUE(out.guardsIntact) << c.what;
            EXPECT_EQ(out.density.size(), c.boxes.size() / 6) << c.what << ": density is written";
        }
        const RefResult model = referencePush(c.boxes.data(), scene.count(), c.maxPairsPerBox,
                                              c.cellSize, false, path.laneWidth);
        Pairs modelPairs;
        for (int32_t i = 0; i < model.count; ++i)
            modelPairs.emplace_back(model.pairFirst[i], model.pairSecond[i]);
        EXPECT_EQ(modelPairs, c.pairs) << "model: " << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, HandScenes, ::testing::Range<size_t>(0, 3),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(allPaths()[info.param].name);
                         });

}  // namespace
}  // namespace quorvex::testkit
