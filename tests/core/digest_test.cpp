// One digest of the results of a fixed set of seeded scenes: the pair count,
// both pair arrays up to it and the density bits of every scene, every other
// one with density. Every path, thread count, build type, compiler and C++
// library must reproduce it bit for bit, so a change of any result anywhere
// is caught, even one that the model would make along with the library.
//
// The scenes are built here from their own generator and plain arithmetic
// on multiples of 1/64, one draw per statement, so that nothing outside
// this file changes them and every compiler builds the same ones.
// Inside the valid range every path must give the one digest; outside it the
// group width may decide pairs, so each width has its own.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "guarded.h"
#include "reference_model.h"
#include "scenes.h"

namespace quorvex::testkit {
namespace {

// The digests of today's library (which the differential test shows equal
// to the model). A change to them is a change of results: it needs a reason
// of its own, never a refreshed constant alone.
constexpr uint64_t kInRangeDigest = 0x98DEF5464375956Cull;
// Lane widths 4, 8 and 16.
constexpr uint64_t kOutOfRangeDigest[] = {0x8F3623315582A67Bull, 0x12E754EA81A842F1ull,
                                          0x731EDEF45A0CE58Full};

// splitmix64, written out so the scenes need no library generator.
class Mix {
public:
    explicit Mix(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t below(uint64_t n) { return next() % n; }
    // A multiple of 1/64 in [lo, hi); lo and hi multiples of 1/64 themselves.
    double grid(double lo, double hi) {
        return lo + static_cast<double>(below(static_cast<uint64_t>((hi - lo) * 64))) / 64;
    }

private:
    uint64_t state_;
};

struct DigestScene {
    std::vector<double> boxes;
    int32_t maxPairsPerBox;
    int32_t cellSize;
    bool withDensity = false;
    int32_t count() const { return static_cast<int32_t>(boxes.size() / 6); }
};

// Every other scene with density, the first one included.
std::vector<DigestScene> alternatingDensity(std::vector<DigestScene> scenes) {
    for (size_t i = 0; i < scenes.size(); ++i) scenes[i].withDensity = i % 2 == 0;
    return scenes;
}

// n boxes of 1/2 to 3 units in a cube of the given side around the origin.
DigestScene cube(uint64_t seed, int32_t n, double side, int32_t m, int32_t cellSize) {
    DigestScene s{{}, m, cellSize};
    Mix mix(seed);
    for (int32_t i = 0; i < n; ++i) {
        const double x = mix.grid(-side / 2, side / 2), y = mix.grid(-side / 2, side / 2),
                     z = mix.grid(-side / 2, side / 2);
        const double dx = mix.grid(0.5, 3), dy = mix.grid(0.5, 3), dz = mix.grid(0.5, 3);
        addBox(s.boxes, x, y, z, x + dx, y + dy, z + dz);
    }
    return s;
}

// Minimum X on four integers and Z on a few cells: most keys are shared.
DigestScene equalKeys(uint64_t seed, int32_t n, int32_t cells, int32_t m) {
    DigestScene s{{}, m, 4};
    Mix mix(seed);
    for (int32_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(mix.below(4));
        const double cell = static_cast<double>(mix.below(static_cast<uint64_t>(cells))) * 5;
        const double z = cell + 0.5 * static_cast<double>(mix.below(3));
        const double y = mix.grid(0, 6);
        const double dx = mix.grid(0.5, 3), dy = mix.grid(0.5, 2);
        addBox(s.boxes, x, y, z, x + dx, y + dy, z + 1);
    }
    return s;
}

// Negative minimum X on and just above 1/64 steps: equal keys whose fixed
// minimum X differ by one unit, some touching others' maximum X.
DigestScene oneUnitApart(uint64_t seed, int32_t n) {
    DigestScene s{{}, 32, 100};
    Mix mix(seed);
    for (int32_t i = 0; i < n; ++i) {
        const auto j = static_cast<double>(64 + mix.below(40));
        const double x = -j / 64 - (mix.below(2) != 0 ? 0.3 / 64 : 0.0);
        const double maxX = -(j - 1 - static_cast<double>(mix.below(20))) / 64;
        addBox(s.boxes, x, mix.grid(0, 2), 0, maxX, 3, 1);
    }
    return s;
}

// Every box overlaps every other: the cap ends each scan inside a group.
DigestScene capCluster(uint64_t seed, int32_t m, int32_t cellSize) {
    DigestScene s{{}, m, cellSize};
    Mix mix(seed);
    for (int32_t i = 0; i < 70; ++i) {
        const double z = mix.grid(0, 1.5);
        const double y = mix.grid(0, 1), maxY = 2 + mix.grid(0, 1);
        addBox(s.boxes, i * 3.0 / 64, y, z, 100, maxY, 3);
    }
    return s;
}

// Z spread over 150 cells of 1 with boxes up to three cells tall.
DigestScene manyRuns(uint64_t seed) {
    DigestScene s{{}, 4, 1};
    Mix mix(seed);
    for (int32_t i = 0; i < 600; ++i) {
        const double x = mix.grid(0, 12), y = mix.grid(0, 12), z = mix.grid(0, 150);
        const double dx = mix.grid(0.5, 3), dy = mix.grid(0.5, 3), dz = mix.grid(0.25, 3);
        addBox(s.boxes, x, y, z, x + dx, y + dy, z + dz);
    }
    return s;
}

// Some coordinates replaced by values outside the range, or NaN and infinities.
DigestScene withOddValues(DigestScene s, uint64_t seed, const std::vector<double>& values,
                          uint64_t per1000) {
    Mix mix(seed);
    for (double& c : s.boxes)
        if (mix.below(1000) < per1000) c = values[mix.below(values.size())];
    return s;
}

std::vector<DigestScene> inRangeScenes() {
    std::vector<DigestScene> out;
    out.push_back(cube(1, 255, 17, 8, 4));
    out.push_back(cube(2, 256, 17, 8, 1));
    out.push_back(cube(3, 257, 17, 8, 49));
    out.push_back(cube(4, 1000, 27, 8, 1000));
    out.push_back(cube(5, 3000, 39, 6, 4));
    out.push_back(equalKeys(6, 100, 1, 6));
    out.push_back(equalKeys(7, 200, 2, 6));
    out.push_back(equalKeys(8, 256, 1, 5));
    out.push_back(equalKeys(9, 400, 1, 5));
    out.push_back(oneUnitApart(10, 240));
    out.push_back(oneUnitApart(11, 300));
    for (const int32_t m : {3, 5, 13}) out.push_back(capCluster(12 + m, m, 16));
    out.push_back(capCluster(20, 7, 1));
    out.push_back(manyRuns(21));
    return alternatingDensity(out);
}

std::vector<DigestScene> outOfRangeScenes() {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> beyond = {33554432.0, -33554432.0, 4e7,    -6e7,    1e9,
                                        -1e9,       1e300,       3.36e7, 2147483648.0};
    std::vector<DigestScene> out;
    out.push_back(withOddValues(cube(30, 400, 20, 8, 4), 31, beyond, 80));
    out.push_back(withOddValues(cube(32, 300, 17, 8, 4), 33, {nan, inf, -inf}, 80));
    out.push_back(cube(34, 500, 20, 8, 0));
    out.push_back(cube(35, 500, 20, 8, -3));
    // Minimum X beyond the range sorts last in its run with the most
    // negative fixed value: live candidates behind past ones.
    DigestScene s{{}, 10, 1000};
    Mix mix(36);
    for (int32_t i = 0; i < 300; ++i) {
        const bool far = mix.below(100) < 15;
        const double x =
            far ? 33600000.0 + static_cast<double>(mix.below(1000000)) : mix.grid(0, 50);
        const double y = mix.grid(0, 4), z = mix.grid(0, 4);
        addBox(s.boxes, x, y, z, far ? mix.grid(0, 50) : x + mix.grid(0.5, 2), y + 2, z + 2);
    }
    out.push_back(s);
    return alternatingDensity(out);
}

// FNV-1a over the little-endian bytes of 32-bit words.
class Digest {
public:
    void add(uint32_t word) {
        for (int b = 0; b < 4; ++b) {
            hash_ = (hash_ ^ ((word >> (8 * b)) & 0xFF)) * 0x100000001B3ull;
        }
    }
    void addResult(int32_t count, const std::vector<int32_t>& first,
                   const std::vector<int32_t>& second, const std::vector<float>& density) {
        add(static_cast<uint32_t>(count));
        for (int32_t v : first) add(static_cast<uint32_t>(v));
        for (int32_t v : second) add(static_cast<uint32_t>(v));
        for (float d : density) add(std::bit_cast<uint32_t>(d));
    }
    uint64_t value() const { return hash_; }

private:
    uint64_t hash_ = 0xCBF29CE484222325ull;
};

std::string hex(uint64_t v) {
    std::ostringstream s;
    s << "0x" << std::hex << std::uppercase << std::setw(16) << std::setfill('0') << v << "ull";
    return s.str();
}

SceneCase asCase(const DigestScene& s) {
    return {"digest", 0, s.boxes, s.maxPairsPerBox, s.cellSize};
}

RefResult modelResult(const DigestScene& s, int laneWidth) {
    return referencePush(s.boxes.data(), s.count(), s.maxPairsPerBox, s.cellSize, s.withDensity,
                         laneWidth);
}

// The digest of a path's runs over the scenes, on one context.
uint64_t pathDigest(const PathInfo& path, const std::vector<DigestScene>& scenes,
                    int32_t threadCount) {
    CtxPtr ctx = newCtx();
    Digest digest;
    for (const DigestScene& s : scenes) {
        const PushOutcome out = runOnPath(path, asCase(s), threadCount, s.withDensity, ctx.get());
        digest.addResult(out.count, out.pairFirst, out.pairSecond, out.density);
    }
    return digest.value();
}

// For a failure message: the first scene whose result differs from the model.
std::string firstSceneUnlikeTheModel(const PathInfo& path, const std::vector<DigestScene>& scenes,
                                     int32_t threadCount) {
    for (size_t i = 0; i < scenes.size(); ++i) {
        const std::string d = differenceFromModel(
            runOnPath(path, asCase(scenes[i]), threadCount, scenes[i].withDensity),
            modelResult(scenes[i], path.laneWidth));
        if (!d.empty()) return "scene " + std::to_string(i) + " differs from the model: " + d;
    }
    return "every scene gives what the model gives";
}

uint64_t modelDigest(const std::vector<DigestScene>& scenes, int laneWidth) {
    Digest digest;
    for (const DigestScene& s : scenes) {
        const RefResult r = modelResult(s, laneWidth);
        digest.addResult(r.count, r.pairFirst, r.pairSecond, r.density);
    }
    return digest.value();
}

class GoldenDigest : public ::testing::TestWithParam<PathInfo> {};

TEST_P(GoldenDigest, EveryThreadCountReproducesIt) {
    const PathInfo& path = GetParam();
    QUORVEX_SKIP_UNLESS_AVAILABLE(path);
    const std::vector<DigestScene> inRange = inRangeScenes(), outOfRange = outOfRangeScenes();
    const uint64_t wantOutOfRange = kOutOfRangeDigest[static_cast<size_t>(path.level)];
    // Emulated and sanitized runs keep one thread and many.
    const std::vector<int32_t> threadCounts =
        quickMode() ? std::vector<int32_t>{0, 17} : std::vector<int32_t>{0, 1, 2, 3, 8, 17};
    for (const int32_t threads : threadCounts) {
        const uint64_t in = pathDigest(path, inRange, threads);
        EXPECT_EQ(hex(in), hex(kInRangeDigest))
            << path.name << ", threadCount " << threads << ", scenes in range; "
            << (in == kInRangeDigest ? "" : firstSceneUnlikeTheModel(path, inRange, threads));
        const uint64_t out = pathDigest(path, outOfRange, threads);
        EXPECT_EQ(hex(out), hex(wantOutOfRange))
            << path.name << ", threadCount " << threads << ", scenes out of range; "
            << (out == wantOutOfRange ? "" : firstSceneUnlikeTheModel(path, outOfRange, threads));
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, GoldenDigest, ::testing::ValuesIn(allPaths()),
                         [](const ::testing::TestParamInfo<PathInfo>& info) {
                             return std::string(info.param.name);
                         });

// The model and the scenes are fixed too: a change to either shows here.
TEST(GoldenDigest, TheModelReproducesIt) {
    const std::vector<DigestScene> inRange = inRangeScenes(), outOfRange = outOfRangeScenes();
    for (const int laneWidth : {4, 8, 16})
        EXPECT_EQ(hex(modelDigest(inRange, laneWidth)), hex(kInRangeDigest))
            << "width " << laneWidth;
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(hex(modelDigest(outOfRange, 4 << i)), hex(kOutOfRangeDigest[i]))
            << "width " << (4 << i);
}

}  // namespace
}  // namespace quorvex::testkit
