/*
 * Finds strictly overlapping box pairs by sorting on minimum X, then testing each box against
 * later ones that start before it ends.
 */
#include "sweep.h"

#include <algorithm>

namespace quorvex::bench {

void ScalarSweep::run(const double* boxes, int32_t count, PairList& pairs) {
    pairs.clear();
    const auto n = static_cast<size_t>(count);
    order_.resize(n);
    for (size_t i = 0; i < n; ++i) order_[i] = {boxes[6 * i], static_cast<int32_t>(i)};
    std::sort(order_.begin(), order_.end(),
              [](const Entry& a, const Entry& b) { return a.minX < b.minX; });
    bounds_.resize(6 * n);
    // Bounds are copied in sorted order, so the inner loop reads memory sequentially.
    for (size_t i = 0; i < n; ++i)
        std::copy_n(boxes + 6 * static_cast<size_t>(order_[i].box), 6, &bounds_[6 * i]);
    for (size_t i = 0; i < n; ++i) {
        const double* p = &bounds_[6 * i];
        for (size_t j = i + 1; j < n; ++j) {
            const double* q = &bounds_[6 * j];
            // Minima ascend, so no later box can overlap p either; touching faces don't count.
            if (q[0] >= p[3]) break;
            if (p[0] < q[3] && p[1] < q[4] && q[1] < p[4] && p[2] < q[5] && q[2] < p[5]) {
                // Original indices, in sweep order, so the smaller index may come second.
                pairs.push_back(order_[i].box);
                pairs.push_back(order_[j].box);
            }
        }
    }
}

}  // namespace quorvex::bench
