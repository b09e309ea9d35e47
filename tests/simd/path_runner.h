#pragma once

// Runs one code path on a scene with guarded caller arrays and keeps
// everything a path writes, so tests can compare paths bit for bit.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <span>

#include "interface/cfg.h"
#include "interface/code_paths.h"
#include "paths/kernels.h"
#include "pipeline/ctx.h"
#include "quorvex.h"
#include "guarded.h"
#include "reference_model.h"

namespace quorvex::simdtest {

using Path = CodePath;

inline std::span<const CodePath> allPaths() { return codePaths(); }

inline bool pathAvailable(const Path& path) { return currentIsaLevel() >= path.level; }

// Skips the calling test when the processor cannot run the path.
#define QUORVEX_SKIP_UNLESS_AVAILABLE(path)                                         \
    do {                                                                            \
        if (!::quorvex::simdtest::pathAvailable(path))                              \
            GTEST_SKIP() << "no " << ((path).level == ::quorvex::IsaLevel::Avx512   \
                                          ? "AVX-512"                               \
                                          : "AVX2");                                \
    } while (0)

inline bool quickMode() {
    const char* v = std::getenv("QUORVEX_QUICK");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

// splitmix64: the same numbers on every compiler and library.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // In [0, n), n > 0.
    int64_t below(int64_t n) { return static_cast<int64_t>(next() % static_cast<uint64_t>(n)); }
    // A multiple of 1/64 in [lo, hi): exact in fixed point, so equal bounds
    // (touching boxes) happen.
    double onGrid(double lo, double hi) {
        const auto steps = static_cast<int64_t>((hi - lo) * 64.0);
        return lo + static_cast<double>(below(steps > 0 ? steps : 1)) / 64.0;
    }

private:
    uint64_t state_;
};

struct Scene {
    using Box = std::array<double, 6>;  // minX, minY, minZ, maxX, maxY, maxZ
    std::vector<double> boxes;          // 6 doubles per box
    int32_t count() const { return static_cast<int32_t>(boxes.size() / 6); }
    void add(double minX, double minY, double minZ, double maxX, double maxY, double maxZ) {
        boxes.insert(boxes.end(), {minX, minY, minZ, maxX, maxY, maxZ});
    }
    void add(const Box& b) { boxes.insert(boxes.end(), b.begin(), b.end()); }
};

// Everything one push leaves behind: the caller's arrays whole (slot
// scratch included, so stray writes show) and the context's records.
struct Outcome {
    int32_t total = 0;
    std::vector<int32_t> pairFirst, pairSecond;
    std::vector<float> density;
    std::vector<int32_t> pairCounts;
    std::vector<SortRecord> sortRecords;  // in sorted order
    std::vector<FixedBox> fixedBoxes;
    bool guardsIntact = true;
};

inline constexpr int32_t kGuard = 16;
inline constexpr int32_t kCanary = 0x5A5A1234;

// Runs `path` once on `ctx` with pair arrays of count * max(m, 0) entries
// between canary zones.
inline Outcome runPath(const Path& path, Ctx* ctx, const Scene& scene, int32_t m,
                       int32_t cellSize, int32_t threads, bool withDensity) {
    const int32_t n = scene.count();
    const size_t slots = static_cast<size_t>(n) * static_cast<size_t>(m > 0 ? m : 0);
    std::vector<int32_t> first(slots + 2 * kGuard, kCanary), second(slots + 2 * kGuard, kCanary);
    std::vector<float> density(withDensity ? n + 2 * kGuard : 0, -7.0f);
    Cfg cfg{m, cellSize, 0, threads};
    Outcome out;
    out.total = pushOnPath(path, scene.boxes.data(), first.data() + kGuard, second.data() + kGuard, n,
                          withDensity ? density.data() + kGuard : nullptr, ctx, &cfg);
    for (int32_t g = 0; g < kGuard; ++g) {
        out.guardsIntact = out.guardsIntact && first[g] == kCanary && second[g] == kCanary &&
                           first[slots + kGuard + g] == kCanary &&
                           second[slots + kGuard + g] == kCanary;
        if (withDensity)
            out.guardsIntact = out.guardsIntact && density[g] == -7.0f &&
                               density[n + kGuard + g] == -7.0f;
    }
    out.pairFirst.assign(first.begin() + kGuard, first.end() - kGuard);
    out.pairSecond.assign(second.begin() + kGuard, second.end() - kGuard);
    if (withDensity) out.density.assign(density.begin() + kGuard, density.end() - kGuard);
    out.pairCounts.assign(ctx->pairCounts.data(), ctx->pairCounts.data() + n);
    out.sortRecords.assign(ctx->sortRecords.data(), ctx->sortRecords.data() + n);
    out.fixedBoxes.assign(ctx->fixedBoxes.data(), ctx->fixedBoxes.data() + n);
    return out;
}

// A context per (path, thread count) that lives for one test, so a series
// of scenes also exercises buffer reuse and growth.
struct CtxHandle {
    Ctx* ctx = createCtx();
    CtxHandle() = default;
    CtxHandle(const CtxHandle&) = delete;
    CtxHandle& operator=(const CtxHandle&) = delete;
    ~CtxHandle() { destroyCtx(ctx); }
};

// The "SAP" inputs of a context that a push has prepared, as the driver
// hands them to the pair search.
inline SapArgs sapArgsOf(Ctx* ctx, int32_t count, int32_t m, int32_t* pairFirst,
                         int32_t* pairSecond, int32_t* pairCounts, int32_t* pairTotal) {
    return SapArgs{ctx->minX.data(),        ctx->maxX.data(),
                   ctx->minY.data(),        ctx->maxY.data(),
                   ctx->minZ.data(),        ctx->maxZ.data(),
                   ctx->sortedToBox.data(), ctx->runOf.data(),
                   ctx->runStart.data(),    static_cast<int32_t>(ctx->runStart.size()),
                   count,                   m,
                   pairFirst,               pairSecond,
                   pairCounts,              pairTotal};
}

inline bool sameRecords(const std::vector<SortRecord>& a, const std::vector<SortRecord>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].boxIndex != b[i].boxIndex || a[i].key != b[i].key) return false;
    return true;
}

inline bool sameFixed(const std::vector<FixedBox>& a, const std::vector<FixedBox>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(FixedBox)) == 0);
}

inline bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// Compares the pair search's outputs of two runs; `what` names the case.
inline void expectSamePairs(const Outcome& expected, const Outcome& actual,
                            const std::string& what) {
    EXPECT_TRUE(actual.guardsIntact) << what << ": wrote outside the caller's arrays";
    ASSERT_EQ(expected.total, actual.total) << what;
    EXPECT_EQ(expected.pairFirst, actual.pairFirst) << what;
    EXPECT_EQ(expected.pairSecond, actual.pairSecond) << what;
    EXPECT_EQ(expected.pairCounts, actual.pairCounts) << what;
    EXPECT_TRUE(sameBits(expected.density, actual.density)) << what << ": density differs";
}

// The model's push at the path's own group width, on the same scene.
inline testkit::RefResult modelOf(const Path& path, const Scene& scene, int32_t m,
                                  int32_t cellSize, bool withDensity) {
    return testkit::referencePush(scene.boxes.data(), scene.count(), m, cellSize, withDensity,
                                  path.laneWidth);
}

// Compares a run with the model: the count, the pairs up to it, the
// density bits and every position's pair count.
inline void expectMatchesModel(const testkit::RefResult& model, const Outcome& actual,
                               const std::string& what) {
    EXPECT_TRUE(actual.guardsIntact) << what << ": wrote outside the caller's arrays";
    ASSERT_EQ(model.count, actual.total) << what << ": count differs from the model";
    EXPECT_TRUE(std::equal(model.pairFirst.begin(), model.pairFirst.end(),
                           actual.pairFirst.begin()))
        << what << ": pairFirst differs from the model";
    EXPECT_TRUE(std::equal(model.pairSecond.begin(), model.pairSecond.end(),
                           actual.pairSecond.begin()))
        << what << ": pairSecond differs from the model";
    EXPECT_EQ(model.pairCounts, actual.pairCounts) << what << ": pairCounts";
    EXPECT_TRUE(sameBits(model.density, actual.density)) << what << ": density differs";
}

}  // namespace quorvex::simdtest
