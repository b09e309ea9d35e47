// The choice of code path: the pure decision over feature words, the cached
// word, the level this processor (or the emulated one) gets, and the
// kernels that push then runs.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "guarded.h"
#include "interface/code_paths.h"
#include "paths/isa_level.h"
#include "paths/kernels.h"
#include "pipeline/ctx.h"
#include "quorvex.h"

namespace quorvex {
namespace {

constexpr uint32_t kAvx512F = 1u << 16;
constexpr uint32_t kAvx512Dq = 1u << 17;
constexpr uint32_t kAvx512Bw = 1u << 30;
constexpr uint32_t kAvx512Vl = 1u << 31;
constexpr uint32_t kAllAvx512 = kAvx512F | kAvx512Dq | kAvx512Bw | kAvx512Vl;
constexpr uint32_t kAvx2 = 1u << 5;
constexpr uint32_t kFma = 1u << 12;
constexpr uint32_t kOsxsave = 1u << 27;
constexpr uint64_t kFullState = 0xE7;  // x87, XMM, YMM, opmask, ZMM_Hi256, Hi16_ZMM

struct SelectCase {
    const char* name;
    uint32_t maxLeaf;
    uint32_t leaf1Ecx;
    uint32_t leaf7Ebx;
    uint64_t xcr0;
    IsaLevel expected;
};

const SelectCase kSelectCases[] = {
    {"nothing", 13, kOsxsave, 0, kFullState, IsaLevel::Baseline},
    {"avx512 with avx2 and fma", 13, kOsxsave | kFma, kAllAvx512 | kAvx2, kFullState, IsaLevel::Avx512},
    {"avx512 without fma or avx2", 13, kOsxsave, kAllAvx512, kFullState, IsaLevel::Avx512},
    {"avx512 with avx2, without fma", 13, kOsxsave, kAllAvx512 | kAvx2, kFullState, IsaLevel::Avx512},
    {"avx512 with fma, without avx2", 13, kOsxsave | kFma, kAllAvx512, kFullState, IsaLevel::Avx512},
    {"no avx512f", 13, kOsxsave | kFma, (kAllAvx512 & ~kAvx512F) | kAvx2, kFullState, IsaLevel::Avx2},
    {"no avx512dq", 13, kOsxsave | kFma, (kAllAvx512 & ~kAvx512Dq) | kAvx2, kFullState, IsaLevel::Avx2},
    {"no avx512bw", 13, kOsxsave | kFma, (kAllAvx512 & ~kAvx512Bw) | kAvx2, kFullState, IsaLevel::Avx2},
    {"no avx512vl", 13, kOsxsave | kFma, (kAllAvx512 & ~kAvx512Vl) | kAvx2, kFullState, IsaLevel::Avx2},
    {"no avx512vl, no fma", 13, kOsxsave, (kAllAvx512 & ~kAvx512Vl) | kAvx2, kFullState, IsaLevel::Baseline},
    {"avx2 and fma", 13, kOsxsave | kFma, kAvx2, kFullState, IsaLevel::Avx2},
    {"avx2 without fma", 13, kOsxsave, kAvx2, kFullState, IsaLevel::Baseline},
    {"fma without avx2", 13, kOsxsave | kFma, 0, kFullState, IsaLevel::Baseline},
    {"other leaf-7 bits only", 13, kOsxsave | ~(kFma | kOsxsave), ~(kAllAvx512 | kAvx2), kFullState, IsaLevel::Baseline},
    {"every bit set", 13, ~0u, ~0u, kFullState, IsaLevel::Avx512},
    // The operating system's part: OSXSAVE and the state it saves.
    {"avx2, no osxsave", 13, kFma, kAvx2, kFullState, IsaLevel::Baseline},
    {"avx512, no osxsave", 13, kFma, kAllAvx512 | kAvx2, kFullState, IsaLevel::Baseline},
    {"avx2, xmm only", 13, kOsxsave | kFma, kAvx2, 0x3, IsaLevel::Baseline},
    {"avx2, ymm without xmm", 13, kOsxsave | kFma, kAvx2, 0x5, IsaLevel::Baseline},
    {"avx2, xmm and ymm", 13, kOsxsave | kFma, kAvx2, 0x7, IsaLevel::Avx2},
    {"avx512, no zmm state", 13, kOsxsave | kFma, kAllAvx512 | kAvx2, 0x7, IsaLevel::Avx2},
    {"avx512, no opmask state", 13, kOsxsave | kFma, kAllAvx512 | kAvx2, 0xC7, IsaLevel::Avx2},
    {"avx512, no zmm_hi256 state", 13, kOsxsave | kFma, kAllAvx512 | kAvx2, 0xA7, IsaLevel::Avx2},
    {"avx512, no hi16_zmm state", 13, kOsxsave | kFma, kAllAvx512 | kAvx2, 0x67, IsaLevel::Avx2},
    {"avx512 without avx2, no zmm state", 13, kOsxsave | kFma, kAllAvx512, 0x7, IsaLevel::Baseline},
    {"avx512 state without ymm", 13, kOsxsave | kFma, kAllAvx512 | kAvx2, 0xE3, IsaLevel::Baseline},
    // Leaf 7 beyond the highest leaf: its word is not the feature word.
    {"max leaf 6", 6, kOsxsave | kFma, kAllAvx512 | kAvx2, kFullState, IsaLevel::Baseline},
    {"max leaf 7", 7, kOsxsave | kFma, kAllAvx512 | kAvx2, kFullState, IsaLevel::Avx512},
    {"max leaf 0", 0, kOsxsave | kFma, kAvx2, kFullState, IsaLevel::Baseline},
};

TEST(Detection, SelectionTable) {
    for (const SelectCase& c : kSelectCases) {
        const CpuFeatures f{c.maxLeaf, c.leaf1Ecx, c.leaf7Ebx, c.xcr0};
        EXPECT_EQ(static_cast<int>(selectIsaLevel(f)), static_cast<int>(c.expected)) << c.name;
    }
}

// The level comes from the probe, which runs instructions rather than
// reading the feature words the library reads.
TEST(Detection, CachedWordAfterPush) {
    const IsaLevel probed = testkit::probedIsaLevel();
    const double boxes[] = {0, 0, 0, 1, 1, 1, 0.5, 0.5, 0.5, 2, 2, 2};
    std::vector<int32_t> first(8), second(8);
    Cfg* cfg = createCfg(4, 4, 0, 1);
    Ctx* ctx = createCtx();
    EXPECT_EQ(push(boxes, first.data(), second.data(), 2, nullptr, ctx, cfg), 1);
    destroyCtx(ctx);
    destroyCfg(cfg);
    EXPECT_EQ(cachedIsaWord(), 0x10000u + static_cast<uint32_t>(probed));
    EXPECT_EQ(currentIsaLevel(), probed);
}

IsaLevel parseLevel(const std::string& name) {
    if (name == "Baseline") return IsaLevel::Baseline;
    if (name == "Avx2") return IsaLevel::Avx2;
    if (name == "Avx512") return IsaLevel::Avx512;
    ADD_FAILURE() << "QUORVEX_EXPECT_LEVEL must be Baseline, Avx2 or Avx512, not " << name;
    return IsaLevel::Baseline;
}

// The library selects the highest level whose instructions execute here, as
// the probe finds it. QUORVEX_EXPECT_LEVEL (set by the emulated legs) also
// names the level the emulated processor must get, so that a leg cannot pass
// on the wrong path.
TEST(Detection, SelectsTheHighestLevelThatExecutes) {
    const IsaLevel probed = testkit::probedIsaLevel();
    EXPECT_EQ(static_cast<int>(detectIsaLevel()), static_cast<int>(probed));
    EXPECT_EQ(static_cast<int>(currentIsaLevel()), static_cast<int>(probed));
    if (const char* env = std::getenv("QUORVEX_EXPECT_LEVEL")) {
        EXPECT_EQ(static_cast<int>(probed), static_cast<int>(parseLevel(env)))
            << "QUORVEX_EXPECT_LEVEL=" << env;
    }
}

// ---- routing -----------------------------------------------------------------

struct OwnKernels {
    const char* name;
    IsaLevel level;
    int32_t laneWidth;
    PathKernels kernels;
};

const OwnKernels kOwn[] = {
    {"baseline", IsaLevel::Baseline, 4,
     {baseline::prepareBoxes, baseline::countRunStarts, baseline::copyBounds, baseline::sapBlocks, baseline::moveEntries}},
    {"avx2", IsaLevel::Avx2, 8, {avx2::prepareBoxes, avx2::countRunStarts, avx2::copyBounds, avx2::sapBlocks, avx2::moveEntries}},
    {"avx512", IsaLevel::Avx512, 16, {avx512::prepareBoxes, avx512::countRunStarts, avx512::copyBounds, avx512::sapBlocks, avx512::moveEntries}},
};

::testing::AssertionResult sameKernels(const PathKernels* got, const OwnKernels& want) {
    if (got == nullptr) return ::testing::AssertionFailure() << "no kernels recorded";
    if (got->prepare != want.kernels.prepare || got->countRuns != want.kernels.countRuns ||
        got->copy != want.kernels.copy ||
        got->sap != want.kernels.sap || got->move != want.kernels.move)
        return ::testing::AssertionFailure() << "not the " << want.name << " kernels";
    return ::testing::AssertionSuccess();
}

// Entry i of the table is the path of level i, with its own lane width and
// its own namespace's five kernels.
TEST(Routing, EveryTableEntryHoldsItsOwnPathsKernels) {
    ASSERT_EQ(codePaths().size(), std::size(kOwn));
    for (size_t i = 0; i < std::size(kOwn); ++i) {
        const CodePath& path = codePaths()[i];
        EXPECT_STREQ(path.name, kOwn[i].name) << i;
        EXPECT_EQ(static_cast<int>(path.level), static_cast<int>(kOwn[i].level)) << i;
        EXPECT_EQ(path.laneWidth, kOwn[i].laneWidth) << i;
        EXPECT_TRUE(sameKernels(&path.kernels, kOwn[i])) << "entry " << i;
    }
}

// What a push really ran, as its context records it: the exported push runs
// the kernels of the level the probe finds, and a push held to a path runs
// that path's kernels.
TEST(Routing, PushRunsTheKernelsOfTheLevelThatExecutes) {
    const IsaLevel probed = testkit::probedIsaLevel();
    const auto level = static_cast<size_t>(probed);
    const double boxes[] = {0, 0, 0, 1, 1, 1, 0.5, 0.5, 0.5, 2, 2, 2};
    std::vector<int32_t> first(8), second(8);
    Cfg* cfg = createCfg(4, 4, 0, 1);
    Ctx* ctx = createCtx();
    EXPECT_EQ(ctx->lastKernels, nullptr);
    EXPECT_EQ(push(boxes, first.data(), second.data(), 2, nullptr, ctx, cfg), 1);
    EXPECT_TRUE(sameKernels(ctx->lastKernels, kOwn[level])) << "push on a processor of level "
                                                            << kOwn[level].name;
    EXPECT_EQ(&selectedCodePath(), &codePaths()[level]);
    for (const CodePath& path : codePaths()) {
        if (!testkit::pathAvailable(path)) continue;
        EXPECT_EQ(pushOnPath(path, boxes, first.data(), second.data(), 2, nullptr, ctx, cfg), 1);
        EXPECT_TRUE(sameKernels(ctx->lastKernels, kOwn[static_cast<size_t>(path.level)]))
            << "push held to " << path.name;
    }
    destroyCtx(ctx);
    destroyCfg(cfg);
}

}  // namespace
}  // namespace quorvex
