// The per-path kernels called directly: preparation over arbitrary chunks
// and the key range it returns, its fixed-point and key values in every
// place of a group, the pair search
// over arbitrary block ranges, the compaction moves and the lane tables.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "context/aligned_vector.h"
#include "guarded.h"
#include "paths/kernels.h"
#include "paths/lane_table.h"
#include "pipeline/stages.h"
#include "reference_model.h"
#include "scenes.h"

namespace quorvex::testkit {
namespace {

class Kernels : public testing::TestWithParam<PathInfo> {};

constexpr uint64_t kXKeyOfZero = 0xBEBC2000;  // (0 + 5e7) * 64
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

uint64_t keyOf(int64_t zCell, uint64_t xKey) { return (static_cast<uint64_t>(zCell) << 36) | xKey; }

using Box = std::array<double, 6>;

// A box at place `at` of a 24-box scene, prepared as chunk [begin, end):
// calls check(key, fixed box) for it. Chunks of 8 and more boxes run the
// wide paths' group code (groups of 4 on AVX2, of 8 on AVX-512), shorter
// ones and the leftovers their per-box code.
template <class Check>
void atEveryPlace(const PathInfo& path, const Box& box, int32_t cellSize, Check check) {
    constexpr int32_t kBoxes = 24;
    const std::pair<int32_t, int32_t> chunks[] = {{0, 24}, {1, 24}, {3, 10}, {5, 21}, {8, 16}};
    for (const auto& [begin, end] : chunks)
        for (int32_t at = begin; at < end; ++at) {
            SceneCase s = generatedScene(SceneKind::Cluster, kBoxes, 9, 1, cellSize);
            std::copy(box.begin(), box.end(), s.boxes.begin() + 6 * at);
            std::vector<uint64_t> keys(kBoxes);
            std::vector<FixedBox> fixed(kBoxes);
            const PrepareArgs args{s.boxes.data(), 1.0 / static_cast<double>(cellSize),
                                   keys.data(), fixed.data()};
            path.kernels.prepare(args, begin, end);
            check(keys[at], fixed[at],
                  std::string(path.name) + " chunk [" + std::to_string(begin) + "," +
                      std::to_string(end) + ") at " + std::to_string(at));
        }
}

struct PrepareCase {
    const char* name;
    Box box;
    int32_t cellSize;
    uint64_t key;
    FixedBox fixed;
};

const PrepareCase kPrepareCases[] = {
    {"origin", {0, 0, 0, 1, 1, 1}, 1, 0x2FAF0800BEBC2000ull, {0, 0, 0, 64, 64, 64}},
    {"world offset", {-5e7, 0, -5e7, 0, 1, 0}, 1, 0, {INT_MIN, 0, INT_MIN, 0, 64, 0}},
    {"world offset, cell 7", {-5e7, 0, -5e7, 0, 1, 0}, 7, 0, {INT_MIN, 0, INT_MIN, 0, 64, 0}},
    {"below a cell boundary", {0, 0, 99.9, 1, 1, 100}, 100, keyOf(500000, kXKeyOfZero), {0, 0, 6393, 64, 64, 6400}},
    {"on a cell boundary", {0, 0, 100, 1, 1, 101}, 100, keyOf(500001, kXKeyOfZero), {0, 0, 6400, 64, 64, 6464}},
    {"reciprocal, not division", {0, 0, -8, 1, 1, 1}, 49, keyOf(1020407, kXKeyOfZero), {0, 0, -512, 64, 64, 64}},
    {"truncation toward zero", {1.99 / 64, -1.99 / 64, 0, 1, 1, 1}, 1, keyOf(50000000, 0xBEBC2001), {1, -1, 0, 64, 64, 64}},
    {"cell size 0", {0, 0, 12345, 1, 1, 12346}, 0, kXKeyOfZero, {0, 0, 790080, 64, 64, 790144}},
    {"cell size 0 at the world offset: a NaN product", {0, 0, -5e7, 1, 1, 1}, 0, kXKeyOfZero, {0, 0, INT_MIN, 64, 64, 64}},
    {"negative cell size", {0, 0, 0, 1, 1, 1}, -1, keyOf(-50000000, kXKeyOfZero), {0, 0, 0, 64, 64, 64}},
    {"cell size -2", {0, 0, 10, 1, 1, 11}, -2, keyOf(-25000005, kXKeyOfZero), {0, 0, 640, 64, 64, 704}},
    {"maxX out of range", {0, 0, 0, 4e7, 1, 1}, 1, 0x2FAF0800BEBC2000ull, {0, 0, 0, INT_MIN, 64, 64}},
    {"X field overflow contributes 0", {1e300, 0, 0, 1e300, 1, 1}, 1, keyOf(50000000, 0), {INT_MIN, 0, 0, INT_MIN, 64, 64}},
    {"NaN minX", {kNaN, 0, 0, 1, 1, 1}, 1, keyOf(50000000, 0), {INT_MIN, 0, 0, 64, 64, 64}},
    {"infinite minZ", {0, 0, -kInf, 1, 1, 1}, 1, kXKeyOfZero, {0, 0, INT_MIN, 64, 64, 64}},
};

// Each case's sort key and fixed-point box, with the box at every place
// of a chunk: in a group, in the leftovers, and in chunks too short for
// groups. The model gives the same values.
TEST_P(Kernels, PrepareGivesTheKeysAndFixedPointValuesAtEveryPlace) {
    const PathInfo& path = GetParam();
    QUORVEX_SKIP_UNLESS_AVAILABLE(path);
    for (const PrepareCase& c : kPrepareCases) {
        atEveryPlace(path, c.box, c.cellSize,
                     [&](uint64_t key, const FixedBox& fixed, const std::string& where) {
                         EXPECT_EQ(key, c.key) << c.name << ", " << where << std::hex
                                               << ": key " << key;
                         EXPECT_EQ(std::memcmp(&fixed, &c.fixed, sizeof(FixedBox)), 0)
                             << c.name << ", " << where;
                     });
        EXPECT_EQ(referenceKey(c.box[0], c.box[2], c.cellSize), c.key) << "model: " << c.name;
        const int32_t* want = &c.fixed.minX;
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(referenceFixed(c.box[k]), want[k]) << "model: " << c.name << ", coordinate " << k;
        if (testing::Test::HasFailure()) return;
    }
}

// A coordinate in all six places of a box: fixed point truncates the scaled
// value toward zero, and everything outside +-2^31 / 64, NaN included,
// becomes the most negative value.
TEST_P(Kernels, FixedPointTruncatesTowardZeroAtEveryPlace) {
    const PathInfo& path = GetParam();
    QUORVEX_SKIP_UNLESS_AVAILABLE(path);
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
                       {kNaN, INT32_MIN},
                       {kInf, INT32_MIN},
                       {-kInf, INT32_MIN}};
    for (const Case& c : cases) {
        const double v = c.coordinate;
        atEveryPlace(path, {v, v, v, v, v, v}, 4,
                     [&](uint64_t, const FixedBox& f, const std::string& where) {
                         for (int32_t got : {f.minX, f.minY, f.minZ, f.maxX, f.maxY, f.maxZ})
                             EXPECT_EQ(got, c.fixed) << "coordinate " << v << ", " << where;
                     });
        EXPECT_EQ(referenceFixed(v), c.fixed) << "model, coordinate " << v;
        if (testing::Test::HasFailure()) return;
    }
}

// Every chunk [begin, end) of a scene full of awkward values gives the
// baseline's keys and fixed-point boxes inside the chunk, with either
// kind of store, and leaves every byte outside it alone. The buffers start
// on a line, so that the chunks whose groups start on one stream.
TEST_P(Kernels, PrepareMatchesBaselineOnEveryChunk) {
    const PathInfo& path = GetParam();
    QUORVEX_SKIP_UNLESS_AVAILABLE(path);
    constexpr int32_t kBoxes = 56;
    SceneCase s = generatedScene(SceneKind::Cluster, kBoxes, 31, 1, 1);
    const double wild[] = {kNaN, kInf,  -kInf, 4e7,  -6e7, 33554432.0,
                           -33554432.0,  1e300,    -0.0,      -5e7, 2147483647.0 / 64};
    SceneRandom rng(5);
    for (double& x : s.boxes)
        if (rng.below(4) == 0) x = wild[rng.below(std::size(wild))];
    AlignedVector<uint64_t> r0, r1;
    AlignedVector<FixedBox> f0, f1;
    r0.resize(kBoxes);
    r1.resize(kBoxes);
    f0.resize(kBoxes);
    f1.resize(kBoxes);
    for (const Stores stores : {Stores::Cached, Stores::Streamed}) {
        for (const double invCellSize : {1.0, 1.0 / 3.0, kInf, -0.5}) {
            for (int32_t begin = 0; begin < 10; ++begin) {
                for (int32_t end = begin; end <= kBoxes; ++end) {
                    std::memset(r0.data(), 0xAB, kBoxes * sizeof(uint64_t));
                    std::memset(r1.data(), 0xAB, kBoxes * sizeof(uint64_t));
                    std::memset(f0.data(), 0xCD, kBoxes * sizeof(FixedBox));
                    std::memset(f1.data(), 0xCD, kBoxes * sizeof(FixedBox));
                    const SortKeyRange range0 = baseline::prepareBoxes(
                        {s.boxes.data(), invCellSize, r0.data(), f0.data()}, begin, end);
                    const SortKeyRange range1 = path.kernels.prepare(
                        {s.boxes.data(), invCellSize, r1.data(), f1.data(), stores}, begin, end);
                    const std::string what =
                        std::string(path.name) + (stores == Stores::Streamed ? " streamed" : "") +
                        " [" + std::to_string(begin) + "," + std::to_string(end) +
                        ") invCellSize=" + std::to_string(invCellSize);
                    for (int32_t i = 0; i < kBoxes; ++i)
                        ASSERT_EQ(r1[i], r0[i]) << what << " key " << i;
                    ASSERT_EQ(std::memcmp(f0.data(), f1.data(), kBoxes * sizeof(FixedBox)), 0)
                        << what;
                    // The range each returns is that of the keys it wrote.
                    const SortKeyRange written = keyRangeOf(r1.data(), begin, end);
                    for (const SortKeyRange& range : {range0, range1}) {
                        EXPECT_EQ(range.highMin, written.highMin) << what;
                        EXPECT_EQ(range.highMax, written.highMax) << what;
                        EXPECT_EQ(range.lowMin, written.lowMin) << what;
                        EXPECT_EQ(range.lowMax, written.lowMax) << what;
                        EXPECT_EQ(range.indices, written.indices) << what;
                    }
                }
            }
        }
    }
}

// A path that tests bounds in 16-bit pairs may prepare the boxes so, with
// either kind of store: each box's three pairs are those of its fixed-point
// box, the fixed-point boxes and every byte outside the chunk stay
// untouched, and the range says whether every coordinate of the chunk fits
// 16 bits. Cases: one coordinate at each of the six places of one box of
// each chunk (in a group and in the leftovers), on and just past both ends
// of 16 bits, the others well inside.
TEST_P(Kernels, PairedPreparationSaysWhetherEveryCoordinateFits) {
    const PathInfo& path = GetParam();
    QUORVEX_SKIP_UNLESS_AVAILABLE(path);
    if (!path.kernels.packsBounds) GTEST_SKIP() << "the path tests bounds in full only";
    constexpr double kStep = 1.0 / 64.0;
    struct Case {
        double coordinate;
        bool fits;
    } const cases[] = {{-512.0, true},          {512.0 - kStep, true}, {512.0, false},
                       {-512.0 - kStep, false}, {-512.01, true},       {511.999, true},
                       {kNaN, false},           {4e7, false},          {-0.0, true}};
    constexpr int32_t kBoxes = 24;
    const std::pair<int32_t, int32_t> chunks[] = {{0, 24}, {3, 10}, {5, 6}, {8, 16}};
    for (const Stores stores : {Stores::Cached, Stores::Streamed})
    for (const Case& c : cases)
        for (const auto& [begin, end] : chunks)
            for (int32_t at = begin; at < end; ++at)
                for (int place = 0; place < 6; ++place) {
                    std::vector<double> boxes;
                    for (int32_t i = 0; i < kBoxes; ++i)
                        for (const double v : {-3.0, 0.5, 2.0, 4.0, 5.5, 9.0})
                            boxes.push_back(v + 10.0 * i);
                    boxes[6 * static_cast<size_t>(at) + place] = c.coordinate;
                    // On lines, so that the chunks whose groups start on one stream.
                    std::vector<uint64_t> r0(kBoxes);
                    AlignedVector<uint64_t> r1;
                    r1.resize(kBoxes);
                    std::vector<FixedBox> f0(kBoxes), f1(kBoxes);
                    AlignedVector<PairedBox> paired;
                    paired.resize(kBoxes + 1);
                    std::memset(f1.data(), 0xCD, kBoxes * sizeof(FixedBox));
                    std::memset(paired.data(), 0xEF, (kBoxes + 1) * sizeof(PairedBox));
                    const std::vector<PairedBox> untouched(paired.data(),
                                                           paired.data() + kBoxes + 1);
                    baseline::prepareBoxes({boxes.data(), 0.25, r0.data(), f0.data()}, begin, end);
                    const SortKeyRange range = path.kernels.prepare(
                        {boxes.data(), 0.25, r1.data(), f1.data(), stores, paired.data()},
                        begin, end);
                    const std::string what = std::string(path.name) +
                                             (stores == Stores::Streamed ? " streamed" : "") +
                                             " coordinate " +
                                             std::to_string(c.coordinate) + " at box " +
                                             std::to_string(at) + " place " +
                                             std::to_string(place) + " of [" +
                                             std::to_string(begin) + "," +
                                             std::to_string(end) + ")";
                    ASSERT_EQ((range.spread16 >> 16) == 0, c.fits) << what;
                    for (int32_t i = 0; i < kBoxes; ++i) {
                        const FixedBox& f = f0[i];
                        const PairedBox want = i >= begin && i < end
                                                   ? PairedBox{packedBounds(f.minX, f.maxX),
                                                               packedBounds(f.minY, f.maxY),
                                                               packedBounds(f.minZ, f.maxZ)}
                                                   : untouched[i];
                        ASSERT_EQ(std::memcmp(&paired[i], &want, sizeof(PairedBox)), 0)
                            << what << ", box " << i;
                        if (i >= begin && i < end) {
                            ASSERT_EQ(r1[i], r0[i]) << what << ", box " << i;
                        }
                    }
                    ASSERT_EQ(
                        std::memcmp(&paired[kBoxes], &untouched[kBoxes], sizeof(PairedBox)), 0)
                        << what;
                    std::vector<FixedBox> f2(kBoxes);
                    std::memset(f2.data(), 0xCD, kBoxes * sizeof(FixedBox));
                    ASSERT_EQ(std::memcmp(f1.data(), f2.data(), kBoxes * sizeof(FixedBox)), 0)
                        << what;
                    const SortKeyRange written = keyRangeOf(r1.data(), begin, end);
                    EXPECT_EQ(range.highMin, written.highMin) << what;
                    EXPECT_EQ(range.highMax, written.highMax) << what;
                    EXPECT_EQ(range.lowMin, written.lowMin) << what;
                    EXPECT_EQ(range.lowMax, written.lowMax) << what;
                    EXPECT_EQ(range.indices, written.indices) << what;
                }
}

// Sorted boxes and fixed-point boxes for the copy: grid runs of 1 to 90
// positions, so that groups of every path start and end inside and across
// them; minimum X mostly rising, by 0 to 2 units, with falls of one unit
// (still sorted) and rare falls of two (not sorted) anywhere in a group;
// and a few coordinates at the ends of int32 and on both sides of +-2^30
// and of the ends of 16 bits; with `fits16`, only on the ends of 16 bits,
// and the boxes in 16-bit pairs too.
struct CopyScene {
    std::vector<SortedBox> sorted;
    std::vector<FixedBox> boxes;
    std::vector<PairedBox> paired;  // one more than the boxes
};

CopyScene copyScene(int32_t n, uint64_t seed, bool fits16 = false) {
    SceneRandom rng(seed);
    const int32_t wild[] = {-(1 << 15), (1 << 15) - 1, 0, -1, INT32_MIN, INT32_MAX, -(1 << 30),
                            (1 << 30) - 1, 1 << 30, -(1 << 30) - 1, 1 << 15, -(1 << 15) - 1};
    const uint64_t wildKinds = fits16 ? 4 : std::size(wild);
    // Position p's box is box perm[p], in no order in memory.
    std::vector<int32_t> perm(static_cast<size_t>(n));
    for (int32_t p = 0; p < n; ++p) perm[static_cast<size_t>(p)] = p;
    for (int32_t p = n - 1; p > 0; --p)
        std::swap(perm[static_cast<size_t>(p)], perm[rng.below(static_cast<uint64_t>(p) + 1)]);
    CopyScene s;
    s.boxes.resize(static_cast<size_t>(n));
    uint32_t cell = 3;
    int32_t left = 0;  // positions left in the run
    int32_t x = 0;
    for (int32_t p = 0; p < n; ++p) {
        if (left == 0) {
            cell += 1 + rng.below(3);
            left = 1 + static_cast<int32_t>(rng.below(90));
            x = static_cast<int32_t>(rng.below(2000)) - 1000;
        }
        --left;
        const uint64_t step = rng.below(100);
        x += step == 0 ? -2 : step < 5 ? -1 : static_cast<int32_t>(step % 3);
        const int32_t b = perm[static_cast<size_t>(p)];
        FixedBox& f = s.boxes[static_cast<size_t>(b)];
        f = {x, static_cast<int32_t>(rng.below(100)), static_cast<int32_t>(rng.below(100)),
             x + static_cast<int32_t>(rng.below(300)), 100, 100};
        if (rng.below(200) == 0) (&f.minX)[rng.below(6)] = wild[rng.below(wildKinds)];
        s.sorted.push_back({b, cell});
    }
    if (fits16) {
        for (const FixedBox& f : s.boxes)
            s.paired.push_back({packedBounds(f.minX, f.maxX), packedBounds(f.minY, f.maxY),
                                packedBounds(f.minZ, f.maxZ)});
        s.paired.push_back({-1, -1, -1});
    }
    return s;
}

// What a copy kernel wrote for one piece.
struct CopiedPiece {
    std::vector<int32_t> arrays;  // the ten per-position arrays, one after the other
    std::vector<int32_t> runStart;
    std::vector<RunShape> runShapes;
    RunPart ends[2];
};

// How a copy writes the bounds: in full, in full with the 16-bit fit
// measured, or in 16-bit pairs.
enum class Form { Full, Measured, Packed };

// The arrays start on a line each, so that the pieces whose groups start on
// one stream when asked to.
// With `paired`, the kernel reads the scene's boxes in 16-bit pairs.
CopiedPiece copyOnePiece(CopyKernel copy, const CopyScene& s, int32_t begin, int32_t end,
                         Stores stores = Stores::Cached, Form form = Form::Full,
                         bool paired = false) {
    const auto n = static_cast<int32_t>(s.sorted.size());
    int32_t runsBefore = 0;
    for (int32_t p = 1; p < begin; ++p)
        runsBefore += s.sorted[p].cell != s.sorted[p - 1].cell ? 1 : 0;
    int32_t runs = runsBefore;
    for (int32_t p = std::max(begin, 1); p < n; ++p)
        runs += s.sorted[p].cell != s.sorted[p - 1].cell ? 1 : 0;
    CopiedPiece out;
    const int32_t stride = (n + 15) / 16 * 16;
    AlignedVector<int32_t> arrays;
    arrays.resize(10 * static_cast<size_t>(stride));
    std::fill_n(arrays.data(), arrays.size(), 0x5A5A5A5A);
    out.runStart.assign(static_cast<size_t>(runs) + 2, -7);
    out.runShapes.assign(static_cast<size_t>(runs) + 1, RunShape{-7, true, true});
    int32_t* a = arrays.data();
    const CopyArgs args{s.sorted.data(),  s.boxes.data(), a,
                        a + stride,       a + 2 * stride, a + 3 * stride,
                        a + 4 * stride,   a + 5 * stride, a + 6 * stride,
                        out.runStart.data(), out.runShapes.data(),
                        stores,
                        form == Form::Packed ? a + 7 * stride : nullptr,
                        form == Form::Packed ? a + 8 * stride : nullptr,
                        form == Form::Packed ? a + 9 * stride : nullptr,
                        form != Form::Full,
                        paired ? s.paired.data() : nullptr};
    copy(args, begin, end, runsBefore, out.ends);
    for (int32_t k = 0; k < 10; ++k)
        out.arrays.insert(out.arrays.end(), a + k * stride, a + k * stride + n);
    return out;
}

void expectSameParts(const RunPart& want, const RunPart& got, const std::string& what) {
    EXPECT_EQ(got.run, want.run) << what;
    if (want.run < 0) return;
    EXPECT_EQ(got.lowest, want.lowest) << what;
    EXPECT_EQ(got.highest, want.highest) << what;
    EXPECT_EQ(got.reach, want.reach) << what;
    EXPECT_EQ(got.sorted, want.sorted) << what;
    EXPECT_EQ(got.spread, want.spread) << what;
    EXPECT_EQ(got.spread16, want.spread16) << what;
}

// Any piece of any path's copy writes what the baseline's writes, with
// either kind of store and the bounds in each form: the bounds and indices
// of its positions, the starts of the runs that begin inside it, the
// shapes of the runs that lie wholly inside it, and the parts of its first
// and last run. On a path that tests bounds in pairs, also read from boxes
// in 16-bit pairs, in scenes that fit them (seeds 6 and 7).
TEST_P(Kernels, CopyMatchesBaselineOnEveryPiece) {
    const PathInfo& path = GetParam();
    QUORVEX_SKIP_UNLESS_AVAILABLE(path);
    constexpr int32_t kPositions = 1500;
    for (const uint64_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u}) {
        const bool paired = seed > 5;
        if (paired && !path.kernels.packsBounds) continue;
        const CopyScene s = copyScene(kPositions, seed, paired);
        for (const int32_t begin : {0, 1, 8, 15, 16, 17, 100, 333}) {
            for (int32_t end = begin + 1; end <= kPositions; end += end < begin + 40 ? 1 : 37) {
              for (const Stores stores : {Stores::Cached, Stores::Streamed})
              for (const Form form : {Form::Full, Form::Measured, Form::Packed}) {
                if (form != Form::Full && !path.kernels.packsBounds) continue;
                const CopiedPiece want =
                    copyOnePiece(baseline::copyBounds, s, begin, end, Stores::Cached, form);
                const CopiedPiece got =
                    copyOnePiece(path.kernels.copy, s, begin, end, stores, form, paired);
                const std::string what =
                    std::string(path.name) + (stores == Stores::Streamed ? " streamed" : "") +
                    (paired ? " from pairs" : "") +
                    " form " + std::to_string(static_cast<int>(form)) + " seed " +
                    std::to_string(seed) + " [" + std::to_string(begin) + "," +
                    std::to_string(end) + ")";
                ASSERT_EQ(got.arrays, want.arrays) << what;
                ASSERT_EQ(got.runStart, want.runStart) << what;
                for (size_t r = 0; r < want.runShapes.size(); ++r) {
                    EXPECT_EQ(got.runShapes[r].reach, want.runShapes[r].reach) << what << " run " << r;
                    EXPECT_EQ(got.runShapes[r].sorted, want.runShapes[r].sorted) << what << " run " << r;
                    EXPECT_EQ(got.runShapes[r].narrow, want.runShapes[r].narrow) << what << " run " << r;
                    EXPECT_EQ(got.runShapes[r].small, want.runShapes[r].small) << what << " run " << r;
                }
                expectSameParts(want.ends[0], got.ends[0], what + " first part");
                expectSameParts(want.ends[1], got.ends[1], what + " last part");
                if (::testing::Test::HasFailure()) return;
              }
            }
        }
    }
}

// The run starts of any range: the positions whose Z cell differs from the
// one before, position 0 never counted.
TEST_P(Kernels, CountRunsFindsEveryStart) {
    const PathInfo& path = GetParam();
    QUORVEX_SKIP_UNLESS_AVAILABLE(path);
    constexpr int32_t kPositions = 400;
    for (const uint64_t seed : {1u, 2u}) {
        CopyScene s = copyScene(kPositions, seed);
        if (seed == 2)  // a run on every position
            for (int32_t p = 0; p < kPositions; ++p) s.sorted[p].cell = static_cast<uint32_t>(p);
        for (int32_t begin = 0; begin < 40; ++begin)
            for (int32_t end = begin; end <= kPositions; ++end) {
                int32_t want = 0;
                for (int32_t p = std::max(begin, 1); p < end; ++p)
                    want += s.sorted[p].cell != s.sorted[p - 1].cell ? 1 : 0;
                ASSERT_EQ(path.kernels.countRuns(s.sorted.data(), begin, end), want)
                    << path.name << " seed " << seed << " [" << begin << "," << end << ")";
            }
    }
}

// The pair search over any block range of a prepared context writes the
// counts of exactly those positions, adds their sum to the total once and
// returns it, and writes the pairs the whole push found for them: packed
// from the range's first slot under the packed cap, at the front of each
// position's slot block above it. It writes nothing outside the slots of its
// positions; what it leaves in them past the pairs is never read.
TEST_P(Kernels, SapWritesOnlyItsBlocks) {
    const PathInfo& path = GetParam();
    QUORVEX_SKIP_UNLESS_AVAILABLE(path);
    constexpr int32_t kCount = 300;  // five blocks, the last one short
    // Dense with a cap of 2: the range's slots are all but full at its end.
    const std::pair<SceneKind, int32_t> cases[] = {
        {SceneKind::Cluster, 6}, {SceneKind::Cluster, kPackedPairsLimit + 1}, {SceneKind::Dense, 2}};
    for (const auto& [kind, m] : cases) {
        const SceneCase scene = generatedScene(kind, kCount, 71, m, 2);
        CtxPtr ctx = newCtx();
        const PushOutcome whole = runOnPath(allPaths()[0], scene, 1, false, ctx.get());
        ASSERT_GT(whole.count, kCount / 2) << "the scene should give many boxes pairs";
        std::vector<int32_t> before(kCount + 1, 0);  // pairs of the positions before p
        for (int32_t p = 0; p < kCount; ++p) before[p + 1] = before[p] + whole.pairCounts[p];
        const auto slots = static_cast<size_t>(kCount) * m;
        const int32_t blocks = (kCount + kSapBlock - 1) / kSapBlock;
        for (int32_t b = 0; b <= blocks; ++b) {
            for (int32_t e = b; e <= blocks; ++e) {
                std::vector<int32_t> first(slots, -1), second(slots, -1), counts(kCount, -1);
                int32_t total = 1000;
                const int32_t returned =
                    path.kernels.sap(sapArgsOf(*ctx, kCount, m, first.data(), second.data(),
                                               counts.data(), &total),
                                     b, e);
                const int32_t lo = std::min(b * kSapBlock, kCount);
                const int32_t hi = std::min(e * kSapBlock, kCount);
                std::vector<int32_t> wantFirst(slots, -1), wantSecond(slots, -1);
                for (int32_t p = lo; p < hi; ++p)
                    for (int32_t k = 0; k < whole.pairCounts[p]; ++k) {
                        const int64_t at = writesPacked(m)
                                               ? int64_t{lo} * m + before[p] - before[lo] + k
                                               : int64_t{p} * m + k;
                        wantFirst[at] = whole.pairFirst[before[p] + k];
                        wantSecond[at] = whole.pairSecond[before[p] + k];
                    }
                const std::string where = std::string(path.name) + " cap " + std::to_string(m) +
                                          " blocks [" + std::to_string(b) + "," +
                                          std::to_string(e) + ")";
                for (int32_t p = 0; p < kCount; ++p)
                    ASSERT_EQ(counts[p], p >= lo && p < hi ? whole.pairCounts[p] : -1)
                        << where << " position " << p;
                for (size_t at = 0; at < slots; ++at) {
                    const bool mayHoldAnything = wantFirst[at] == -1 &&
                                                 at >= static_cast<size_t>(lo) * m &&
                                                 at < static_cast<size_t>(hi) * m;
                    if (mayHoldAnything) first[at] = second[at] = -1;
                }
                EXPECT_EQ(first, wantFirst) << where;
                EXPECT_EQ(second, wantSecond) << where;
                EXPECT_EQ(total, 1000 + before[hi] - before[lo]) << where;
                EXPECT_EQ(returned, before[hi] - before[lo]) << where;
            }
        }
    }
}

// Moves down by every distance, overlapping or not, give what a memory move
// gives (the result of a forward copy, since the destination lies below the
// source), and touch nothing outside the destination.
TEST_P(Kernels, MoveMatchesMemmove) {
    const PathInfo& path = GetParam();
    QUORVEX_SKIP_UNLESS_AVAILABLE(path);
    constexpr int32_t kSize = 160;
    for (int32_t n = 0; n <= 72; ++n) {
        for (int32_t distance = 1; distance <= 40; ++distance) {
            constexpr int32_t dst = 3;
            const int32_t src = dst + distance;
            std::vector<int32_t> first(kSize), second(kSize);
            for (int32_t i = 0; i < kSize; ++i) {
                first[i] = 1000 + i;
                second[i] = -1000 - i;
            }
            std::vector<int32_t> wantFirst = first, wantSecond = second;
            std::memmove(wantFirst.data() + dst, wantFirst.data() + src, n * sizeof(int32_t));
            std::memmove(wantSecond.data() + dst, wantSecond.data() + src, n * sizeof(int32_t));
            path.kernels.move(first.data(), second.data(), dst, src, n);
            ASSERT_EQ(first, wantFirst) << path.name << " n=" << n << " distance=" << distance;
            ASSERT_EQ(second, wantSecond) << path.name << " n=" << n << " distance=" << distance;
        }
    }
}

template <int W>
void expectLaneTable(const LaneIndexTable<W>& table) {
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

// For every lane mask of the 4- and 8-lane paths: the set lanes in
// ascending order, then zeros. The 16-lane path packs its lanes with a
// compress instruction and has no table.
TEST(LaneTables, ListTheSetLanesThenZeros) {
    expectLaneTable(baseline::laneTable());
    if (!pathAvailable(allPaths()[1])) GTEST_SKIP() << "no AVX2";
    expectLaneTable(avx2::laneTable());
}

INSTANTIATE_TEST_SUITE_P(Paths, Kernels, testing::ValuesIn(allPaths()),
                         [](const testing::TestParamInfo<PathInfo>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quorvex::testkit
