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

// The box counts of the sweeps: around the lane widths, the 64-position
// blocks and the 256-record sort limit; `quick` keeps the small ones.
std::vector<int32_t> sweepCounts(bool quick);

// Generated scenes of four kinds, for sweeps over many counts.
enum class SceneKind {
    Cluster,  // moderate overlap, coordinates on a 1/64 grid, some negative
    Lattice,  // small integer coordinates: many exact touches, empty boxes
    Layers,   // Z spread over many cells with gaps, boxes reaching past the next cell
    Dense,    // every box contains the origin: the cap is hit everywhere
};

const char* kindName(SceneKind kind);

// n boxes of the kind, in input order, with the given cap and cell size.
SceneCase generatedScene(SceneKind kind, int32_t n, uint64_t seed, int32_t maxPairsPerBox,
                         int32_t cellSize);

// Keys of n <= 256 records that drive the introsort of small inputs into its
// heap sort: at each level the smallest remaining key sits second and the
// next smallest in the middle, so that the median of three is the second
// smallest and every partition splits off just two records. The records
// left when the depth limit is reached get keys drawn from `distinct`
// values above all of those, so the heap sort meets many equal keys.
std::vector<uint64_t> heapsortKillerKeys(size_t n, uint64_t distinct, uint64_t seed);

// Every coordinate finite and strictly within +-33,554,432, and cellSize >= 1:
// there the result does not depend on the lane width.
bool inValidRange(const SceneCase& scene);

}  // namespace quorvex::testkit
