// Internal routines where an end-to-end comparison would hide a fault: the
// chunk formula and parallel loop, context growth, the sort, compaction and
// the density values.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/ctx.h"
#include "context/worker_pool.h"
#include "guarded.h"
#include "paths/kernels.h"
#include "pipeline/stages.h"
#include "quorvex.h"
#include "reference_model.h"
#include "scenes.h"

namespace quorvex::testkit {
namespace {

// ---- parallel loops ---------------------------------------------------------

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

struct LoopCase {
    uint64_t b, e, grain;
    std::vector<std::pair<int32_t, int32_t>> pieces;  // in order
};

TEST(ParallelFor, RunsEveryIndexOnceInPiecesOfTheGrain) {
    const LoopCase cases[] = {
        {0, 0, 4, {}},
        {0, 1, 4, {{0, 1}}},
        {3, 5, 1, {{3, 4}, {4, 5}}},
        {3, 10, 3, {{3, 6}, {6, 9}, {9, 10}}},
        {0, 6, 6, {{0, 6}}},
        {100, 1000, 256, {{100, 356}, {356, 612}, {612, 868}, {868, 1000}}},
        {0, 5, 100, {{0, 5}}},
    };
    for (int32_t participants : {1, 2, 4, 7}) {
        WorkerPool pool;
        restartWorkers(pool, participants);
        // Roused, as in a large push: every loop of more than one piece is
        // published, however short.
        wakeWorkers(pool, true);
        for (const LoopCase& c : cases) {
            LoopLog log(c.e);
            const uint64_t before = pool.generation.load();
            parallelFor(pool, c.b, c.e, c.grain, log);
            // A loop of one piece, or a pool without workers, publishes nothing.
            const bool shared = c.pieces.size() > 1 && participants > 1;
            EXPECT_EQ(pool.generation.load(), before + (shared ? 1 : 0));
            EXPECT_EQ(pool.pending.load(), 0u);
            for (uint64_t i = 0; i < c.e; ++i)
                EXPECT_EQ(log.visits[i].load(), i >= c.b ? 1 : 0)
                    << "index " << i << " of [" << c.b << ", " << c.e << ") with " << participants;
            std::sort(log.calls.begin(), log.calls.end());
            EXPECT_EQ(log.calls, c.pieces) << "[" << c.b << ", " << c.e << ") by " << c.grain;
        }
        sleepWorkers(pool);
    }
}

// While every worker sleeps and none is roused, a loop that the caller ends
// sooner than a wake-up is worth stays with the caller and publishes
// nothing; a loop whose first piece is slow is published, and each index
// still runs once. (The caller times its first piece by the clock, so a
// short loop preempted there may be published; it is run until one is not.)
TEST(ParallelFor, ShortLoopsStayWithTheCallerWhileWorkersSleep) {
    WorkerPool pool;
    restartWorkers(pool, 4);
    const std::thread::id caller = std::this_thread::get_id();
    for (const auto firstPiece : {std::chrono::microseconds(0), std::chrono::microseconds(5000)}) {
        const bool slow = firstPiece.count() > 0;
        bool stayed = false;
        for (int attempt = 0; attempt < (slow ? 1 : 50) && !stayed; ++attempt) {
            while (pool.sleepers.load() != 3) std::this_thread::yield();
            wakeWorkers(pool);
            const uint64_t before = pool.generation.load();
            LoopLog log(64);
            std::atomic<int> calls{0}, elsewhere{0};
            auto body = [&](int32_t b, int32_t e) {
                if (calls.fetch_add(1) == 0) std::this_thread::sleep_for(firstPiece);
                if (std::this_thread::get_id() != caller) elsewhere.fetch_add(1);
                log(b, e);
            };
            parallelFor(pool, 0, 64, 32, body);
            sleepWorkers(pool);
            EXPECT_EQ(calls.load(), 2);
            for (int i = 0; i < 64; ++i) ASSERT_EQ(log.visits[i].load(), 1) << "index " << i;
            const bool published = pool.generation.load() != before;
            if (slow) {
                EXPECT_TRUE(published);
            }
            stayed = !published;
            if (stayed) {
                EXPECT_EQ(elsewhere.load(), 0);
            }
        }
        if (!slow) {
            EXPECT_TRUE(stayed) << "every short loop was published";
        }
    }
}

// Each piece runs once, told which participant runs it: the caller is 0,
// and each worker keeps its number. Claimed in order, from one cursor, the
// pieces every participant runs come in ascending order (from shares, a
// participant that finishes its own share goes on in another's, which may
// lie before it).
TEST(ParallelPieces, EveryParticipantKnowsItselfAndInOrderClaimsAscend) {
    constexpr uint64_t kPieces = 600;
    for (const bool inOrder : {false, true})
        for (int32_t participants : {1, 3, 8}) {
            WorkerPool pool;
            restartWorkers(pool, participants);
            wakeWorkers(pool, true);
            std::mutex lock;
            std::vector<std::vector<uint64_t>> ran(static_cast<size_t>(participants));
            std::vector<std::set<std::thread::id>> threadsOf(static_cast<size_t>(participants));
            std::vector<std::atomic<int>> visits(kPieces);
            std::atomic<uint64_t> sink{0};
            auto body = [&](uint64_t self, uint64_t piece, uint64_t b, uint64_t e) {
                ASSERT_LT(self, static_cast<uint64_t>(participants));
                EXPECT_EQ(b, piece * 3);
                EXPECT_EQ(e, piece * 3 + 3);
                visits[piece].fetch_add(1);
                // Some work, so that several participants take part; more
                // on the caller, so that from shares the workers go on in its.
                uint64_t x = piece;
                for (int i = 0; i < (self == 0 ? 40000 : 4000); ++i)
                    x = x * 6364136223846793005u + 1442695040888963407u;
                sink.store(x, std::memory_order_relaxed);
                std::lock_guard<std::mutex> g(lock);
                ran[self].push_back(piece);
                threadsOf[self].insert(std::this_thread::get_id());
            };
            for (int round = 0; round < 5; ++round)
                parallelPiecesBy(pool, 0, 3 * kPieces, 3, inOrder, body);
            sleepWorkers(pool);
            for (uint64_t k = 0; k < kPieces; ++k) EXPECT_EQ(visits[k].load(), 5) << "piece " << k;
            EXPECT_EQ(threadsOf[0], std::set<std::thread::id>{std::this_thread::get_id()});
            for (size_t t = 0; t < ran.size(); ++t) {
                EXPECT_LE(threadsOf[t].size(), 1u) << "participant " << t;
                if (!inOrder) continue;
                // Five loops one after another: ascending within each.
                size_t descents = 0;
                for (size_t i = 1; i < ran[t].size(); ++i) descents += ran[t][i] < ran[t][i - 1];
                EXPECT_LT(descents, 5u) << "participant " << t << " of " << participants;
            }
        }
}

TEST(ParallelFor, PieceCountStaysWithinTheCursor) {
    EXPECT_EQ(pieceSizeFor(1000, 10), 10u);
    EXPECT_EQ(pieceSizeFor(0, 10), 10u);
    // 2^20 units by 1 would be more pieces than the cursor holds.
    EXPECT_EQ(pieceSizeFor(uint64_t{1} << 20, 1), 17u);
    EXPECT_LE(((uint64_t{1} << 20) + 16) / 17, kMaxPieces);
}

TEST(ParallelFor, ThreadCountZeroActsAsOne) {
    WorkerPool pool;
    restartWorkers(pool, 0);
    EXPECT_TRUE(pool.threads.empty());
    wakeWorkers(pool);
    LoopLog log(9);
    parallelFor(pool, 2, 9, 1, log);
    EXPECT_EQ(log.calls.size(), 7u);
    EXPECT_EQ(pool.generation.load(), 0u);
    sleepWorkers(pool);
}

// A worker that starts late, or sleeps through a loop, neither stalls the
// loop nor runs any piece twice.
TEST(ParallelFor, LateWorkerFindsNothingLeft) {
    static std::atomic<int> started{0};
    WorkerPool pool;
    pool.startHook = [](uint32_t worker) {
        if (worker == 1) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        started.fetch_add(1);
    };
    restartWorkers(pool, 3);
    wakeWorkers(pool);
    for (int round = 0; round < 20; ++round) {
        LoopLog log(4096);
        std::atomic<int> slow{0};
        auto body = [&](int32_t b, int32_t e) {
            // Long enough per piece that the caller wakes the sleepers.
            if (slow.fetch_add(1) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            log(b, e);
        };
        parallelFor(pool, 0, 4096, 64, body);
        for (int i = 0; i < 4096; ++i) ASSERT_EQ(log.visits[i].load(), 1) << "round " << round;
    }
    sleepWorkers(pool);
    stopWorkers(pool);
    EXPECT_EQ(started.load(), 2);
}

// ---- context growth --------------------------------------------------------

template <class F>
void forEachBoxArray(Ctx& c, F f) {
    f("sortKeys", c.sortKeys.data(), c.sortKeys.size(), c.sortKeys.capacity());
    f("sortedBoxes", c.sortedBoxes.data(), c.sortedBoxes.size(), c.sortedBoxes.capacity());
    f("minX", c.minX.data(), c.minX.size(), c.minX.capacity());
    f("maxX", c.maxX.data(), c.maxX.size(), c.maxX.capacity());
    f("minY", c.minY.data(), c.minY.size(), c.minY.capacity());
    f("maxY", c.maxY.data(), c.maxY.size(), c.maxY.capacity());
    f("minZ", c.minZ.data(), c.minZ.size(), c.minZ.capacity());
    f("maxZ", c.maxZ.data(), c.maxZ.size(), c.maxZ.capacity());
    f("sortedToBox", c.sortedToBox.data(), c.sortedToBox.size(), c.sortedToBox.capacity());
    f("fixedBoxes", c.fixedBoxes.data(), c.fixedBoxes.size(), c.fixedBoxes.capacity());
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

// The arrays of bounds in 16-bit pairs take storage only for a path that
// writes them, and then as much as the other per-box arrays; so do the
// boxes in 16-bit pairs, with one box more.
TEST(Capacity, PairedBoundsOnlyForAPathThatPacksThem) {
    CtxPtr ctx = newCtx();
    SceneCase s{"paired", 3, {}, 2, 4};
    SceneRandom rng(3);
    for (int32_t i = 0; i < 700; ++i) {
        const double x = rng.uniform(0, 100), y = rng.uniform(0, 100);
        addBox(s.boxes, x, y, 0, x + 1, y + 1, 1);
    }
    const auto pairedStorage = [&ctx] {
        return std::vector<size_t>{ctx->packX.capacity(), ctx->packY.capacity(),
                                   ctx->packZ.capacity(), ctx->pairedBoxes.capacity()};
    };
    for (const PathInfo& path : allPaths()) {
        if (!pathAvailable(path) || path.kernels.packsBounds) continue;
        runOnPath(path, s, 1, false, ctx.get());
        EXPECT_EQ(pairedStorage(), std::vector<size_t>(4, 0)) << "after a push on " << path.name;
    }
    for (const PathInfo& path : allPaths()) {
        if (!pathAvailable(path) || !path.kernels.packsBounds) continue;
        runOnPath(path, s, 1, false, ctx.get());
        const size_t n = ctx->minY.capacity();
        EXPECT_EQ(pairedStorage(), (std::vector<size_t>{n, n, n, n + 1}))
            << "after a push on " << path.name;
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

// The boxes' records in the order of the sorted boxes, box i's key being
// keys[i]; a sorted box whose cell is not its key's fails the test.
std::vector<SortRecord> inSortedOrder(const std::vector<uint64_t>& keys,
                                      const std::vector<SortedBox>& sorted) {
    std::vector<SortRecord> out;
    for (const SortedBox& b : sorted) {
        const uint64_t key = keys.at(static_cast<size_t>(b.boxIndex));
        if (b.cell != key >> kZCellShift) {
            ADD_FAILURE() << "box " << b.boxIndex << " has cell " << b.cell << ", its key "
                          << (key >> kZCellShift);
        }
        out.push_back({b.boxIndex, key});
    }
    return out;
}

struct SortFixture {
    WorkerPool pool;
    AlignedVector<uint64_t> scratch;
    std::vector<uint32_t> histograms;
    std::vector<SortKeyRange> ranges;
    explicit SortFixture(int32_t participants) {
        restartWorkers(pool, participants);
        wakeWorkers(pool);
    }
    ~SortFixture() { sleepWorkers(pool); }
    // Sorts the boxes of `keys` as a push does: their records in sorted order.
    std::vector<SortRecord> sort(const std::vector<uint64_t>& keys,
                                 Stores stores = Stores::Cached) {
        std::vector<SortedBox> sorted(keys.size());
        sortByKey(keys.data(), keys.size(), {scratch, histograms, ranges}, pool, sorted.data(),
                  stores);
        return inSortedOrder(keys, sorted);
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
        for (uint64_t distinct : {1ull, 2ull, 3ull, 40ull, 1ull << 40}) {
            const auto keys = randomKeys(n, distinct, n * 31 + distinct);
            EXPECT_TRUE(sameAsModelSort(f.sort(keys), keys)) << n << " records, " << distinct
                                                             << " keys";
        }
}

// The library's introsort on its own, where its order of equal keys is
// hardest to get right: inputs that drive it past its depth limit into the
// heap sort, whose sifting decides the order of the many equal keys left.
TEST(SortByKey, IntrosortKeepsTheModelsOrderThroughTheHeapSort) {
    for (size_t n : {40, 64, 100, 129, 200, 255, 256})
        for (uint64_t distinct : {1ull, 2ull, 5ull, 1ull << 40}) {
            const auto keys = heapsortKillerKeys(n, distinct, n + distinct);
            std::vector<RefRecord> model;
            for (size_t i = 0; i < n; ++i) model.push_back({static_cast<int32_t>(i), keys[i]});
            ASSERT_GE(referenceSort(model), 1) << n << " records: the heap sort is not reached";
            auto r = records(keys);
            introsortByKey(r.data(), r.size());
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

// Keys laid out as the preparation writes them: a Z cell above bit 36 and an
// X key offset to stay positive below.
std::vector<uint64_t> gridKeys(size_t n, uint64_t cells, uint64_t xRange, uint64_t seed) {
    SceneRandom rng(seed);
    std::vector<uint64_t> k(n);
    for (uint64_t& key : k)
        key = ((rng.below(cells) + 40) << kZCellShift) | (3200000000ull + rng.below(xRange));
    return k;
}

// `n` grid keys of which `inOneCell` share one Z cell and `xKeys` X keys,
// the others spread over 200 cells and `otherXKeys` X keys, in random order.
std::vector<uint64_t> crowded(size_t n, size_t inOneCell, uint64_t xKeys, uint64_t seed,
                              uint64_t otherXKeys = 1 << 20) {
    std::vector<uint64_t> k = gridKeys(n - inOneCell, 200, otherXKeys, seed);
    const std::vector<uint64_t> hot = gridKeys(inOneCell, 1, xKeys, seed + 1);
    k.insert(k.end(), hot.begin(), hot.end());
    SceneRandom rng(seed + 2);
    for (size_t i = k.size() - 1; i > 0; --i) std::swap(k[i], k[rng.below(i + 1)]);
    return k;
}

// Grid keys whose X keys take few low values and, one time in ten, bit 12:
// a digit that is the same in most words of a bucket, but not all.
std::vector<uint64_t> rareBit(size_t n, uint64_t seed) {
    SceneRandom rng(seed);
    std::vector<uint64_t> k(n);
    for (uint64_t& key : k)
        key = (rng.below(200) << kZCellShift) | (rng.below(10) == 0 ? 1u << 12 : 0) |
              rng.below(16);
    return k;
}

TEST(SortByKey, RadixPathIsStable) {
    struct Case {
        const char* what;
        std::vector<uint64_t> keys;
        int32_t participants;
    };
    std::vector<uint64_t> sortedInput = randomKeys(3000, 1ull << 50, 5);
    std::sort(sortedInput.begin(), sortedInput.end());
    std::vector<uint64_t> bothFieldsFull = randomKeys(70001, 1ull << 20, 12, kZCellShift);
    SceneRandom lowBits(13);
    for (uint64_t& k : bothFieldsFull) k |= lowBits.below(1ull << 36);
    const Case cases[] = {
        {"257 random keys", randomKeys(257, 1ull << 63, 1), 4},
        {"all keys equal", std::vector<uint64_t>(1000, 0x0123456789ABCDEFull), 3},
        {"few distinct keys", randomKeys(2000, 5, 2), 7},
        {"keys differing only in the top byte", randomKeys(1500, 256, 3, 56), 5},
        {"one participant", randomKeys(4000, 1000, 4), 1},
        {"more participants than records", randomKeys(257, 10, 6), kManyParticipants},
        {"already sorted", sortedInput, 4},
        // Many pieces: the short keys pack beside the index into one word.
        {"grid keys over many pieces", gridKeys(150001, 300, 1 << 20, 10), 15},
        {"grid keys in seven cells", gridKeys(40000, 7, 5000, 11), 6},
        {"one Z cell, few X keys", gridKeys(50000, 1, 3, 14), 8},
        // Crowded cells: buckets too large for one participant are split
        // again, down to buckets of one key.
        {"one crowded Z cell among many", crowded(200000, 180000, 1 << 16, 16), 15},
        {"a crowded cell of one key", crowded(100000, 60000, 1, 17), 6},
        {"small buckets of equal keys beside a crowded one", crowded(70000, 66000, 1 << 16, 22, 2),
         5},
        {"long short keys in small buckets", randomKeys(100000, 1ull << 44, 18), 4},
        {"a digit that rarely varies", rareBit(100000, 20), 4},
        {"long short keys, one participant", randomKeys(80000, 1ull << 43, 19), 1},
        // Alone, the caller sorts words below the top digit's size as one bucket.
        {"one participant, between the shared and the top-digit sizes",
         gridKeys(40000, 60, 1 << 18, 23), 1},
        // With workers, words go by the top digit first from just above the
        // caller's share.
        {"top digit first with workers, just above the caller's share",
         gridKeys(12289, 40, 1 << 16, 24), 4},
        {"top digit first with ten participants, just above the caller's share",
         gridKeys(8193, 40, 1 << 16, 25), 10},
        {"ten participants, the caller's share", gridKeys(8192, 40, 1 << 16, 26), 10},
        // Pieces too small for every bucket of a full top digit to get a
        // few lines: the digit narrows, to its least width here.
        {"the narrowest top digit, many participants just above the caller's share",
         gridKeys(8193, 40, 1 << 16, 27), 20},
        {"top digit first with workers, below the size alone", gridKeys(65535, 500, 1 << 22, 21),
         7},
        // Short keys too long for one word: the passes move whole records,
        // an even number of them and an odd one.
        {"keys too wide to pack", randomKeys(70000, ~0ull, 15), 9},
        {"both fields in full, seven passes", bothFieldsFull, 5},
    };
    for (const Case& c : cases) {
        if (c.participants > kMaxParticipantsHere) continue;
        // Either kind of store for the sorted boxes written in order.
        for (const Stores stores : {Stores::Cached, Stores::Streamed}) {
            SortFixture f(c.participants);
            std::vector<SortRecord> want = records(c.keys);
            std::stable_sort(want.begin(), want.end(),
                             [](const SortRecord& a, const SortRecord& b) { return a.key < b.key; });
            const std::vector<SortRecord> r = f.sort(c.keys, stores);
            const std::string what =
                std::string(c.what) + (stores == Stores::Streamed ? ", streamed" : "");
            EXPECT_TRUE(sortedStably(r, c.keys.size())) << what;
            ASSERT_EQ(r.size(), want.size()) << what;
            size_t wrong = 0;
            for (size_t i = 0; i < r.size(); ++i) {
                if (r[i].key == want[i].key && r[i].boxIndex == want[i].boxIndex) continue;
                if (wrong++ == 0) {
                    ADD_FAILURE() << what << ": position " << i << " holds box " << r[i].boxIndex
                                  << " key " << r[i].key << ", expected box " << want[i].boxIndex
                                  << " key " << want[i].key;
                }
            }
            EXPECT_EQ(wrong, 0u) << what;
        }
    }
}

// One participant may start from the order of the last sort (from 65,536
// records on): whatever that order is and however far the keys moved since,
// the records come out as they do without it.
TEST(SortByKey, TheLastOrderChangesNothing) {
    constexpr size_t kRecords = 70001;
    const std::vector<uint64_t> before = gridKeys(kRecords, 40, 6000, 31);  // many equal keys
    SortFixture f(1);
    const std::vector<SortRecord> sorted = f.sort(before);
    std::vector<int32_t> last(kRecords);
    for (size_t i = 0; i < kRecords; ++i) last[i] = sorted[i].boxIndex;
    // Keys moved a little along X, a few boxes by many cells either way.
    auto moved = [&](uint64_t xStep, uint64_t farEvery) {
        SceneRandom rng(xStep * 977 + farEvery);
        std::vector<uint64_t> k = before;
        for (uint64_t& key : k) {
            key += rng.below(2 * xStep + 1);
            key -= xStep;
            if (farEvery > 0 && rng.below(farEvery) == 0)
                key = (rng.below(40) + 40) << kZCellShift | (key & ((1ull << kZCellShift) - 1));
        }
        return k;
    };
    std::vector<int32_t> shuffled = last, reversed(last.rbegin(), last.rend());
    SceneRandom rng(32);
    for (size_t i = kRecords - 1; i > 0; --i) std::swap(shuffled[i], shuffled[rng.below(i + 1)]);
    // Whether the start from the last order paid: it did where few boxes
    // passed others.
    struct Case {
        const char* what;
        std::vector<uint64_t> keys;
        const std::vector<int32_t>* order;
        OrderTrial trial;
    };
    const Case cases[] = {
        {"the same keys", before, &last, OrderTrial::Paid},
        {"keys a step or two apart", moved(2, 0), &last, OrderTrial::Paid},
        {"a few boxes in other cells", moved(1, 200), &last, OrderTrial::Paid},
        {"many boxes in other cells", moved(3, 20), &last, OrderTrial::Unpaid},
        {"keys far apart", moved(3000, 0), &last, OrderTrial::Unpaid},
        {"a shuffled order", moved(1, 0), &shuffled, OrderTrial::Unpaid},
        {"the order reversed", moved(1, 0), &reversed, OrderTrial::Unpaid},
    };
    for (const Case& c : cases) {
        const std::vector<SortRecord> want = f.sort(c.keys);
        ASSERT_TRUE(sortedStably(want, kRecords)) << c.what;
        for (const Stores stores : {Stores::Cached, Stores::Streamed}) {
            std::vector<SortedBox> sorted(kRecords);
            const OrderTrial trial =
                sortByKey(c.keys.data(), kRecords, keyRangeOf(c.keys.data(), 0, kRecords),
                          {f.scratch, f.histograms, f.ranges}, f.pool, sorted.data(), stores,
                          c.order->data());
            EXPECT_EQ(trial, c.trial) << c.what;
            const std::vector<SortRecord> got = inSortedOrder(c.keys, sorted);
            size_t wrong = 0;
            for (size_t i = 0; i < kRecords; ++i)
                if (got[i].key != want[i].key || got[i].boxIndex != want[i].boxIndex) ++wrong;
            EXPECT_EQ(wrong, 0u) << c.what << (stores == Stores::Streamed ? ", streamed" : "");
        }
    }
}

TEST(SortByKey, WritesOnlyTheEntriesOfScratchItUses) {
    SortFixture f(4);
    f.sort(randomKeys(2000, 1ull << 60, 8));
    const std::vector<uint64_t> scratchBefore(f.scratch.data(), f.scratch.data() + f.scratch.size());
    const std::vector<SortRecord> small = f.sort(randomKeys(300, 1ull << 60, 9));
    ASSERT_EQ(f.scratch.size(), scratchBefore.size());
    // Keys this wide do not pack beside the box index: two buffers of
    // records, four words per box sorted.
    for (size_t i = 4 * 300; i < scratchBefore.size(); ++i)
        ASSERT_EQ(f.scratch[i], scratchBefore[i]) << "scratch word " << i;
    EXPECT_TRUE(sortedStably(small, 300));
}

// ---- joining the pieces ------------------------------------------------------

// Pieces packed from their first slot join into one packed run, on one
// participant and on many: full pieces after empty ones, where a piece's
// destination covers the slots of earlier pieces, and the reverse. The
// pieces reach it through compaction alone, or placed first as they finish
// (in piece order, which places every one; in reverse order, which places
// only the first; in an order of their own, the pieces shared among several
// participants' waiting lists; on the workers, each from its share or all in
// piece order, in whatever order they end), compaction moving the rest.
TEST(JoinPieces, EveryPieceFollowsThoseBeforeIt) {
    struct Case {
        const char* what;
        int64_t slots;
        std::vector<int32_t> totals;
    };
    constexpr int64_t kSlots = 1500;
    SceneRandom rng(77);
    std::vector<int32_t> mixed(400), fullLate(400, 0), fullEarly(400, 0);
    for (int32_t& t : mixed) t = static_cast<int32_t>(rng.below(4) * (kSlots / 3));
    for (size_t k = 200; k < 400; ++k) fullLate[k] = kSlots;
    for (size_t k = 0; k < 200; ++k) fullEarly[k] = kSlots;
    for (size_t k = 0; k < 400; k += 7) fullEarly[k] = 3;
    // More pairs than any cache, which compaction streams past the caches:
    // pieces that stay, moves of a few entries and of whole lines, odd
    // starts and ends.
    constexpr int64_t kLargeSlots = 65536;
    std::vector<int32_t> large(90);
    for (int32_t& t : large) t = static_cast<int32_t>(40000 + rng.below(kLargeSlots - 40000 + 1));
    large[0] = large[1] = kLargeSlots;
    large[2] = kLargeSlots - 6;
    large[5] = 17;
    large[6] = 0;
    const Case cases[] = {{"random totals", kSlots, mixed},
                          {"empty pieces, then full ones", kSlots, fullLate},
                          {"full pieces, then empty ones", kSlots, fullEarly},
                          {"few entries", kSlots, {5, 0, kSlots, 1}},
                          {"more pairs than any cache", kLargeSlots, large}};
    enum class Finish { None, InOrder, Reversed, Shuffled, OnWorkers, OnWorkersInOrder };
    const Finish finishes[] = {Finish::None,     Finish::InOrder,   Finish::Reversed,
                               Finish::Shuffled, Finish::OnWorkers, Finish::OnWorkersInOrder};
    for (const Case& c : cases)
        for (int32_t threads : {1, 4, 15})
            for (const Finish finish : finishes) {
                const auto pieces = static_cast<int64_t>(c.totals.size());
                // A piece's entries are written just before it is done, as
                // the pair search writes them; until then its slots hold junk.
                std::vector<int32_t> first(pieces * c.slots, INT32_MIN);
                std::vector<int32_t> second(pieces * c.slots, INT32_MIN);
                auto write = [&](int64_t k) {
                    for (int64_t i = 0; i < c.slots; ++i) {
                        const auto v = static_cast<int32_t>(k * c.slots + i);
                        first[k * c.slots + i] = v;
                        second[k * c.slots + i] = -v;
                    }
                };
                std::vector<int32_t> wantFirst, wantSecond;
                for (int64_t k = 0; k < pieces; ++k)
                    for (int64_t i = 0; i < c.totals[k]; ++i) {
                        wantFirst.push_back(static_cast<int32_t>(k * c.slots + i));
                        wantSecond.push_back(-static_cast<int32_t>(k * c.slots + i));
                    }
                WorkerPool pool;
                restartWorkers(pool, threads);
                wakeWorkers(pool);
                std::vector<int32_t> totals = c.totals;
                AlignedVector<uint32_t> moved;
                PlacedPieces placed;
                const auto participants = static_cast<uint64_t>(threads);
                beginPlacing(placed, static_cast<uint64_t>(pieces), participants);
                std::vector<uint64_t> order(static_cast<size_t>(pieces));
                for (size_t k = 0; k < order.size(); ++k) order[k] = k;
                if (finish == Finish::Reversed) std::reverse(order.begin(), order.end());
                if (finish == Finish::Shuffled)
                    for (size_t k = order.size(); k > 1; --k)
                        std::swap(order[k - 1], order[rng.below(k)]);
                if (finish == Finish::OnWorkers || finish == Finish::OnWorkersInOrder) {
                    auto done = [&](uint64_t self, uint64_t k, uint64_t, uint64_t) {
                        write(static_cast<int64_t>(k));
                        pieceDone(placed, self, k, totals, c.slots, first.data(), second.data());
                    };
                    parallelPiecesBy(pool, 0, static_cast<uint64_t>(pieces), 1,
                                     finish == Finish::OnWorkersInOrder, done);
                } else {
                    for (const uint64_t k : order) {
                        write(static_cast<int64_t>(k));
                        if (finish != Finish::None)
                            pieceDone(placed, k % participants, k, totals, c.slots, first.data(),
                                      second.data());
                    }
                }
                if (finish == Finish::InOrder) {
                    EXPECT_EQ(std::count(placed.placed.data(), placed.placed.data() + pieces,
                                         PlacedPieces::kPlaced),
                              pieces)
                        << c.what;
                }
                const int32_t kept =
                    joinPieces(totals, c.slots, placed, first.data(), second.data(), moved, pool);
                sleepWorkers(pool);
                const std::string where = std::string(c.what) + ", " + std::to_string(threads) +
                                          " threads, finish " +
                                          std::to_string(static_cast<int>(finish));
                ASSERT_EQ(kept, static_cast<int32_t>(wantFirst.size())) << where;
                first.resize(wantFirst.size());
                second.resize(wantSecond.size());
                EXPECT_EQ(first, wantFirst) << where;
                EXPECT_EQ(second, wantSecond) << where;
            }
}

// ---- run shapes ------------------------------------------------------------

// The shape of each grid run, measured piece by piece while the bounds are
// copied, is the shape of the whole run: runs that cross the copy's pieces,
// runs inside one, coordinates beyond 2^30 fixed-point units, minX out of
// order.
TEST(CopyStage, RunShapesAreThoseOfTheWholeRuns) {
    struct Case {
        const char* what;
        SceneCase scene;
    };
    // One run over every piece, with what changes its shape late in it: the
    // box that sorts last made the widest, coordinates beyond 2^30 units
    // here and there, a minX far out of range whose key lands at the end.
    SceneCase oneRun = generatedScene(SceneKind::Cluster, 30000, 42, 8, 1000000);
    size_t last = 0;
    for (size_t i = 0; i < oneRun.boxes.size() / 6; ++i)
        if (oneRun.boxes[6 * i] > oneRun.boxes[6 * last]) last = i;
    oneRun.boxes[6 * last + 3] += 1000;
    for (size_t i = 997; i < oneRun.boxes.size() / 6; i += 997) oneRun.boxes[6 * i + 4] = 2.0e7;
    oneRun.boxes[6 * 20001] = 1e12;
    SceneCase far = generatedScene(SceneKind::Cluster, 30000, 41, 8, 2);
    far.boxes[6 * 7 + 4] = 2.0e7;     // a maxY beyond 2^30 / 64
    far.boxes[6 * 20001 + 0] = -1e12;  // a minX far out of range
    std::vector<Case> cases = {
        {"many runs", generatedScene(SceneKind::Layers, 40000, 40, 8, 1)},
        {"one run", oneRun},
        {"coordinates out of range", far},
    };
    bool crossing = false, wide = false, unsorted = false;
    for (const Case& c : cases) {
        for (int32_t threads : {1, 4}) {
            CtxPtr ctx = newCtx();
            runOnPath(allPaths()[0], c.scene, threads, false, ctx.get());
            const Ctx& x = *ctx;
            const size_t runs = x.runStart.size() - 1;
            ASSERT_EQ(x.runShapes.size(), runs) << c.what;
            for (size_t r = 0; r < runs; ++r) {
                int64_t reach = INT64_MIN, highest = INT64_MIN;
                bool sorted = true, narrow = true;
                for (int32_t q = x.runStart[r]; q < x.runStart[r + 1]; ++q) {
                    reach = std::max(reach, int64_t{x.maxX[q]} - x.minX[q]);
                    sorted &= int64_t{x.minX[q]} + 1 >= highest;
                    highest = std::max<int64_t>(highest, x.minX[q]);
                    for (const int32_t v : {x.minX[q], x.maxX[q], x.minY[q], x.maxY[q],
                                            x.minZ[q], x.maxZ[q]})
                        narrow &= v >= -(1 << 30) && v < (1 << 30);
                }
                const RunShape got = x.runShapes[r];
                EXPECT_EQ(got.reach, reach) << c.what << " run " << r;
                EXPECT_EQ(got.sorted, sorted) << c.what << " run " << r;
                EXPECT_EQ(got.narrow, narrow) << c.what << " run " << r;
                crossing |= x.runStart[r] / kCopyGrain != (x.runStart[r + 1] - 1) / kCopyGrain;
                wide |= !narrow;
                unsorted |= !sorted;
            }
        }
    }
    EXPECT_TRUE(crossing && wide && unsorted) << "the scenes miss a kind of run";
}

// Joining two parts of a run: the later part's first minX is compared with
// the earlier part's largest, one unit of slack allowed.
TEST(CopyStage, JoinedPartsAreSortedOnlyIfTheirMeetingIs) {
    struct Case {
        std::vector<int32_t> earlier, later;
        bool sorted;
    };
    const Case cases[] = {
        {{10, 20}, {19, 30}, true},   // one unit below the largest: still sorted
        {{10, 20}, {18, 30}, false},  // two below
        {{10, 20, 15}, {25}, false},  // the earlier part is not sorted itself
        {{10}, {30, 20}, false},      // nor the later one
        {{INT32_MIN}, {INT32_MIN}, true},
    };
    for (const Case& c : cases) {
        RunPart a, b;
        for (int32_t v : c.earlier) a.add(v, 1, 0, 0);
        for (int32_t v : c.later) b.add(v, 1, 0, 0);
        a.join(b);
        EXPECT_EQ(a.shape().sorted, c.sorted) << c.earlier.back() << " then " << c.later.front();
    }
}

// Where every coordinate fits 16 bits, the boxes in the order of their keys
// have their fixed-point minX in order to within one unit in each grid run:
// the copy in 16-bit pairs leaves that order unmeasured. The minima lie on
// and just beside steps of 1/64 on both sides of zero, where the key, from
// the sum with the world offset, and the fixed-point value, from the
// coordinate alone, round apart.
TEST(CopyStage, KeysInOrderGiveMinXInOrderWhereCoordinatesFit) {
    constexpr int32_t kBoxes = 20000;
    const double nudges[] = {0.0, 1e-12, -1e-12, 0x1p-30, -0x1p-30, 0x1p-24, -0x1p-24};
    SceneRandom rng(77);
    std::vector<double> boxes(6 * static_cast<size_t>(kBoxes));
    for (int32_t i = 0; i < kBoxes; ++i) {
        double* b = &boxes[6 * static_cast<size_t>(i)];
        b[0] = rng.onGrid(-500, 500) + nudges[rng.below(std::size(nudges))];
        b[1] = rng.onGrid(-500, 500);
        b[2] = rng.onGrid(-3, 3);
        b[3] = b[0] + rng.onGrid(0.1, 2);
        b[4] = b[1] + 1;
        b[5] = b[2] + 0.5;
    }
    std::vector<uint64_t> keys(kBoxes);
    std::vector<FixedBox> fixed(kBoxes);
    allPaths()[0].kernels.prepare({boxes.data(), 1.0, keys.data(), fixed.data()}, 0, kBoxes);
    for (const FixedBox& f : fixed)
        for (const int32_t v : {f.minX, f.minY, f.minZ, f.maxX, f.maxY, f.maxZ})
            ASSERT_TRUE(v >= -(1 << 15) && v < (1 << 15)) << v;
    SortFixture f(1);
    const std::vector<SortRecord> sorted = f.sort(keys);
    int32_t drops = 0;  // minima below the largest before them in their run
    int64_t highest = INT64_MIN;
    for (size_t p = 0; p < sorted.size(); ++p) {
        if (p > 0 && sorted[p].key >> kZCellShift != sorted[p - 1].key >> kZCellShift)
            highest = INT64_MIN;
        const int32_t minX = fixed[static_cast<size_t>(sorted[p].boxIndex)].minX;
        ASSERT_GE(int64_t{minX} + 1, highest) << "position " << p;
        drops += minX < highest ? 1 : 0;
        highest = std::max<int64_t>(highest, minX);
    }
    EXPECT_GT(drops, 0) << "no minimum fell below an earlier one: the edge went untested";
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
        {"blocks of 3 holding 2, 0, 3 and 1 entries", 3, {2, 0, 3, 1}, 6,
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
        const int32_t r = compactPairs(c.counts.data(), 0, static_cast<int32_t>(c.counts.size()),
                                       c.m, first.data(), second.data(), baseline::moveEntries, 0);
        EXPECT_EQ(r, c.result) << c.what;
        EXPECT_EQ(first, wantFirst) << c.what;
        EXPECT_EQ(second, wantSecond) << c.what;
    }
}

// ---- density --------------------------------------------------------------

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

// Boxes in a window of up to nine sorted positions of the run over the
// spread of their minimum X plus 0.1, each operation in single precision.
TEST(DensityEstimation, CountOverSpreadInSinglePrecision) {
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
