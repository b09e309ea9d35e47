#include "scenes.h"

#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

namespace quorvex::testkit {

double SceneRandom::uniform(double lo, double hi) {
    const double unit = static_cast<double>(engine_() >> 11) * 0x1p-53;
    return lo + (hi - lo) * unit;
}

uint64_t SceneRandom::below(uint64_t n) { return engine_() % n; }

double SceneRandom::onGrid(double lo, double hi) {
    const auto steps = static_cast<uint64_t>((hi - lo) * 64.0);
    return lo + static_cast<double>(below(steps)) / 64.0;
}

void addBox(std::vector<double>& boxes, double minX, double minY, double minZ, double maxX,
            double maxY, double maxZ) {
    boxes.insert(boxes.end(), {minX, minY, minZ, maxX, maxY, maxZ});
}

namespace {

constexpr double kLimit = 33554432.0;
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

// Box order differs from sorted order, so sortedToBox is exercised.
void shuffleBoxes(std::vector<double>& boxes, SceneRandom& rng) {
    const size_t n = boxes.size() / 6;
    for (size_t i = n; i > 1; --i) {
        const size_t j = rng.below(i);
        for (int c = 0; c < 6; ++c) std::swap(boxes[6 * (i - 1) + c], boxes[6 * j + c]);
    }
}

SceneCase uniformScene(std::string name, uint64_t seed, int32_t n, int32_t m, int32_t cellSize,
                       double zStretch = 1.0) {
    SceneCase s{std::move(name), seed, {}, m, cellSize};
    SceneRandom rng(seed);
    // About three partners per box whatever the count.
    const double w = std::cbrt(20.0 * n);
    for (int32_t i = 0; i < n; ++i) {
        const double x = rng.uniform(-w / 2, w / 2), y = rng.uniform(-w / 2, w / 2);
        const double z = rng.uniform(-w / 2, w / 2) * zStretch;
        const double dx = rng.uniform(0.5, 3), dy = rng.uniform(0.5, 3), dz = rng.uniform(0.5, 3);
        addBox(s.boxes, x, y, z, x + dx, y + dy, z + dz);
    }
    return s;
}

// A row along X: box i spans [i, i + k), so it touches box i + k exactly and
// overlaps the k - 1 boxes before that.
SceneCase touchX(int k) {
    SceneCase s{"touch_x_k" + std::to_string(k), 1000u + k, {}, 32, 16};
    SceneRandom rng(s.seed);
    for (int i = 0; i < 40; ++i) addBox(s.boxes, i, 0, 0, i + k, 1, 1);
    shuffleBoxes(s.boxes, rng);
    return s;
}

// Overlapping in X; on `axis` (1 = Y, 2 = Z) box i spans [i % period,
// i % period + 1), so neighbouring residues touch exactly.
SceneCase touchPeriodic(int axis, int period) {
    SceneCase s{std::string(axis == 1 ? "touch_y_p" : "touch_z_p") + std::to_string(period),
                1100u + 10u * axis + period, {}, 24, 64};
    SceneRandom rng(s.seed);
    for (int i = 0; i < 48; ++i) {
        double lo[3] = {i * 0.25, 0, 0}, hi[3] = {i * 0.25 + 5, 1, 1};
        lo[axis] = i % period;
        hi[axis] = i % period + 1;
        addBox(s.boxes, lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
    }
    shuffleBoxes(s.boxes, rng);
    return s;
}

// One cell per unit of Z; the top of some boxes meets the bottom of boxes in
// the next run exactly, others reach 1/64 past it.
SceneCase touchZRuns() {
    SceneCase s{"touch_z_runs", 1200, {}, 16, 1};
    SceneRandom rng(s.seed);
    const double tops[] = {0.0, 0.25, 0.5, 1.0 / 64, 0.25 + 1.0 / 64};
    for (int c = 0; c < 24; ++c)
        for (int j = 0; j < 1 + c % 4; ++j) {
            const double x = rng.onGrid(0, 4);
            const double minZ = c + 0.25 * j;
            addBox(s.boxes, x, 0, minZ, x + 3, 1, c + 1 + tops[rng.below(5)]);
        }
    shuffleBoxes(s.boxes, rng);
    return s;
}

SceneCase oneCell(std::string name, int32_t n, uint64_t seed) {
    SceneCase s{std::move(name), seed, {}, 8, 1000};
    SceneRandom rng(seed);
    for (int32_t i = 0; i < n; ++i) {
        const double x = rng.uniform(0, n / 4.0), y = rng.uniform(0, 10), z = rng.uniform(0, 10);
        const double dx = rng.uniform(0.5, 3), dy = rng.uniform(0.5, 3), dz = rng.uniform(0.5, 5);
        addBox(s.boxes, x, y, z, x + dx, y + dy, z + dz);
    }
    return s;
}

// Box i alone in cell i; its Z extent reaches into the next cell or not.
SceneCase cellPerBox(int32_t n, uint64_t seed) {
    SceneCase s{"cell_per_box_n" + std::to_string(n), seed, {}, 4, 1};
    SceneRandom rng(seed);
    for (int32_t i = 0; i < n; ++i) {
        const double x = rng.uniform(0, 3), y = rng.uniform(0, 3);
        const double z = i + 0.25 + rng.uniform(0, 0.5);
        const double dx = rng.uniform(1, 3), dy = rng.uniform(1, 3), dz = rng.uniform(0.5, 1.6);
        addBox(s.boxes, x, y, z, x + dx, y + dy, z + dz);
    }
    shuffleBoxes(s.boxes, rng);
    return s;
}

// Occupied cells with empty ones between them, and boxes tall enough to
// reach several cells up: the next run is the next occupied cell.
SceneCase sparseCells() {
    SceneCase s{"sparse_cells", 1300, {}, 12, 10};
    SceneRandom rng(s.seed);
    const int cells[] = {0, 1, 3, 7, 8, 20, 50, 51, 200};
    for (int i = 0; i < 300; ++i) {
        const double x = rng.uniform(0, 20), y = rng.uniform(0, 20);
        const double cell = cells[rng.below(9)] * 10.0;
        const double z = cell + rng.uniform(0, 10);
        const double dx = rng.uniform(1, 4), dy = rng.uniform(1, 4), dz = rng.uniform(1, 40);
        addBox(s.boxes, x, y, z, x + dx, y + dy, z + dz);
    }
    return s;
}

// Three distinct keys shared by all boxes: the order of equal keys decides
// the order of pairs in every slot block.
SceneCase equalKeys(int32_t n, uint64_t seed, int cells) {
    SceneCase s{"equal_keys_n" + std::to_string(n) + "_cells" + std::to_string(cells), seed, {}, 6,
                4};
    SceneRandom rng(seed);
    for (int32_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(rng.below(3));
        const double cell = rng.below(static_cast<uint64_t>(cells)) * 5.0;
        const double z = cell + 0.5 * rng.below(3);
        const double y = rng.onGrid(0, 6);
        const double dx = rng.onGrid(0.5, 3), dy = rng.onGrid(0.5, 2);
        addBox(s.boxes, x, y, z, x + dx, y + dy, z + 1);
    }
    return s;
}

// Negative minima on and just off the fixed-point grid: -(j + 1)/64 and
// -j/64 - 0.3/64 share a key (the key truncates the offset coordinate) but
// differ by one fixed-point unit (the box truncates toward zero), so minX
// may fall by one along a run. Maxima on the grid make a candidate touch
// the scanning box exactly while the one after it, with the same key,
// overlaps: only a strict past test finds that pair.
SceneCase oneUnitApart(int32_t n, uint64_t seed) {
    SceneCase s{"equal_keys_one_unit_apart_n" + std::to_string(n), seed, {}, 32, 100};
    SceneRandom rng(seed);
    for (int32_t i = 0; i < n; ++i) {
        const auto j = static_cast<double>(64 + rng.below(40));
        const double x = -j / 64 - (rng.below(2) ? 0.3 / 64 : 0.0);
        const double maxX = -(j - 1 - static_cast<double>(rng.below(20))) / 64;
        addBox(s.boxes, x, 0, 0, maxX, 1, 1);
    }
    return s;
}

// Keys that differ only in their most significant byte: Z cells 2^20 apart.
SceneCase topByteKeys() {
    SceneCase s{"top_byte_keys_n400", 1400, {}, 8, 1};
    SceneRandom rng(s.seed);
    for (int i = 0; i < 400; ++i) {
        const double z = (static_cast<double>(rng.below(41)) - 20.0) * 1048576.0;
        const double y = rng.onGrid(0, 5);
        addBox(s.boxes, 0, y, z, 1, y + 1, z + 1);
    }
    return s;
}

// Every box overlaps every other: the cap ends each scan at p + m, at every
// place inside a group. With two runs the cap also falls in the next run.
SceneCase capCluster(int32_t m, bool twoRuns) {
    SceneCase s{std::string(twoRuns ? "cap_two_runs_m" : "cap_cluster_m") + std::to_string(m),
                1500u + m + (twoRuns ? 100u : 0u), {}, m, twoRuns ? 1 : 16};
    SceneRandom rng(s.seed);
    const int n = twoRuns ? 80 : 70;
    for (int i = 0; i < n; ++i) {
        const double z = twoRuns ? (i < 40 ? 0.1 : 1.1) + rng.uniform(0, 0.8) : rng.uniform(0, 1);
        const double y = rng.uniform(0, 1), maxY = 2 + rng.uniform(0, 1);
        addBox(s.boxes, i * 3.0 / 64, y, z, 100, maxY, 3);
    }
    shuffleBoxes(s.boxes, rng);
    return s;
}

// Some coordinates of a uniform scene replaced by values from `values`.
SceneCase withOddValues(SceneCase s, const std::vector<double>& values, uint64_t per1000) {
    SceneRandom rng(s.seed ^ 0x5bd1e995u);
    for (double& c : s.boxes)
        if (rng.below(1000) < per1000) c = values[rng.below(values.size())];
    return s;
}

// Boxes whose minimum X lies beyond the range: their key sorts them last in
// the run, their fixed-point minimum X is the most negative value, and their
// maximum X is ordinary. So a live candidate follows past ones, and the
// group width decides which of them are still tested.
SceneCase pastThenLive(int32_t n, uint64_t seed) {
    SceneCase s{"past_then_live_n" + std::to_string(n), seed, {}, 10, 1000};
    SceneRandom rng(seed);
    for (int32_t i = 0; i < n; ++i) {
        const double y = rng.uniform(0, 4), z = rng.uniform(0, 4);
        const bool beyond = rng.below(100) < 15;
        const double x = beyond ? rng.uniform(3.36e7, 4e7) : rng.uniform(0, 50);
        const double maxX = beyond ? rng.uniform(0, 50) : x + rng.uniform(0.5, 2);
        addBox(s.boxes, x, y, z, maxX, y + 2, z + 2);
    }
    shuffleBoxes(s.boxes, rng);
    return s;
}

// Two runs built so that the group width decides the partners of one box in
// each: a box, then a past candidate, then live candidates whose minimum X is
// beyond the range. With groups of 4 the first run's box at position 3 finds
// them (the group 4..7 is not all past), with 8 or 16 its head stops at the
// past one; in the second run the box at position 15 finds its partners with
// groups of 4 and 8 but not 16. Boxes are listed in sorted order.
SceneCase groupWidthRule() {
    SceneCase s{"group_width_rule", 0, {}, 16, 100};
    struct Part {
        double z;
        int fillers, live;
    };
    for (Part part : {Part{0, 3, 3}, Part{200, 7, 7}}) {
        for (int i = 0; i < part.fillers; ++i)
            addBox(s.boxes, -10 + i, 0, part.z, -9.5 + i, 10, part.z + 10);
        addBox(s.boxes, 0, 0, part.z, 20, 10, part.z + 10);   // the scanning box
        addBox(s.boxes, 50, 0, part.z, 60, 10, part.z + 10);  // past for it
        for (int i = 0; i < part.live; ++i)
            addBox(s.boxes, 3.4e7 + i * 1e5, 0, part.z, 100, 10, part.z + 10);
    }
    return s;
}

}  // namespace

bool inValidRange(const SceneCase& scene) {
    if (scene.cellSize < 1) return false;
    for (double c : scene.boxes)
        if (!(c > -kLimit && c < kLimit)) return false;  // also false for NaN
    return true;
}

std::vector<SceneCase> standardScenes(bool quick) {
    std::vector<SceneCase> out;
    const int32_t big = quick ? 1500 : 30000;

    for (int32_t n : {2, 3, 15, 16, 17, 63, 64, 65, 255, 256, 257, 1000})
        out.push_back(uniformScene("uniform_n" + std::to_string(n), 100u + n, n, 8, 4));
    out.push_back(uniformScene("uniform_big", 99, big, 8, 4));

    out.push_back(oneCell("one_cell_n200", 200, 200));
    out.push_back(oneCell("one_cell_big", quick ? 400 : 3000, 201));
    out.push_back(cellPerBox(100, 300));
    out.push_back(cellPerBox(2000, 301));
    out.push_back(sparseCells());

    for (int k = 1; k <= 17; ++k) out.push_back(touchX(k));
    for (int axis : {1, 2})
        for (int period : {2, 3, 5}) out.push_back(touchPeriodic(axis, period));
    out.push_back(touchZRuns());

    out.push_back(equalKeys(100, 400, 1));
    out.push_back(equalKeys(256, 401, 1));
    out.push_back(equalKeys(257, 402, 1));
    out.push_back(equalKeys(1500, 403, 1));
    out.push_back(equalKeys(300, 404, 2));
    out.push_back(topByteKeys());
    out.push_back(oneUnitApart(200, 405));
    out.push_back(oneUnitApart(300, 406));

    for (int32_t m : {1, 2, 3, 5, 6, 7, 9, 11, 13, 15, 17, 21}) out.push_back(capCluster(m, false));
    for (int32_t m : {3, 7, 13, 19}) out.push_back(capCluster(m, true));
    out.push_back(uniformScene("cap_zero", 500, 300, 0, 4));
    out.push_back(uniformScene("cap_negative", 501, 300, -1, 4));
    out.push_back(uniformScene("cap_int_min", 502, 300, kIntMin, 4));

    // Z spread wide, so that small cells make many runs.
    out.push_back(uniformScene("cell_size_1", 600, 500, 8, 1, 4.0));
    {
        SceneCase s = uniformScene("cell_size_49", 601, 500, 8, 49, 40.0);
        // On a cell boundary the multiplication by the reciprocal decides.
        for (double z : {-8.0, -57.0, 41.0, 90.0}) addBox(s.boxes, 0, 0, z, 2, 2, z + 2);
        out.push_back(std::move(s));
    }
    out.push_back(uniformScene("cell_size_0", 602, 500, 8, 0, 4.0));
    out.push_back(uniformScene("cell_size_negative", 603, 500, 8, -3, 4.0));
    out.push_back(uniformScene("cell_size_int_min", 604, 500, 8, kIntMin, 4.0));

    const std::vector<double> beyond = {kLimit,  -kLimit, 33554431.99, -33554431.99, 4e7,
                                        -4e7,    -6e7,    1e9,         -1e9,         1e300,
                                        -1e300,  2147483648.0, 3.36e7};
    out.push_back(withOddValues(uniformScene("beyond_range_n400", 700, 400, 8, 4), beyond, 80));
    out.push_back(withOddValues(uniformScene("beyond_range_big", 701, quick ? 600 : 5000, 8, 4),
                               beyond, 40));
    out.push_back(groupWidthRule());
    out.push_back(pastThenLive(300, 702));
    out.push_back(pastThenLive(2000, 703));

    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    out.push_back(
        withOddValues(uniformScene("nan_inf_n300", 800, 300, 8, 4), {nan, inf, -inf}, 80));
    out.push_back(withOddValues(uniformScene("nan_inf_big", 801, quick ? 600 : 3000, 8, 4),
                                {nan, inf, -inf}, 30));
    out.push_back(withOddValues(uniformScene("nan_everywhere", 802, 40, 8, 4), {nan}, 1000));
    return out;
}

std::vector<int32_t> sweepCounts(bool quick) {
    std::vector<int32_t> all{2,   3,   4,   5,   7,   8,   9,   12,  15,  16,   17,   24,
                             31,  32,  33,  48,  63,  64,  65,  100, 127, 128,  129,  255,
                             256, 257, 300, 511, 512, 513, 1000, 1024, 1031, 2053};
    if (quick) std::erase_if(all, [](int32_t n) { return n > 300 || n % 3 == 1; });
    return all;
}

const char* kindName(SceneKind kind) {
    switch (kind) {
        case SceneKind::Cluster: return "cluster";
        case SceneKind::Lattice: return "lattice";
        case SceneKind::Layers: return "layers";
        case SceneKind::Dense: return "dense";
    }
    return "?";
}

SceneCase generatedScene(SceneKind kind, int32_t n, uint64_t seed, int32_t maxPairsPerBox,
                         int32_t cellSize) {
    SceneCase s{std::string(kindName(kind)) + "_n" + std::to_string(n), seed, {},
                maxPairsPerBox, cellSize};
    SceneRandom rng(seed);
    const double side = 2.5 * std::cbrt(static_cast<double>(n)) + 2.0;
    const auto cells = static_cast<uint64_t>(std::cbrt(static_cast<double>(n))) + 2;
    for (int32_t i = 0; i < n; ++i) {
        double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
        for (int axis = 0; axis < 3; ++axis) {
            switch (kind) {
                case SceneKind::Cluster:
                    lo[axis] = rng.onGrid(-side / 2, side / 2);
                    hi[axis] = lo[axis] + rng.onGrid(0.25, 3.0);
                    break;
                case SceneKind::Lattice:
                    lo[axis] = static_cast<double>(rng.below(cells));
                    hi[axis] = lo[axis] + static_cast<double>(rng.below(3));
                    break;
                case SceneKind::Layers:
                    lo[axis] = rng.onGrid(0, axis == 0 ? 40.0 : axis == 1 ? 6.0 : 5.0 * n + 20.0);
                    hi[axis] = lo[axis] + rng.onGrid(0.5, axis == 2 ? 25.0 : 4.0);
                    break;
                case SceneKind::Dense:
                    lo[axis] = -rng.onGrid(0.25, 3.0);
                    hi[axis] = rng.onGrid(0.25, 3.0);
                    break;
            }
        }
        addBox(s.boxes, lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
    }
    return s;
}

std::vector<uint64_t> heapsortKillerKeys(size_t n, uint64_t distinct, uint64_t seed) {
    constexpr uint64_t kUnset = ~uint64_t{0};
    // label[i]: the input place of the record now at place i, following the
    // one move each level makes (the median swapped to the front).
    std::vector<size_t> label(n);
    std::iota(label.begin(), label.end(), size_t{0});
    std::vector<uint64_t> keys(n, kUnset);
    int depthLimit = 0;
    for (size_t m = n; m > 1; m >>= 1) depthLimit += 2;
    uint64_t next = 0;
    for (size_t first = 0; n - first > 16 && depthLimit > 0; first += 2, --depthLimit) {
        const size_t middle = first + (n - first) / 2;
        keys[label[first + 1]] = next++;
        keys[label[middle]] = next++;
        std::swap(label[first], label[middle]);
    }
    SceneRandom rng(seed);
    for (uint64_t& key : keys)
        if (key == kUnset) key = next + rng.below(distinct);
    return keys;
}

}  // namespace quorvex::testkit
