#pragma once

// Seeded box scenes that every test group shares. The numbers come from
// std::mt19937_64 through distributions written here, so a scene is the
// same on every compiler and standard library.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace quorvex::testkit {

struct SceneCase {
    std::string name;  // unique, usable as a test name
    uint64_t seed;
    std::vector<double> boxes;  // 6 doubles per box
    int32_t maxPairsPerBox;
    int32_t cellSize;

    int32_t count() const { return static_cast<int32_t>(boxes.size() / 6); }
};

// Uniform numbers from a 64-bit Mersenne twister, identical everywhere.
class SceneRandom {
public:
    explicit SceneRandom(uint64_t seed) : engine_(seed) {}
    // In [lo, hi), 53 random bits.
    double uniform(double lo, double hi);
    // In [0, n), n > 0.
    uint64_t below(uint64_t n);
    // A coordinate on the fixed-point grid (a multiple of 1/64) in [lo, hi).
    double onGrid(double lo, double hi);

private:
    std::mt19937_64 engine_;
};

void addBox(std::vector<double>& boxes, double minX, double minY, double minZ, double maxX,
            double maxY, double maxZ);

// Every standard scene: uniform boxes at the counts around the lane and block
// sizes, one Z cell, one box per cell, exact touching on each axis at every
// place relative to groups of 4, 8 and 16, equal keys on both sides of the
// 256-record sort limit, caps inside groups, maxPairsPerBox 0 and below,
// unusual cell sizes, coordinates out of range, infinities and NaN. `quick`
// keeps every case but shrinks the large ones (for emulated runs).
std::vector<SceneCase> standardScenes(bool quick);

// True when QUORVEX_QUICK=1 is set in the environment.
bool quickMode();

// Every coordinate finite and strictly within +-33,554,432, and cellSize >= 1:
// there the result does not depend on the lane width.
bool inValidRange(const SceneCase& scene);

}  // namespace quorvex::testkit
