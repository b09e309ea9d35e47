// Internal routines where an end-to-end comparison would hide a fault: the
// chunk formula and parallel loop, context growth, the sort, the lane tables,
// compaction, and the worked values of the preparation and density stages.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "pipeline/ctx.h"
#include "context/worker_pool.h"
#include "guarded.h"
#include "paths/kernels.h"
#include "pipeline/stages.h"
#include "quorvex.h"
#include "reference_model.h"
#include "scenes.h"
#include "paths/lane_table.h"

namespace quorvex::testkit {
namespace {

using CtxPtr = std::unique_ptr<Ctx, void (*)(Ctx*)>;
using CfgPtr = std::unique_ptr<Cfg, void (*)(Cfg*)>;
CtxPtr newCtx() { return CtxPtr(createCtx(), destroyCtx); }
CfgPtr newCfg(int32_t m, int32_t cell, int32_t threads) {
    return CfgPtr(createCfg(m, cell, 0, threads), destroyCfg);
}

// ---- chunk formula and parallelFor ----------------------------------------

struct ChunkCase {
    uint64_t b, e, n;
    std::vector<uint64_t> starts;  // chunk starts 0 .. n, the last one is e
};

TEST(ChunkFormula, SplitsAsWritten) {
    const ChunkCase cases[] = {
        {0, 2, 4, {0, 0, 1, 1, 2}},  // chunks 0 and 2 are empty
        {0, 1, 3, {0, 0, 0, 1}},
        {10, 17, 3, {10, 12, 14, 17}},  // b > 0: chunk 0 starts at b
        {5, 5, 4, {5, 5, 5, 5, 5}},
        {0, 100, 1, {0, 100}},
        {7, 64, 7, {7, 15, 23, 31, 39, 47, 55, 64}},
        {0, 3, 7, {0, 0, 0, 1, 1, 2, 2, 3}},
    };
    for (const ChunkCase& c : cases)
        for (uint64_t i = 0; i <= c.n; ++i)
            EXPECT_EQ(chunkBegin(c.b, c.e, i, c.n), c.starts[i])
                << "range [" << c.b << ", " << c.e << ") over " << c.n << ", chunk " << i;
}

// Records every body call of one parallel loop.
struct LoopLog {
    std::mutex lock;
    std::vector<std::pair<int32_t, int32_t>> calls;
    std::vector<std::atomic<int>> visits;
    explicit LoopLog(size_t n) : visits(n) {}
    void operator()(int32_t b, int32_t e) {
        for (int32_t i = b; i < e; ++i) visits[static_cast<size_t>(i)].fetch_add(1);
        std::lock_guard<std::mutex> g(lock);
        calls.emplace_back(b, e);
    }
};

TEST(ParallelFor, RunsEveryIndexOnceInTheFormulasChunks) {
    for (int32_t participants : {1, 2, 4, 7}) {
        WorkerPool pool;
        restartWorkers(pool, participants);
        wakeWorkers(pool);
        const std::pair<uint64_t, uint64_t> ranges[] = {{0, 0}, {0, 1}, {0, 2}, {3, 5},
                                                        {3, 10}, {0, 6}, {100, 1000}};
        for (auto [b, e] : ranges) {
            LoopLog log(e);
            const uint64_t before = pool.generation.load();
            parallelFor(pool, b, e, log);
            EXPECT_EQ(pool.generation.load(), before + 1);
            EXPECT_EQ(pool.pending.load(), 0);
            EXPECT_EQ(pool.job.load(), nullptr);
            for (uint64_t i = 0; i < e; ++i)
                EXPECT_EQ(log.visits[i].load(), i >= b ? 1 : 0)
                    << "index " << i << " of [" << b << ", " << e << ") with " << participants;
            std::vector<std::pair<int32_t, int32_t>> expected;
            const auto n = static_cast<uint64_t>(participants);
            for (uint64_t k = 0; k < n; ++k) {
                const uint64_t s = chunkBegin(b, e, k, n), t = chunkBegin(b, e, k + 1, n);
                if (t > s) expected.emplace_back(static_cast<int32_t>(s), static_cast<int32_t>(t));
            }
            std::sort(log.calls.begin(), log.calls.end());
            EXPECT_EQ(log.calls, expected) << "[" << b << ", " << e << ") with " << participants;
        }
        sleepWorkers(pool);
    }
}

TEST(ParallelFor, ThreadCountZeroActsAsOne) {
    WorkerPool pool;
    restartWorkers(pool, 0);
    EXPECT_TRUE(pool.threads.empty());
    wakeWorkers(pool);
    LoopLog log(9);
    parallelFor(pool, 2, 9, log);
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0], std::make_pair(2, 9));
    sleepWorkers(pool);
}

// ---- context growth --------------------------------------------------------

template <class F>
void forEachBoxArray(Ctx& c, F f) {
    f("sortRecords", c.sortRecords.data(), c.sortRecords.size(), c.sortRecords.capacity());
    f("minX", c.minX.data(), c.minX.size(), c.minX.capacity());
    f("maxX", c.maxX.data(), c.maxX.size(), c.maxX.capacity());
    f("minY", c.minY.data(), c.minY.size(), c.minY.capacity());
    f("maxY", c.maxY.data(), c.maxY.size(), c.maxY.capacity());
    f("minZ", c.minZ.data(), c.minZ.size(), c.minZ.capacity());
    f("maxZ", c.maxZ.data(), c.maxZ.size(), c.maxZ.capacity());
    f("sortedToBox", c.sortedToBox.data(), c.sortedToBox.size(), c.sortedToBox.capacity());
    f("fixedBoxes", c.fixedBoxes.data(), c.fixedBoxes.size(), c.fixedBoxes.capacity());
    f("runOf", c.runOf.data(), c.runOf.size(), c.runOf.capacity());
    f("pairCounts", c.pairCounts.data(), c.pairCounts.size(), c.pairCounts.capacity());
}

TEST(Capacity, GrowsToTheLargestCountAndNeverShrinks) {
    CtxPtr ctx = newCtx();
    EXPECT_EQ(ctx->capacity, -1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ctx.get()) % 64, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&ctx->pool) % 64, 0u);
    forEachBoxArray(*ctx, [](const char* name, const void* data, size_t size, size_t) {
        EXPECT_EQ(data, nullptr) << name << " has storage before any push";
        EXPECT_EQ(size, 0u) << name;
    });

    struct Step {
        int32_t count;
        size_t size, storage;  // entries and storage of every per-box array after the push
        bool sameStorage;      // the push must not reallocate
    };
    const Step steps[] = {{1000, 1000, 1000, false}, {500, 1000, 1000, true},
                          {1500, 1500, 2000, false}, {1900, 1900, 2000, true},
                          {5000, 5000, 5000, false}};
    std::vector<const void*> before;
    for (const Step& step : steps) {
        SceneCase s{"grow", static_cast<uint64_t>(step.count), {}, 2, 4};
        SceneRandom rng(step.count);
        for (int32_t i = 0; i < step.count; ++i) {
            const double x = rng.uniform(0, 100), y = rng.uniform(0, 100);
            addBox(s.boxes, x, y, 0, x + 1, y + 1, 1);
        }
        const PushOutcome out = runOnPath(allPaths()[0], s, 2, false, ctx.get());
        EXPECT_TRUE(out.guardsIntact);
        std::vector<const void*> now;
        forEachBoxArray(*ctx, [&](const char* name, const void* data, size_t size, size_t storage) {
            EXPECT_EQ(size, step.size) << name << " after a push of " << step.count;
            EXPECT_EQ(storage, step.storage) << name << " after a push of " << step.count;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 64, 0u) << name << " is not aligned";
            now.push_back(data);
        });
        EXPECT_EQ(static_cast<size_t>(ctx->capacity), step.size);
        if (step.sameStorage) {
            EXPECT_EQ(now, before) << "a push of " << step.count << " reallocated";
        }
        before = now;
    }
}

TEST(AlignedVector, ResizeKeepsEntriesAndZeroFillsNewOnes) {
    AlignedVector<int32_t> v;
    v.resize(3);
    for (int32_t i = 0; i < 3; ++i) v[i] = i + 11;
    v.resize(10);  // grows to max(2 * 3, 10)
    EXPECT_EQ(v.capacity(), 10u);
    v.resize(2);
    v.resize(7);  // within the storage: entries 2 .. 6 become zero again
    EXPECT_EQ(v.capacity(), 10u);
    v.resize(12);  // max(2 * 7, 12)
    EXPECT_EQ(v.capacity(), 14u);
    const std::vector<int32_t> got(v.data(), v.data() + v.size());
    EXPECT_EQ(got, (std::vector<int32_t>{11, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(v.data()) % 64, 0u);
}

// ---- sort ------------------------------------------------------------------

std::vector<SortRecord> records(const std::vector<uint64_t>& keys) {
    std::vector<SortRecord> r;
    for (size_t i = 0; i < keys.size(); ++i) r.push_back({static_cast<int32_t>(i), keys[i]});
    return r;
}

struct SortFixture {
    WorkerPool pool;
    std::vector<SortRecord> scratch;
    std::vector<uint64_t> histograms;
    explicit SortFixture(int32_t participants) {
        restartWorkers(pool, participants);
        wakeWorkers(pool);
    }
    ~SortFixture() { sleepWorkers(pool); }
    void sort(std::vector<SortRecord>& r) {
        sortByKey(r.data(), r.size(), scratch, histograms, pool);
    }
};

std::vector<uint64_t> randomKeys(size_t n, uint64_t distinct, uint64_t seed, int shift = 0) {
    SceneRandom rng(seed);
    std::vector<uint64_t> k(n);
    for (uint64_t& key : k) key = rng.below(distinct) << shift;
    return k;
}

// The radix path is stable: equal keys keep ascending boxIndex.
::testing::AssertionResult sortedStably(const std::vector<SortRecord>& r, size_t n) {
    if (r.size() != n) return ::testing::AssertionFailure() << "size changed";
    for (size_t i = 1; i < n; ++i) {
        if (r[i - 1].key > r[i].key) return ::testing::AssertionFailure() << "keys fall at " << i;
        if (r[i - 1].key == r[i].key && r[i - 1].boxIndex > r[i].boxIndex)
            return ::testing::AssertionFailure() << "equal keys out of box order at " << i;
    }
    return ::testing::AssertionSuccess();
}

// The small path is the introsort; compare with the model's, which also
// fixes the order of equal keys.
::testing::AssertionResult sameAsModelSort(const std::vector<SortRecord>& got,
                                           const std::vector<uint64_t>& keys) {
    std::vector<RefRecord> want;
    for (size_t i = 0; i < keys.size(); ++i) want.push_back({static_cast<int32_t>(i), keys[i]});
    referenceSort(want);
    for (size_t i = 0; i < keys.size(); ++i)
        if (got[i].boxIndex != want[i].boxIndex || got[i].key != want[i].key)
            return ::testing::AssertionFailure()
                   << "position " << i << ": box " << got[i].boxIndex << ", model box "
                   << want[i].boxIndex;
    return ::testing::AssertionSuccess();
}

TEST(SortByKey, SmallPathIsTheIntrosort) {
    SortFixture f(3);
    for (size_t n : {2, 3, 16, 17, 31, 100, 255, 256})
        for (uint64_t distinct : {1ull, 3ull, 40ull, 1ull << 40}) {
            const auto keys = randomKeys(n, distinct, n * 31 + distinct);
            auto r = records(keys);
            f.sort(r);
            EXPECT_TRUE(sameAsModelSort(r, keys)) << n << " records, " << distinct << " keys";
        }
}

// Under ThreadSanitizer 258 threads meeting at a barrier 32 times take many
// minutes; the case checks empty chunks, not races, and runs in every other build.
constexpr int32_t kManyParticipants = 258;
#if defined(__SANITIZE_THREAD__)
constexpr int32_t kMaxParticipantsHere = 16;
#else
constexpr int32_t kMaxParticipantsHere = kManyParticipants;
#endif

TEST(SortByKey, RadixPathIsStable) {
    struct Case {
        const char* what;
        std::vector<uint64_t> keys;
        int32_t participants;
    };
    std::vector<uint64_t> sortedInput = randomKeys(3000, 1ull << 50, 5);
    std::sort(sortedInput.begin(), sortedInput.end());
    const Case cases[] = {
        {"257 random keys", randomKeys(257, 1ull << 63, 1), 4},
        {"all keys equal", std::vector<uint64_t>(1000, 0x0123456789ABCDEFull), 3},
        {"few distinct keys", randomKeys(2000, 5, 2), 7},
        {"keys differing only in the top byte", randomKeys(1500, 256, 3, 56), 5},
        {"one participant", randomKeys(4000, 1000, 4), 1},
        {"more participants than records", randomKeys(257, 10, 6), kManyParticipants},
        {"already sorted", sortedInput, 4},
    };
    for (const Case& c : cases) {
        if (c.participants > kMaxParticipantsHere) continue;
        SortFixture f(c.participants);
        auto r = records(c.keys);
        f.sort(r);
        EXPECT_TRUE(sortedStably(r, c.keys.size())) << c.what;
        std::vector<uint64_t> want = c.keys;
        std::stable_sort(want.begin(), want.end());
        std::vector<uint64_t> got;
        for (const SortRecord& s : r) got.push_back(s.key);
        EXPECT_EQ(got, want) << c.what;
    }
}

TEST(SortByKey, WritesOnlyTheEntriesOfScratchItUses) {
    SortFixture f(4);
    auto big = records(randomKeys(2000, 1ull << 60, 8));
    f.sort(big);
    const std::vector<SortRecord> scratchBefore = f.scratch;
    auto small = records(randomKeys(300, 1ull << 60, 9));
    f.sort(small);
    ASSERT_EQ(f.scratch.size(), scratchBefore.size());
    for (size_t i = 300; i < scratchBefore.size(); ++i)
        ASSERT_TRUE(f.scratch[i].key == scratchBefore[i].key &&
                    f.scratch[i].boxIndex == scratchBefore[i].boxIndex)
            << "scratch entry " << i;
    EXPECT_TRUE(sortedStably(small, 300));
}

// ---- lane tables -----------------------------------------------------------

template <int W>
void checkLaneTable(const LaneIndexTable<W>& table) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&table) % 64, 0u) << W;
    for (int mask = 0; mask < (1 << W); ++mask) {
        std::vector<int32_t> want;
        for (int k = 0; k < W; ++k)
            if (mask >> k & 1) want.push_back(k);
        want.resize(W, 0);
        const std::vector<int32_t> got(table.lanes[mask], table.lanes[mask] + W);
        ASSERT_EQ(got, want) << "table of " << W << " lanes, mask " << mask;
    }
}

TEST(LaneTables, EveryEntryListsTheSetLanesThenZeros) {
    checkLaneTable(baseline::laneTable());
    if (detectIsaLevel() < IsaLevel::Avx2) GTEST_SKIP() << "no AVX2";
    checkLaneTable(avx2::laneTable());
}

// ---- compaction ------------------------------------------------------------

struct CompactCase {
    const char* what;
    int32_t m;
    std::vector<int32_t> counts;
    int32_t result;
    std::vector<std::pair<int32_t, int32_t>> moves;  // {destination, source} of each entry
};

TEST(Compaction, PacksSlotBlocksForwardEvenWhenMovesOverlap) {
    const CompactCase cases[] = {
        {"the 3 / [2, 0, 3, 1] example", 3, {2, 0, 3, 1}, 6,
         {{0, 0}, {1, 1}, {2, 6}, {3, 7}, {4, 8}, {5, 9}}},
        {"ten entries moving onto themselves", 10, {1, 10}, 11,
         {{0, 0}, {1, 10}, {2, 11}, {3, 12}, {4, 13}, {5, 14}, {6, 15}, {7, 16}, {8, 17},
          {9, 18}, {10, 19}}},
        {"every block full", 2, {2, 2, 2}, 6, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}},
        {"no pairs", 4, {0, 0, 0}, 0, {}},
        {"one short block before long ones", 9, {8, 9, 9}, 26, {}},
    };
    for (const CompactCase& c : cases) {
        const auto slots = static_cast<int32_t>(c.counts.size()) * c.m;
        std::vector<int32_t> first(slots), second(slots);
        for (int32_t i = 0; i < slots; ++i) {
            first[i] = 1000 + i;
            second[i] = 5000 + i;
        }
        // The expected result: a forward element-by-element copy.
        std::vector<int32_t> wantFirst = first, wantSecond = second;
        int32_t offset = 0;
        for (size_t p = 0; p < c.counts.size(); ++p)
            for (int32_t j = 0; j < c.counts[p]; ++j, ++offset) {
                wantFirst[offset] = wantFirst[static_cast<int32_t>(p) * c.m + j];
                wantSecond[offset] = wantSecond[static_cast<int32_t>(p) * c.m + j];
            }
        for (auto [dst, src] : c.moves) EXPECT_EQ(wantFirst[dst], 1000 + src) << c.what;
        const int32_t r = compactPairs(c.counts.data(), static_cast<int32_t>(c.counts.size()), c.m,
                                       first.data(), second.data(), baseline::moveEntries);
        EXPECT_EQ(r, c.result) << c.what;
        EXPECT_EQ(first, wantFirst) << c.what;
        EXPECT_EQ(second, wantSecond) << c.what;
    }
}

TEST(Compaction, MoveKernelEqualsForwardCopyAtEveryDistance) {
    for (int32_t n = 1; n <= 40; ++n)
        for (int32_t distance = 1; distance <= 20; ++distance) {
            std::vector<int32_t> first(80), second(80);
            for (int32_t i = 0; i < 80; ++i) {
                first[i] = i;
                second[i] = -i;
            }
            std::vector<int32_t> wantFirst = first, wantSecond = second;
            const int32_t dst = 3, src = dst + distance;
            for (int32_t j = 0; j < n; ++j) {
                wantFirst[dst + j] = wantFirst[src + j];
                wantSecond[dst + j] = wantSecond[src + j];
            }
            baseline::moveEntries(first.data(), second.data(), dst, src, n);
            ASSERT_EQ(first, wantFirst) << n << " entries moved down by " << distance;
            ASSERT_EQ(second, wantSecond) << n << " entries moved down by " << distance;
        }
}

// ---- worked values of the preparation stage --------------------------------

struct KeyCase {
    const char* what;
    double minX, minZ;
    int32_t cellSize;
    uint64_t key;
};

// Pushes the box next to a far-away partner and reads its sort record back.
uint64_t keyAfterPush(double minX, double minZ, int32_t cellSize) {
    CtxPtr ctx = newCtx();
    CfgPtr cfg = newCfg(1, cellSize, 1);
    std::vector<double> boxes = {minX, 0, minZ, minX + 1, 1, minZ + 1, 0, 500, 0, 1, 501, 1};
    int32_t first[2], second[2];
    push(boxes.data(), first, second, 2, nullptr, ctx.get(), cfg.get());
    for (int p = 0; p < 2; ++p)
        if (ctx->sortRecords[p].boxIndex == 0) return ctx->sortRecords[p].key;
    ADD_FAILURE() << "box 0 is missing from the sort records";
    return 0;
}

TEST(PrepareData, SortKeysOfTheWorkedExamples) {
    const KeyCase cases[] = {
        {"origin, cell 1", 0, 0, 1, 0x2FAF0800BEBC2000ull},
        {"-5e7 in X and Z", -5e7, -5e7, 1, 0},
        {"-5e7 in X and Z, cell 7", -5e7, -5e7, 7, 0},
        {"Z 99.9 in cells of 100", 0, 99.9, 100, (500000ull << 36) | 3200000000ull},
        {"Z 100.0 in cells of 100", 0, 100.0, 100, (500001ull << 36) | 3200000000ull},
        {"Z -8 in cells of 49: the reciprocal rounds down", 0, -8.0, 49,
         (1020407ull << 36) | 3200000000ull},
        {"cell size 0: every Z cell is 0", 0, 12.5, 0, 3200000000ull},
        {"cell size 0 at Z -5e7 (NaN product)", 0, -5e7, 0, 3200000000ull},
        {"X field overflow contributes 0", 1e300, 0, 1, 50000000ull << 36},
        {"NaN minimum X contributes 0", std::numeric_limits<double>::quiet_NaN(), 0, 1,
         50000000ull << 36},
        {"negative cell size", 0, 10, -2, (static_cast<uint64_t>(-25000005) << 36) | 3200000000ull},
    };
    for (const KeyCase& c : cases) {
        EXPECT_EQ(keyAfterPush(c.minX, c.minZ, c.cellSize), c.key) << c.what;
        EXPECT_EQ(referenceKey(c.minX, c.minZ, c.cellSize), c.key) << "model: " << c.what;
    }
}

TEST(PrepareData, FixedPointTruncatesTowardZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double coordinate;
        int32_t fixed;
    } const cases[] = {{1.99 / 64, 1},
                       {-1.99 / 64, -1},
                       {0.5, 32},
                       {-0.5, -32},
                       {40000000.0, INT32_MIN},
                       {33554432.0, INT32_MIN},
                       {-33554432.0, INT32_MIN},
                       {33554431.984375, INT32_MAX},
                       {-33554431.984375, -INT32_MAX},
                       {nan, INT32_MIN},
                       {inf, INT32_MIN},
                       {-inf, INT32_MIN}};
    for (const Case& c : cases) {
        CtxPtr ctx = newCtx();
        CfgPtr cfg = newCfg(1, 4, 1);
        // The coordinate in all six places of box 0.
        std::vector<double> boxes(12, c.coordinate);
        int32_t first[2], second[2];
        push(boxes.data(), first, second, 2, nullptr, ctx.get(), cfg.get());
        const FixedBox& f = ctx->fixedBoxes[0];
        for (int32_t v : {f.minX, f.minY, f.minZ, f.maxX, f.maxY, f.maxZ})
            EXPECT_EQ(v, c.fixed) << "coordinate " << c.coordinate;
        EXPECT_EQ(referenceFixed(c.coordinate), c.fixed) << "model, coordinate " << c.coordinate;
    }
}

// ---- worked values of density ----------------------------------------------

struct DensityCase {
    const char* what;
    std::vector<double> boxes;
    int32_t cellSize;
    std::vector<float> density;  // expected per box
};

std::vector<double> row(int n, double step, double z = 0, double cellStep = 0) {
    std::vector<double> b;
    for (int i = 0; i < n; ++i) addBox(b, i * step, 0, z + i * cellStep, i * step + 0.5, 1, z + i * cellStep + 0.5);
    return b;
}

TEST(DensityEstimation, WorkedValues) {
    const float nine = 9.0f / 8.1f;   // 1.1111110
    const float five = 5.0f / 4.1f;   // 1.2195122
    const float six = 6.0f / 5.1f, seven = 7.0f / 6.1f, eight = 8.0f / 7.1f;
    const DensityCase cases[] = {
        {"two equal minima", row(2, 0), 10, {20.0f, 20.0f}},
        {"minima one unit apart", row(2, 1), 10, {1.8181818f, 1.8181818f}},
        {"runs of one box", row(3, 0, 0, 20), 10, {0, 0, 0}},
        {"eleven boxes one unit apart", row(11, 1), 100,
         {five, six, seven, eight, nine, nine, nine, eight, seven, six, five}},
    };
    for (const DensityCase& c : cases) {
        const SceneCase scene{c.what, 0, c.boxes, 4, c.cellSize};
        const PushOutcome out = runOnPath(allPaths()[0], scene, 2, true);
        ASSERT_EQ(out.density.size(), c.density.size()) << c.what;
        for (size_t i = 0; i < c.density.size(); ++i)
            EXPECT_EQ(std::bit_cast<uint32_t>(out.density[i]), std::bit_cast<uint32_t>(c.density[i]))
                << c.what << ", box " << i << ": " << out.density[i] << " vs " << c.density[i];
    }
    // The single-precision quotients, to seven digits.
    EXPECT_NEAR(nine, 1.1111110f, 1e-7f);
    EXPECT_NEAR(five, 1.2195122f, 1e-7f);
}

}  // namespace
}  // namespace quorvex::testkit
