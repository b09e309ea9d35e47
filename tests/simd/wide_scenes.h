#pragma once

// Scenes built for the wide paths: random kinds that stress the group
// boundaries, and constructions whose result is known by design.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "path_runner.h"

namespace quorvex::simdtest {

enum class Kind {
    Cluster,  // moderate overlap, coordinates on a 1/64 grid, some negative
    Lattice,  // small integer coordinates: many exact touches, empty boxes
    Layers,   // Z spread over many cells with gaps, boxes reaching past the next cell
    Dense,    // every box contains the origin: the cap is hit everywhere
};

inline const char* kindName(Kind k) {
    switch (k) {
        case Kind::Cluster: return "cluster";
        case Kind::Lattice: return "lattice";
        case Kind::Layers: return "layers";
        case Kind::Dense: return "dense";
    }
    return "?";
}

inline Scene makeScene(Kind kind, int32_t n, uint64_t seed) {
    Random rng(seed);
    Scene s;
    const double side = 2.5 * std::cbrt(static_cast<double>(n)) + 2.0;
    const auto cells = static_cast<int64_t>(std::cbrt(static_cast<double>(n))) + 2;
    for (int32_t i = 0; i < n; ++i) {
        double lo[3], hi[3];
        for (int axis = 0; axis < 3; ++axis) {
            switch (kind) {
                case Kind::Cluster:
                    lo[axis] = rng.onGrid(-side / 2, side / 2);
                    hi[axis] = lo[axis] + rng.onGrid(0.25, 3.0);
                    break;
                case Kind::Lattice:
                    lo[axis] = static_cast<double>(rng.below(cells));
                    hi[axis] = lo[axis] + static_cast<double>(rng.below(3));
                    break;
                case Kind::Layers:
                    lo[axis] = rng.onGrid(0, axis == 0 ? 40.0 : axis == 1 ? 6.0 : 5.0 * n + 20.0);
                    hi[axis] = lo[axis] + rng.onGrid(0.5, axis == 2 ? 25.0 : 4.0);
                    break;
                case Kind::Dense:
                    lo[axis] = -rng.onGrid(0.25, 3.0);
                    hi[axis] = rng.onGrid(0.25, 3.0);
                    break;
            }
        }
        s.add(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
    }
    return s;
}

// Every overlapping pair (strict on all three axes) as (lower index, higher
// index), sorted; the coordinates must be exact in fixed point.
inline std::vector<std::pair<int32_t, int32_t>> bruteForcePairs(const Scene& s) {
    std::vector<std::pair<int32_t, int32_t>> pairs;
    const double* b = s.boxes.data();
    for (int32_t i = 0; i < s.count(); ++i)
        for (int32_t j = i + 1; j < s.count(); ++j) {
            bool overlap = true;
            for (int axis = 0; axis < 3; ++axis)
                overlap = overlap && b[6 * j + axis] < b[6 * i + axis + 3] &&
                          b[6 * i + axis] < b[6 * j + axis + 3];
            if (overlap) pairs.emplace_back(i, j);
        }
    return pairs;
}

// The pairs a push returned, in the same normal form.
inline std::vector<std::pair<int32_t, int32_t>> normalPairs(const Outcome& o) {
    std::vector<std::pair<int32_t, int32_t>> pairs;
    for (int32_t k = 0; k < o.total; ++k)
        pairs.emplace_back(std::min(o.pairFirst[k], o.pairSecond[k]),
                           std::max(o.pairFirst[k], o.pairSecond[k]));
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

}  // namespace quorvex::simdtest
