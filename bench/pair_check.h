#pragma once

// Pair sets in one canonical form, and two independent ground truths:
// brute force (every pair tested) and a uniform grid.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvex::bench {

// The strict test: interiors overlap on all three axes; touching is no pair.
inline bool strictOverlap(const double* boxes, int32_t a, int32_t b) {
    const double* p = boxes + 6 * static_cast<size_t>(a);
    const double* q = boxes + 6 * static_cast<size_t>(b);
    return p[0] < q[3] && q[0] < p[3] && p[1] < q[4] && q[1] < p[4] && p[2] < q[5] && q[2] < p[5];
}

// Interleaved pairs a0, b0, a1, b1, ... as the peers produce them.
using PairList = std::vector<int32_t>;

// An unordered pair set: for each box a, its partners b > a in ascending
// order. Two sets are equal exactly when their tables are.
struct PairTable {
    std::vector<size_t> offsets;  // count + 1 entries
    std::vector<int32_t> partners;
    size_t pairs() const { return partners.size(); }
};

// From n pairs (first[i * stride], second[i * stride]). A box index out of
// range, a box paired with itself or a pair listed twice is reported in
// `problem` (empty when the list is clean).
PairTable tabulate(int32_t count, const int32_t* first, const int32_t* second, size_t n,
                   size_t stride, std::string& problem);
PairTable tabulate(int32_t count, const PairList& pairs, std::string& problem);

// Empty when equal, otherwise what differs (first missing and extra pair).
std::string difference(const PairTable& expected, const PairTable& actual);

// The pairs of `pairs` that pass the strict test (for peers that report
// touching or merely nearby boxes too).
PairList strictOnly(const double* boxes, const PairList& pairs);

// Every pair tested; quadratic, for small counts.
PairList bruteForcePairs(const double* boxes, int32_t count, unsigned threads);

// Boxes binned by their minimum corner in cells as large as the largest
// extent on each axis: overlapping boxes lie in the same or adjacent cells.
PairList gridPairs(const double* boxes, int32_t count, unsigned threads);

// The largest number of partners any one box has.
int32_t maxPartners(const PairTable& table, int32_t count);

}  // namespace quorvex::bench
