// Every standard scene on every available path, at several thread counts,
// with and without density, against the reference model, bit for bit.

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>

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

::testing::AssertionResult sameInts(const char* what, const std::vector<int32_t>& got,
                                    const std::vector<int32_t>& want) {
    for (size_t i = 0; i < std::min(got.size(), want.size()); ++i)
        if (got[i] != want[i])
            return ::testing::AssertionFailure()
                   << what << "[" << i << "] = " << got[i] << ", model " << want[i];
    if (got.size() != want.size())
        return ::testing::AssertionFailure()
               << what << " has " << got.size() << " entries, model " << want.size();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult sameBits(const std::vector<float>& got, const std::vector<float>& want) {
    if (got.size() != want.size())
        return ::testing::AssertionFailure()
               << "density has " << got.size() << " entries, model " << want.size();
    for (size_t i = 0; i < got.size(); ++i)
        if (std::bit_cast<uint32_t>(got[i]) != std::bit_cast<uint32_t>(want[i]))
            return ::testing::AssertionFailure()
                   << "density[" << i << "] = " << got[i] << " (0x" << std::hex
                   << std::bit_cast<uint32_t>(got[i]) << "), model " << want[i] << " (0x"
                   << std::bit_cast<uint32_t>(want[i]) << ")";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult matchesModel(const PushOutcome& got, const RefResult& want) {
    if (got.count != want.count)
        return ::testing::AssertionFailure() << "returned " << got.count << ", model " << want.count;
    if (auto r = sameInts("pairFirst", got.pairFirst, want.pairFirst); !r) return r;
    if (auto r = sameInts("pairSecond", got.pairSecond, want.pairSecond); !r) return r;
    if (auto r = sameBits(got.density, want.density); !r) return r;
    if (!got.guardsIntact) return ::testing::AssertionFailure() << "a guard zone was written";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult modelsAgree(const RefResult& a, const RefResult& b) {
    if (a.count != b.count) return ::testing::AssertionFailure() << a.count << " vs " << b.count;
    if (auto r = sameInts("pairFirst", a.pairFirst, b.pairFirst); !r) return r;
    if (auto r = sameInts("pairSecond", a.pairSecond, b.pairSecond); !r) return r;
    return sameBits(a.density, b.density);
}

class Differential : public ::testing::TestWithParam<std::tuple<size_t, size_t>> {};

TEST_P(Differential, MatchesReferenceModel) {
    const SceneCase& scene = scenes()[std::get<0>(GetParam())];
    const PathInfo& path = allPaths()[std::get<1>(GetParam())];
    if (!pathAvailable(path)) GTEST_SKIP() << "the processor lacks the " << path.name << " path";

    // More participants than blocks: already 2, 3 and 7 for the small scenes;
    // for larger ones one count more, at most 33 so that an oversubscribed
    // machine is not swamped by spinning workers.
    const int32_t blocks = (scene.count() + 63) / 64;
    std::vector<int32_t> threadCounts = {0, 1, 2, 3, 7};
    if (blocks >= 7) threadCounts.push_back(std::min(blocks + 1, 33));
    std::unique_ptr<Ctx, void (*)(Ctx*)> shared(createCtx(), destroyCtx);

    for (bool withDensity : {false, true}) {
        const RefResult model = referencePush(scene.boxes.data(), scene.count(),
                                              scene.maxPairsPerBox, scene.cellSize, withDensity,
                                              path.laneWidth);
        if (inValidRange(scene)) {
            const RefResult narrow = referencePush(scene.boxes.data(), scene.count(),
                                                   scene.maxPairsPerBox, scene.cellSize,
                                                   withDensity, 4);
            EXPECT_TRUE(modelsAgree(model, narrow))
                << "in range the lane width must not matter; scene " << scene.name;
        }
        for (int32_t threads : threadCounts) {
            std::ostringstream where;
            where << "scene " << scene.name << " (seed " << scene.seed << ", " << scene.count()
                  << " boxes), path " << path.name << ", threadCount " << threads
                  << (withDensity ? ", with density" : ", no density");
            EXPECT_TRUE(matchesModel(runOnPath(path, scene, threads, withDensity), model))
                << where.str() << ", fresh context";
            EXPECT_TRUE(matchesModel(runOnPath(path, scene, threads, withDensity, shared.get()),
                                     model))
                << where.str() << ", reused context";
            EXPECT_TRUE(sameInts("pairCounts",
                                 std::vector<int32_t>(shared->pairCounts.data(),
                                                      shared->pairCounts.data() + scene.count()),
                                 model.pairCounts))
                << where.str();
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

}  // namespace
}  // namespace quorvex::testkit
