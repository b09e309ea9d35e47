// Every argument failure of push returns 0 before touching anything: no
// array entry, no guard zone, no context field, no thread.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "guarded.h"
#include "quorvex.h"

namespace quorvex::testkit {
namespace {

// Drives push with a table of bad arguments, through the exported function and through each
// directly called path. For every case runCases records the context's state, makes the call, then
// compares the result, the guarded arrays and the context with what it recorded. One test hands it
// a new context, the other a context that a successful push has already filled and given workers.
// All cases of a test share that context, so each test ends by checking absolute values as well.
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();

// Each value is its own bit, so a case can null several pointers at once: kCtx | kBoxes is 9.
enum Null : unsigned { kNone = 0, kCtx = 1, kSecond = 2, kFirst = 4, kBoxes = 8, kCfg = 16 };

struct ArgCase {
    const char* what;
    unsigned nulls;
    int32_t count;
    int32_t maxPairsPerBox;
    int32_t threadCount;
};

// Eight real boxes, all overlapping: a push that went ahead would write pairs.
constexpr int32_t kRealBoxes = 8;

// The huge counts sit around INT32_MAX = 2,147,483,647. 357,913,942 boxes need 2,147,483,652
// doubles, just above it; one box fewer needs 2,147,483,646, which fits, so that case exceeds the
// limit through 7 pairs per box instead. Likewise 1,000,000 * 2148 = 2,148,000,000.
const ArgCase kCases[] = {
    {"null ctx", kCtx, 8, 4, 2},
    {"null pairSecond", kSecond, 8, 4, 2},
    {"null pairFirst", kFirst, 8, 4, 2},
    {"null boxes", kBoxes, 8, 4, 2},
    {"null cfg", kCfg, 8, 4, 2},
    {"every pointer null", kCtx | kSecond | kFirst | kBoxes | kCfg, 8, 4, 2},
    {"count 1", kNone, 1, 4, 2},
    {"count 0", kNone, 0, 4, 2},
    {"count -1", kNone, -1, 4, 2},
    {"count INT32_MIN", kNone, kIntMin, 4, 2},
    {"threadCount -1", kNone, 8, 4, -1},
    {"threadCount INT32_MIN", kNone, 8, 4, kIntMin},
    // Huge counts with the tiny arrays: the library must refuse before reading.
    {"count 357,913,942", kNone, 357913942, 1, 2},
    {"count INT32_MAX", kNone, kIntMax, 1, 2},
    {"count 357,913,941 times 7 pairs", kNone, 357913941, 7, 2},
    {"count 1,000,000 times 2148 pairs", kNone, 1000000, 2148, 2},
    {"count 2 times INT32_MAX pairs", kNone, 2, kIntMax, 2},
};

// The exported push (which dispatches) and each path called directly.
struct Entry {
    const char* name;
    PushFunction push;
    const PathInfo* path;  // null for the exported entry point
};

// Index 0 is the exported push and the paths follow in allPaths() order; the test parameter is an
// index into this list. Each entry keeps a pointer to its PathInfo.
std::vector<Entry> entries() {
    std::vector<Entry> e{{"push", ::push, nullptr}};
    for (const PathInfo& p : allPaths()) e.push_back({p.name, pushFunctionOf(p), &p});
    return e;
}

class ArgumentFailures : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override {
        entry_ = entries()[GetParam()];
        // Skipping in SetUp keeps the test body from running, so an unsupported path is never
        // called.
        if (entry_.path != nullptr && !pathAvailable(*entry_.path))
            GTEST_SKIP() << "the processor lacks the " << entry_.name << " path";
    }

    // Runs every case on `ctx` (fresh or already used) and checks that
    // nothing changed.
    void runCases(Ctx* ctx) {
        for (const ArgCase& c : kCases) {
            std::vector<double> boxes;
            for (int32_t i = 0; i < kRealBoxes; ++i) addBox(boxes, i * 0.1, 0, 0, 5, 5, 5);
            // Eight boxes with a cap of 4 need at most 32 entries.
            GuardedArray<int32_t> first(64), second(64);
            GuardedArray<float> density(16);
            std::unique_ptr<Cfg, void (*)(Cfg*)> cfg(
                createCfg(c.maxPairsPerBox, 4, 0, c.threadCount), destroyCfg);

            // Read through the real ctx even in the null ctx case, where only the argument passed
            // to push is null.
            const int32_t capacity = ctx->capacity;
            const size_t threads = ctx->pool.threads.size();
            const uint64_t generation = ctx->pool.generation.load();
            // Comparing the address reveals a reallocation even if the capacity field stayed the
            // same.
            const void* keys = ctx->sortKeys.data();

            // Density is never nulled here because it is optional: the successful push below
            // passes nullptr for it.
            const int32_t r = entry_.push(
                c.nulls & kBoxes ? nullptr : boxes.data(), c.nulls & kFirst ? nullptr : first.data(),
                c.nulls & kSecond ? nullptr : second.data(), c.count, density.data(),
                c.nulls & kCtx ? nullptr : ctx, c.nulls & kCfg ? nullptr : cfg.get());

            EXPECT_EQ(r, 0) << c.what;
            EXPECT_TRUE(first.untouched() && second.untouched() && density.untouched())
                << c.what << ": an array was written";
            EXPECT_TRUE(first.guardsIntact() && second.guardsIntact() && density.guardsIntact())
                << c.what;
            EXPECT_EQ(ctx->capacity, capacity) << c.what;
            EXPECT_EQ(ctx->sortKeys.data(), keys) << c.what << ": storage changed";
            EXPECT_EQ(ctx->pool.threads.size(), threads) << c.what << ": the pool was resized";
            EXPECT_EQ(ctx->pool.generation.load(), generation) << c.what << ": a loop ran";
            EXPECT_FALSE(ctx->pool.awake.load()) << c.what;
        }
    }

    Entry entry_{};
};

TEST_P(ArgumentFailures, FreshContextStaysEmpty) {
    std::unique_ptr<Ctx, void (*)(Ctx*)> ctx(createCtx(), destroyCtx);
    runCases(ctx.get());
    EXPECT_EQ(ctx->capacity, -1);
    EXPECT_EQ(ctx->sortKeys.data(), nullptr);
    EXPECT_TRUE(ctx->pool.threads.empty());
}

TEST_P(ArgumentFailures, UsedContextIsLeftAsItWas) {
    std::unique_ptr<Ctx, void (*)(Ctx*)> ctx(createCtx(), destroyCtx);
    std::vector<double> boxes;
    // Box i spans i to i + 1.5 in X, so it overlaps box i + 1 but not i + 2: 20 boxes give 19
    // pairs.
    for (int32_t i = 0; i < 20; ++i) addBox(boxes, i, 0, 0, i + 1.5, 1, 1);
    std::unique_ptr<Cfg, void (*)(Cfg*)> cfg(createCfg(2, 4, 0, 3), destroyCfg);
    std::vector<int32_t> first(40), second(40);
    ASSERT_EQ(entry_.push(boxes.data(), first.data(), second.data(), 20, nullptr, ctx.get(),
                          cfg.get()),
              19);
    // The calling thread counts towards threadCount, so 3 means two workers.
    ASSERT_EQ(ctx->pool.threads.size(), 2u);
    runCases(ctx.get());
    EXPECT_EQ(ctx->capacity, 20);
}

// The range must match the length of entries(): the exported push plus three paths.
INSTANTIATE_TEST_SUITE_P(Entries, ArgumentFailures, ::testing::Range<size_t>(0, 4),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(entries()[info.param].name);
                         });

}  // namespace
}  // namespace quorvex::testkit
