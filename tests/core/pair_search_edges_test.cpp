// The edges of the pair search's structure: groups masked to runs shorter
// than a group, positions at the start and the end of a run, several
// positions scanned together, the cursor that starts the next run's scan,
// the cap reached by some positions of a batch and not others, the buffer
// that holds a position's partners, and coordinates whose differences do not
// fit 32 bits. Every case runs on every path the processor has, on one and
// on several threads, with positions tested in lanes where the search finds
// it pays, everywhere it may and nowhere, and is compared with the model bit
// for bit; where the count follows from the construction, with that too.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "guarded.h"
#include "quorvex.h"
#include "reference_model.h"
#include "scenes.h"

namespace quorvex::testkit {
namespace {

struct CtxDelete {
    void operator()(Ctx* ctx) const { destroyCtx(ctx); }
};
using CtxPtr = std::unique_ptr<Ctx, CtxDelete>;

// Runs scenes on every path the processor has and compares the pairs, the
// count and every position's pair count with the model at the path's width.
// One context per path and thread count serves every scene of a test, so its
// workers start once.
class Checker {
public:
    explicit Checker(std::vector<int32_t> threadCounts) : threadCounts_(std::move(threadCounts)) {}

    void expectModel(const SceneCase& s, const std::string& what) {
        for (const PathInfo& path : allPaths()) {
            if (!pathAvailable(path)) continue;
            for (size_t t = 0; t < threadCounts_.size(); ++t) expectOne(path, t, s, what);
        }
    }

private:
    void expectOne(const PathInfo& path, size_t t, const SceneCase& s, const std::string& what) {
        const size_t slot = static_cast<size_t>(path.level) * threadCounts_.size() + t;
        if (contexts_.size() <= slot) contexts_.resize(slot + 1);
        if (!contexts_[slot]) contexts_[slot].reset(createCtx());
        Ctx* ctx = contexts_[slot].get();
        const RefResult want = referencePush(s.boxes.data(), s.count(), s.maxPairsPerBox,
                                             s.cellSize, false, path.laneWidth);
        // Bounds in full, then in 16-bit pairs where the scene fits: the
        // first push after one in full measures the fit, the next packs.
        for (const auto& [bounds, boundsName, pushes] : kBoundsModes) {
            ctx->packedBounds = bounds;
            for (const auto& [lanes, name] : kLaneModes) {
                ctx->probeLanes = lanes;
                for (int push = 0; push < pushes; ++push) {
                    const PushOutcome got = runOnPath(path, s, threadCounts_[t], false, ctx);
                    const std::string where = what + " on " + path.name + ", threadCount " +
                                              std::to_string(threadCounts_[t]) + ", lanes " +
                                              name + ", bounds " + boundsName;
                    ASSERT_EQ(got.count, want.count) << where;
                    EXPECT_EQ(got.pairFirst, want.pairFirst) << where;
                    EXPECT_EQ(got.pairSecond, want.pairSecond) << where;
                    EXPECT_TRUE(got.guardsIntact) << where;
                    const std::vector<int32_t> counts(ctx->pairCounts.data(),
                                                      ctx->pairCounts.data() + s.count());
                    EXPECT_EQ(counts, want.pairCounts) << where;
                }
            }
        }
        ctx->probeLanes = ProbeLanes::WhenTheyPay;
        ctx->packedBounds = PackedBounds::WhenTheyFit;
    }

    struct BoundsMode {
        PackedBounds bounds;
        const char* name;
        int pushes;
    };
    static constexpr BoundsMode kBoundsModes[] = {{PackedBounds::Never, "in full", 1},
                                                  {PackedBounds::WhenTheyFit, "in pairs where they fit", 2}};

    static constexpr std::pair<ProbeLanes, const char*> kLaneModes[] = {
        {ProbeLanes::WhenTheyPay, "when they pay"},
        {ProbeLanes::Always, "always"},
        {ProbeLanes::Never, "never"}};

    std::vector<int32_t> threadCounts_;
    std::vector<CtxPtr> contexts_;
};

// On 1, 2, 3 and 8 threads the block chunks cut runs and batches of
// positions at different places.
const std::vector<int32_t> kThreadCounts = {1, 2, 3, 8};

// One grid run per entry of `lengths`, in consecutive Z cells of size 4.
// Every box covers X and Y [minX, 100), minX rising by 1/64 along the run,
// and Z over three cells: it overlaps every box of the runs up to two cells
// away, so only the reach of the search (the own run after it, the whole
// next run) decides its partners, and a lane of a masked group that leaks
// shows as an extra pair.
SceneCase stackedRuns(const std::vector<int32_t>& lengths, int32_t m) {
    SceneCase s{"stacked", 0, {}, m, 4};
    for (size_t r = 0; r < lengths.size(); ++r) {
        const double z = 4.0 * static_cast<double>(r) + 0.5;
        for (int32_t i = 0; i < lengths[r]; ++i) {
            const double x = static_cast<double>(i) / 64.0;
            addBox(s.boxes, x, x, z, 100, 100, z + 12);
        }
    }
    return s;
}

// The pairs of stackedRuns: each position's later own-run boxes, then the
// next run's, at most m of them.
int64_t stackedPairs(const std::vector<int32_t>& lengths, int32_t m) {
    int64_t total = 0;
    for (size_t r = 0; r < lengths.size(); ++r) {
        const int32_t next = r + 1 < lengths.size() ? lengths[r + 1] : 0;
        for (int32_t i = 0; i < lengths[r]; ++i)
            total += std::min<int64_t>(m, lengths[r] - 1 - i + next);
    }
    return total;
}

// Run lengths around 4, 8 and 16 lanes and batches of 8 positions, runs of
// one between them, and runs longer than a 64-position block.
const std::vector<int32_t> kLengths = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 1, 31, 33,
                                       1, 1, 6, 63, 64, 65, 2, 12, 1, 130, 3};

TEST(PairSearchEdges, ShortRunsMaskTheLanesOfNeighbouringRuns) {
    Checker checker(kThreadCounts);
    for (int32_t m : {1, 2, 3, 5, 8, 13, 16, 17, 40, 200}) {
        const SceneCase s = stackedRuns(kLengths, m);
        const std::string what = "stacked runs, cap " + std::to_string(m);
        for (const PathInfo& path : allPaths()) {
            if (!pathAvailable(path)) continue;
            EXPECT_EQ(runOnPath(path, s, 1, false).count, stackedPairs(kLengths, m))
                << what << " on " << path.name;
        }
        checker.expectModel(s, what);
    }
}

// Each run length alone and after a run of every length up to 17, so that
// the first and last position of a run fall on every lane of a group and of
// a batch.
TEST(PairSearchEdges, FirstAndLastPositionOfRunsAtEveryLane) {
    Checker checker({1});
    for (int32_t before = 0; before <= 17; ++before)
        for (int32_t length : {1, 2, 3, 7, 8, 9, 16, 17}) {
            std::vector<int32_t> lengths = {before, length, 3};
            lengths.erase(std::remove(lengths.begin(), lengths.end(), 0), lengths.end());
            const SceneCase s = stackedRuns(lengths, 64);
            for (const PathInfo& path : allPaths()) {
                if (!pathAvailable(path)) continue;
                const std::string what = "runs of " + std::to_string(before) + ", " +
                                         std::to_string(length) + " and 3";
                EXPECT_EQ(runOnPath(path, s, 1, false).count, stackedPairs(lengths, 64))
                    << what << " on " << path.name;
            }
            checker.expectModel(s, "runs of " + std::to_string(before) + ", " +
                                       std::to_string(length) + " and 3");
        }
}

// Occupied cells with empty ones between them: the next run is the next
// occupied cell, wherever it lies, and a new own run starts the next run's
// scan afresh.
TEST(PairSearchEdges, NextRunBeyondEmptyCells) {
    SceneCase s{"gaps", 0, {}, 500, 2};
    const int32_t cells[] = {0, 1, 4, 5, 6, 11, 12, 30};
    SceneRandom rng(17);
    for (int32_t cell : cells)
        for (int32_t i = 0; i < 40; ++i) {
            const double x = rng.onGrid(0, 30), y = rng.onGrid(0, 4);
            const double z = 2.0 * cell + rng.onGrid(0, 1.9);
            addBox(s.boxes, x, y, z, x + rng.onGrid(0.5, 3), y + rng.onGrid(0.5, 3), z + 40);
        }
    Checker(kThreadCounts).expectModel(s, "cells with gaps");
}

// Two long runs with boxes spread along X, so that the next run's scan
// starts further on as the positions advance. Many boxes come in pairs with
// the same sort key whose fixed-point minimum X differ by one unit (a
// negative minimum X just above a 1/64 step truncates toward zero), and
// next-run boxes end exactly at or one unit past a position's minimum X.
SceneCase cursorScene(uint64_t seed, double widest) {
    SceneCase s{"cursor", seed, {}, 64, 8};
    SceneRandom rng(seed);
    for (int run = 0; run < 3; ++run) {
        const double z = 8.0 * run + 1;
        for (int32_t i = 0; i < 300; ++i) {
            const double step = -static_cast<double>(rng.below(2000)) / 64.0;
            const double x = rng.below(3) == 0 ? step + 1.0 / 128.0 : step;
            const double w = rng.below(20) == 0 ? widest : rng.onGrid(1.0 / 64.0, 1.0);
            const double y = rng.onGrid(0, 2);
            addBox(s.boxes, x, y, z, x + w, y + 1, z + 9);
            if (rng.below(4) == 0) {  // a box ending where this one begins, and one unit later
                const double e = x - rng.onGrid(0, 0.5);
                addBox(s.boxes, e - 1, y, z + 8, x, y + 1, z + 12);
                addBox(s.boxes, e - 1, y, z + 8, x + 1.0 / 64.0, y + 1, z + 12);
            }
        }
    }
    return s;
}

TEST(PairSearchEdges, CursorIntoTheNextRun) {
    Checker checker(kThreadCounts);
    const uint64_t seeds = quickMode() ? 4 : 12;
    for (uint64_t seed = 1; seed <= seeds; ++seed)
        for (double widest : {1.0, 4.0, 31.0})
            checker.expectModel(cursorScene(seed, widest),
                                  "cursor scene " + std::to_string(seed) + ", widest " +
                                      std::to_string(widest));
}

// A box whose minimum X is -k/64 + 1/128 has the sort key of one at -k/64
// but the fixed-point minimum X one unit higher (truncation toward zero); the
// earlier box index sorts first, so minX falls by one unit there.
double aboveStep(int32_t k) { return -k / 64.0 + 1.0 / 128.0; }
double onStep(int32_t k) { return -k / 64.0; }

// Boxes far above the scene, so that the count exceeds the sort's
// comparison-sort limit and equal keys keep their box order.
void addPadding(SceneCase& s) {
    for (int32_t i = 0; i < 300; ++i) addBox(s.boxes, i, 0, 5000, i + 0.5, 1, 5001);
}

// The skip into the next run, at its limit. Eight positions A of one batch
// have fixed minX -135; the position P after them has the same key and minX
// -136. In the next run (reach 64 units, that of box J), J spans [-199, -135)
// and the box after it, L, has J's key and minX -200. No box before L can
// reach A, so a cursor may skip them for A's batch, but J reaches P by one
// unit: the group of L may be skipped only if its last minX is two units
// below A's limit, which it is not. Fillers put A on every lane of a batch
// and L on every lane of a group.
TEST(PairSearchEdges, CursorSkipsNothingALaterPositionReaches) {
    Checker checker({1});
    for (int32_t before = 0; before < 16; ++before)
        for (int32_t fillers = 0; fillers < 16; ++fillers) {
            SceneCase s{"skip limit", 0, {}, 8, 4};
            for (int32_t i = 0; i < before; ++i) addBox(s.boxes, -40 + i / 64.0, 0, 1, -39, 1, 6);
            for (int32_t i = 0; i < 8; ++i) addBox(s.boxes, aboveStep(136), 0, 1, -2, 1, 6);
            addBox(s.boxes, onStep(136), 0, 1, -1, 1, 6);  // P
            for (int32_t i = 0; i < fillers; ++i)
                addBox(s.boxes, -20 + i / 64.0, 0, 5, -20 + (i + 1) / 64.0, 1, 9);
            addBox(s.boxes, aboveStep(200), 0, 5, aboveStep(200) + 1, 1, 9);  // J
            addBox(s.boxes, onStep(200), 0, 5, onStep(200) + 1.0 / 64.0, 1, 9);   // L
            for (int32_t i = 0; i < 40; ++i) addBox(s.boxes, 1 + i / 8.0, 0, 5, 1.5 + i / 8.0, 1, 9);
            addPadding(s);
            checker.expectModel(s, "skip limit, " + std::to_string(before) + " before the batch, " +
                                         std::to_string(fillers) + " fillers");
        }
}

// The stop after a group, at its limit: C1 ends a group with minX equal to
// the largest maxX of the batch scanning it, -100, so it is not past; C2,
// next with C1's key, has minX -101 and overlaps P. Only a past candidate
// ends the scan. Boxes before P put P on every lane of a batch; fillers put
// C1 on every last lane of a group.
TEST(PairSearchEdges, ScanStopsOnlyAfterAPastCandidate) {
    Checker checker({1});
    for (int32_t before = 0; before < 8; ++before)
        for (int32_t fillers = 0; fillers < 16; ++fillers)
            for (double z : {1.0, 5.0}) {  // the candidates in P's run or in the next
                SceneCase s{"stop limit", 0, {}, 8, 4};
                for (int32_t i = 0; i < before; ++i)
                    addBox(s.boxes, -10 + i / 64.0, 0, 1, -10 + (i + 1) / 64.0, 1, 6);
                addBox(s.boxes, -5, 0, 1, -100 / 64.0, 1, 6);  // P
                for (int32_t i = 0; i < fillers; ++i)
                    addBox(s.boxes, -4 + i / 64.0, 0, z, -4 + (i + 1) / 64.0, 1, z + 4);
                addBox(s.boxes, aboveStep(101), 0, z, 1, 1, z + 4);  // C1
                addBox(s.boxes, onStep(101), 0, z, 1, 1, z + 4);     // C2
                for (int32_t i = 0; i < 20; ++i) addBox(s.boxes, 2 + i / 8.0, 0, z, 3, 1, z + 4);
                addPadding(s);
                checker.expectModel(s, "stop limit, " + std::to_string(before) + " before P, " +
                                             std::to_string(fillers) + " fillers, z " +
                                             std::to_string(z));
            }
}

// An own run that is not sorted: boxes whose minimum X lies beyond the
// range take the most negative fixed-point value and sort last, after
// positions that moved the cursor far into the next run; the cursor must go
// back for them.
TEST(PairSearchEdges, PositionsBehindTheCursorRestartIt) {
    SceneCase s{"behind", 0, {}, 300, 8};
    SceneRandom rng(5);
    for (int run = 0; run < 2; ++run)
        for (int32_t i = 0; i < 200; ++i) {
            const double x = rng.onGrid(0, 60), y = rng.onGrid(0, 3);
            addBox(s.boxes, x, y, 8.0 * run + 1, x + 1, y + 1, 8.0 * run + 10);
        }
    for (int32_t i = 0; i < 5; ++i)
        addBox(s.boxes, 3.4e7 + i, 0, 1, rng.onGrid(0, 60), 3, 10);
    Checker(kThreadCounts).expectModel(s, "own run with boxes beyond the range last");
}

// One run of mutually overlapping boxes with more partners than a
// position's buffer holds, under caps around the largest cap written packed
// and around the buffer's size.
TEST(PairSearchEdges, ManyPartnersPassThroughTheBuffer) {
    Checker checker({1, 3});
    constexpr int32_t kBoxes = kPartnerBuffer + 300;
    for (int32_t m : {kPackedPairsLimit - 1, kPackedPairsLimit, kPackedPairsLimit + 1,
                      kPartnerBuffer - 1, kPartnerBuffer, kPartnerBuffer + 1, kPartnerBuffer + 15,
                      kBoxes}) {
        SceneCase s{"crowd", 0, {}, m, 1000};
        for (int32_t i = 0; i < kBoxes; ++i) {
            const double x = static_cast<double>(i) / 64.0;
            addBox(s.boxes, x, 0, 0, 50, 50, 50);
        }
        int64_t want = 0;
        for (int32_t i = 0; i < kBoxes; ++i) want += std::min(m, kBoxes - 1 - i);
        for (const PathInfo& path : allPaths()) {
            if (!pathAvailable(path)) continue;
            EXPECT_EQ(runOnPath(path, s, 1, false).count, want)
                << "crowd, cap " << m << " on " << path.name;
        }
        checker.expectModel(s, "crowd, cap " + std::to_string(m));
    }
}

// Coordinates near the ends of the valid range, whose differences overflow
// 32 bits, in a sorted run and next to a run of small coordinates: huge
// boxes, small ones at both ends, boxes touching at the extremes.
TEST(PairSearchEdges, CoordinatesBeyondHalfTheRange) {
    constexpr double kEdge = 33554431.0;
    SceneCase s{"extremes", 0, {}, 100, 4};
    SceneRandom rng(23);
    for (int run = 0; run < 3; ++run) {
        const double z = 4.0 * run + 1;
        const bool far = run != 1;
        for (int32_t i = 0; i < 60; ++i) {
            const double lo = far ? -kEdge + rng.onGrid(0, 4) : rng.onGrid(0, 4);
            // The largest maximum X, 33554431.99 fixed to 2^31 - 1: no candidate
            // is ever past it.
            const double hi = rng.below(3) == 0 ? (rng.below(2) == 0 ? kEdge : kEdge + 0.99)
                                                : lo + rng.onGrid(0.5, 3);
            const double y = far ? (rng.below(2) == 0 ? -kEdge : kEdge - 3) : 0;
            addBox(s.boxes, lo, y, z, hi, y + (rng.below(2) == 0 ? 3 : 2 * kEdge - 4), z + 5);
        }
    }
    Checker(kThreadCounts).expectModel(s, "coordinates near the range's ends");
}

// Runs whose boxes reach far along X but meet few of the boxes they reach:
// box i of a run spans `reach` world units from minX i/64 and lies in Y band
// i mod `bands` (bands 2 units apart, 1.5 high), Z over the next run too. A
// probe tests about 64 reach candidates and meets one in `bands`, so probes
// in lanes test more candidates than a chunk holds (64 or 256, by path), with
// few partners each: the caps below are reached while the hits of a chunk
// are handed out, and the longest reach carries a scan in lanes of the last
// run over several chunks of 256. The run lengths put a run's first and last
// position on every lane and leave batches of every length short of eight
// and of sixteen at run ends.
SceneCase sparseRuns(const std::vector<int32_t>& lengths, int32_t bands, double reach, int32_t m) {
    SceneCase s{"sparse", 0, {}, m, 4};
    for (size_t r = 0; r < lengths.size(); ++r) {
        const double z = 4.0 * static_cast<double>(r) + 0.5;
        for (int32_t i = 0; i < lengths[r]; ++i) {
            const double x = static_cast<double>(i) / 64.0;
            const double y = 2.0 * (i % bands);
            addBox(s.boxes, x, y, z, x + reach, y + 1.5, z + 6);
        }
    }
    return s;
}

TEST(PairSearchEdges, ProbesInLanesAtChunkCapAndRunEdges) {
    Checker checker({1, 3});
    const std::vector<int32_t> lengths = {1, 15, 16, 17, 3, 33, 130, 1, 64,
                                          200, 31, 2, 4, 5, 6, 12, 29, 700};
    for (int32_t bands : {1, 7, 32})
        for (double reach : {0.1, 1.0, 3.0, 9.0})
            for (int32_t m : {1, 2, 5, 32, 128})
                checker.expectModel(sparseRuns(lengths, bands, reach, m),
                                    "sparse runs, " + std::to_string(bands) + " bands, reach " +
                                        std::to_string(reach) + ", cap " + std::to_string(m));
}

// Boxes against the ends of the 16-bit range of fixed-point coordinates,
// [-512, 512) world units, in which a path may test bounds in 16-bit pairs:
// bounds on the ends themselves, boxes that touch there or overlap by one
// unit. With `outside`, one box over the whole range reaches one unit past
// an end on one axis, so that no run may take the pairs.
SceneCase rangeEndsScene(uint64_t seed, int outside) {
    SceneCase s{"range ends", seed, {}, 24, 2};
    SceneRandom rng(seed);
    constexpr double kStep = 1.0 / 64.0;
    constexpr double kLow = -512.0, kHigh = 512.0 - kStep;  // -2^15 and 2^15 - 1 units
    auto coordinate = [&](double size) {
        switch (rng.below(4)) {
            case 0: return kLow + kStep * static_cast<double>(rng.below(3));
            case 1: return kHigh - size - kStep * static_cast<double>(rng.below(3));
            case 2: return kHigh - size;  // the upper bound on the end
            default: return rng.onGrid(kLow, kHigh - size);
        }
    };
    for (int32_t i = 0; i < 600; ++i) {
        double lo[3], hi[3];
        for (int axis = 0; axis < 3; ++axis) {
            const double size = kStep * static_cast<double>(1 + rng.below(3 * 64));
            lo[axis] = coordinate(size);
            hi[axis] = lo[axis] + size;
        }
        addBox(s.boxes, lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
    }
    if (outside != 0) {
        // Over the whole range, which it leaves on one axis: past the upper
        // end (2^15 units) or below the lower one (-2^15 - 1).
        const int axis = (outside - 1) % 3;
        double box[6] = {kLow, kLow, kLow, kHigh, kHigh, kHigh};
        if (outside <= 3)
            box[3 + axis] = 512.0;
        else
            box[axis] = -512.0 - kStep;
        addBox(s.boxes, box[0], box[1], box[2], box[3], box[4], box[5]);
    }
    return s;
}

TEST(PairSearchEdges, BoundsAtTheEndsOfSixteenBits) {
    Checker checker({1, 3});
    for (const uint64_t seed : {1u, 2u, 3u}) {
        checker.expectModel(rangeEndsScene(seed, 0), "range ends, seed " + std::to_string(seed));
        for (int outside = 1; outside <= 6; ++outside)
            checker.expectModel(rangeEndsScene(seed, outside),
                                "range ends, seed " + std::to_string(seed) + ", a box past an end (" +
                                    std::to_string(outside) + ")");
    }
}

// A context whose last push fitted prepares the next one's boxes in 16-bit
// pairs and packs its bounds; a push with one box past the range then
// prepares and copies them again in full, and the one after measures before
// it packs again. The pairs equal the model's throughout.
TEST(PairSearchEdges, BoundsInPairsComeAndGoWithTheFit) {
    for (const PathInfo& path : allPaths()) {
        if (!pathAvailable(path)) continue;
        CtxPtr ctx(createCtx());
        const bool packs = path.kernels.packsBounds;
        struct Step {
            int outside;
            bool packed;  // on a path that packs
        };
        const Step steps[] = {{0, false}, {0, true}, {0, true}, {2, false}, {0, false},
                              {0, true},  {4, false}, {6, false}, {0, false}, {0, true}};
        int index = 0;
        for (const Step& step : steps) {
            const SceneCase s = rangeEndsScene(7 + static_cast<uint64_t>(index), step.outside);
            const RefResult want = referencePush(s.boxes.data(), s.count(), s.maxPairsPerBox,
                                                 s.cellSize, false, path.laneWidth);
            for (const int32_t threads : {1, 3}) {
                const std::string where = std::string(path.name) + ", step " +
                                          std::to_string(index) + ", threadCount " +
                                          std::to_string(threads);
                const PushOutcome got = runOnPath(path, s, threads, false, ctx.get());
                ASSERT_EQ(got.count, want.count) << where;
                EXPECT_EQ(got.pairFirst, want.pairFirst) << where;
                EXPECT_EQ(got.pairSecond, want.pairSecond) << where;
                // The second push of a step always follows one of the same boxes.
                const bool packed = packs && (step.packed || (threads == 3 && step.outside == 0));
                EXPECT_EQ(ctx->boundsPacked, packed) << where;
                // Every run of these scenes is sorted: the boxes went in pairs
                // exactly where the bounds did.
                EXPECT_EQ(ctx->boxesPaired, packed) << where;
            }
            ++index;
        }
    }
}

}  // namespace
}  // namespace quorvex::testkit
