// Checks of the test kit itself, so that the differential tests cannot pass
// vacuously: the model's sort keeps the order of equal keys that the library
// has always given, the scenes reach the rules they are meant to reach, and
// the guard zones notice writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "guarded.h"
#include "reference_model.h"
#include "scenes.h"

namespace quorvex::testkit {
namespace {

std::vector<RefRecord> recordsOf(const std::vector<uint64_t>& keys) {
    std::vector<RefRecord> r;
    for (size_t i = 0; i < keys.size(); ++i) r.push_back({static_cast<int32_t>(i), keys[i]});
    return r;
}

std::vector<std::vector<uint64_t>> killerInputs() {
    std::vector<std::vector<uint64_t>> inputs;
    for (size_t n : {40, 64, 100, 129, 200, 255, 256})
        for (uint64_t distinct : {1ull, 2ull, 5ull, 1ull << 40})
            inputs.push_back(heapsortKillerKeys(n, distinct, n + distinct));
    return inputs;
}

// The killer inputs do what they are for: the model's introsort falls back
// to its heap sort on every one of them.
TEST(ReferenceModel, KillerKeysReachTheHeapSort) {
    for (const std::vector<uint64_t>& keys : killerInputs()) {
        std::vector<RefRecord> r = recordsOf(keys);
        EXPECT_GE(referenceSort(r), 1) << keys.size() << " records";
    }
}

// The order of equal keys up to 256 records is the one libstdc++'s std::sort
// with a comparator on the key alone has given since the library's first
// version; the model writes that procedure out, heap sort included, so it
// no longer depends on any C++ library. Where libstdc++ is the one at hand
// the two must still agree, on inputs that reach the heap sort too.
TEST(ReferenceModel, IntrosortEqualsLibstdcxxSort) {
#if !defined(__GLIBCXX__)
    GTEST_SKIP() << "skipped: the order to match is libstdc++'s, and this build uses another C++ "
                    "library";
#else
    std::vector<std::vector<uint64_t>> inputs = killerInputs();
    SceneRandom rng(77);
    for (size_t n = 2; n <= 256; ++n)
        for (int shape = 0; shape < 5; ++shape) {
            std::vector<uint64_t> keys(n);
            for (size_t i = 0; i < n; ++i) {
                switch (shape) {
                    case 0: keys[i] = rng.below(4); break;                  // many ties
                    case 1: keys[i] = rng.below(1ull << 62); break;         // distinct
                    case 2: keys[i] = i / 3; break;                         // ascending
                    case 3: keys[i] = n - i / 2; break;                     // descending
                    case 4: keys[i] = std::min(i, n - i) % 7; break;        // organ pipe
                }
            }
            inputs.push_back(keys);
        }
    for (const std::vector<uint64_t>& keys : inputs) {
        std::vector<RefRecord> records = recordsOf(keys);
        std::vector<RefRecord> want = records;
        std::sort(want.begin(), want.end(),
                  [](const RefRecord& a, const RefRecord& b) { return a.key < b.key; });
        referenceSort(records);
        for (size_t i = 0; i < keys.size(); ++i)
            ASSERT_EQ(records[i].boxIndex, want[i].boxIndex)
                << keys.size() << " records, position " << i;
    }
#endif
}

TEST(ReferenceModel, GroupWidthDecidesPartnersOnlyOutOfRange) {
    const std::vector<SceneCase> all = standardScenes(false);
    const auto rule = std::find_if(all.begin(), all.end(),
                                   [](const SceneCase& s) { return s.name == "group_width_rule"; });
    ASSERT_NE(rule, all.end());
    ASSERT_FALSE(inValidRange(*rule));
    // Boxes are listed in sorted order; box 3 and box 15 are the scanning ones.
    auto partnersOf = [&](int width, int32_t box) {
        const RefResult r = referencePush(rule->boxes.data(), rule->count(), rule->maxPairsPerBox,
                                          rule->cellSize, false, width);
        std::vector<int32_t> p;
        for (int32_t i = 0; i < r.count; ++i)
            if (r.pairFirst[i] == box) p.push_back(r.pairSecond[i]);
        return p;
    };
    EXPECT_EQ(partnersOf(4, 3), (std::vector<int32_t>{5, 6, 7}));
    EXPECT_TRUE(partnersOf(8, 3).empty());
    EXPECT_TRUE(partnersOf(16, 3).empty());
    const std::vector<int32_t> live{17, 18, 19, 20, 21, 22, 23};
    EXPECT_EQ(partnersOf(4, 15), live);
    EXPECT_EQ(partnersOf(8, 15), live);
    EXPECT_TRUE(partnersOf(16, 15).empty());

    // Scenes in range give the same result at every width; some of the
    // others must not, or the wide paths' out-of-range rule goes untested.
    int widthSensitive = 0;
    for (const SceneCase& s : all) {
        const RefResult narrow = referencePush(s.boxes.data(), s.count(), s.maxPairsPerBox,
                                               s.cellSize, false, 4);
        for (int width : {8, 16}) {
            const RefResult wide = referencePush(s.boxes.data(), s.count(), s.maxPairsPerBox,
                                                 s.cellSize, false, width);
            const bool same =
                wide.pairFirst == narrow.pairFirst && wide.pairSecond == narrow.pairSecond;
            if (inValidRange(s))
                EXPECT_TRUE(same) << s.name << " at width " << width;
            else if (!same)
                ++widthSensitive;
        }
    }
    EXPECT_GE(widthSensitive, 4);
}

TEST(Scenes, NamesAreUniqueAndQuickModeKeepsEveryCase) {
    const std::vector<SceneCase> full = standardScenes(false), quick = standardScenes(true);
    std::set<std::string> names;
    for (const SceneCase& s : full) {
        EXPECT_TRUE(names.insert(s.name).second) << "duplicate scene " << s.name;
        EXPECT_EQ(s.boxes.size() % 6, 0u) << s.name;
        EXPECT_GE(s.count(), 2) << s.name;
    }
    ASSERT_EQ(quick.size(), full.size());
    for (size_t i = 0; i < full.size(); ++i) {
        EXPECT_EQ(quick[i].name, full[i].name);
        EXPECT_LE(quick[i].count(), full[i].count()) << full[i].name;
        EXPECT_LE(quick[i].count(), 2000) << "quick mode keeps " << full[i].name << " large";
    }
}

TEST(Scenes, AreTheSameOnEveryRun) {
    const std::vector<SceneCase> a = standardScenes(true), b = standardScenes(true);
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(std::memcmp(a[i].boxes.data(), b[i].boxes.data(), a[i].boxes.size() * 8), 0)
            << a[i].name;
    // 2469588189546311528 is the first output of std::mt19937_64 seeded with 1.
    SceneRandom rng(1);
    EXPECT_EQ(rng.below(1000000), 311528u);
    for (int i = 0; i < 1000; ++i) {
        const double g = rng.onGrid(-3, 5);
        EXPECT_TRUE(g >= -3 && g < 5 && g * 64 == std::floor(g * 64)) << g;
    }
}

TEST(Scenes, ValidRangeIsStrictAndNeedsACellOfOneOrMore) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double coordinate;
        int32_t cellSize;
        bool inRange;
    } const cases[] = {{0, 1, true},          {33554431.99, 1, true}, {-33554431.99, 1, true},
                       {33554432.0, 1, false}, {-33554432.0, 1, false}, {nan, 1, false},
                       {1e300, 1, false},      {0, 0, false},           {0, -5, false}};
    for (const Case& c : cases) {
        SceneCase s{"range", 0, {}, 1, c.cellSize};
        addBox(s.boxes, 0, 0, 0, 1, 1, 1);
        addBox(s.boxes, 0, c.coordinate, 0, 1, 1, 1);
        EXPECT_EQ(inValidRange(s), c.inRange) << c.coordinate << ", cell " << c.cellSize;
    }
}

TEST(GuardedArray, NoticesWritesInsideAndOutside) {
    GuardedArray<int32_t> a(10);
    EXPECT_TRUE(a.guardsIntact());
    EXPECT_TRUE(a.untouched());
    a[9] = 0;
    EXPECT_FALSE(a.untouched());
    EXPECT_TRUE(a.guardsIntact());
    a.data()[10] = 1;  // the first entry past the end, inside the guard zone
    EXPECT_FALSE(a.guardsIntact());
    GuardedArray<float> b(3);
    b.data()[-1] = 0.0f;
    EXPECT_FALSE(b.guardsIntact());
    GuardedArray<float> empty(0);
    EXPECT_TRUE(empty.guardsIntact() && empty.untouched());
}

}  // namespace
}  // namespace quorvex::testkit
