#pragma once

// The plain scalar sort-and-sweep a host would write first: sort the boxes
// by minimum X, then test each box against the later ones until their
// minimum X passes its maximum X.

#include <cstdint>
#include <vector>

#include "pair_check.h"

namespace quorvex::bench {

// Keeps its buffers between calls, as a host would.
class ScalarSweep {
public:
    void run(const double* boxes, int32_t count, PairList& pairs);

private:
    struct Entry {
        double minX;
        int32_t box;
    };
    std::vector<Entry> order_;
    std::vector<double> bounds_;  // the six bounds of each box, in sorted order
};

}  // namespace quorvex::bench
