/*
 * Turns pair lists into sorted per-box tables that can be compared, and computes reference lists
 * to compare against. The two searches and the strict filter yield interleaved lists, tabulate
 * brings a list into table form whatever its order, and difference names where two tables part.
 * The searches give every thread its own output list and join these afterwards, so their order
 * depends on the thread count until tabulated.
 */
#include "pair_check.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace quorvex::bench {
namespace {

// Runs body(t) on `threads` threads and joins them.
template <class Body>
void onThreads(unsigned threads, Body body) {
    std::vector<std::thread> pool;
    // The calling thread takes t = 0 itself, so threads - 1 are started. Bodies that capture by
    // reference share the caller's data, hence the joins before returning.
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(body, t);
    body(0u);
    for (std::thread& th : pool) th.join();
}

PairList concat(std::vector<PairList>& parts) {
    size_t total = 0;
    for (const PairList& p : parts) total += p.size();
    PairList all;
    all.reserve(total);
    for (PairList& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
        // Swapping with an empty list frees the copied part's buffer at once; clear() would keep
        // it.
        PairList().swap(p);
    }
    return all;
}

}  // namespace

// Counts the partners per row, turns the counts into row starts, then places the partners. With
// count 3 and pairs (2, 0), (1, 2) the offsets go from 0, 1, 1, 0 to 0, 1, 2, 2 and the partners
// are 2, 2. Bad pairs are dropped, but a pair listed twice stays in the table twice; only the
// first problem found is reported.
PairTable tabulate(int32_t count, const int32_t* first, const int32_t* second, size_t n,
                   size_t stride, std::string& problem) {
    problem.clear();
    PairTable t;
    t.offsets.assign(static_cast<size_t>(count) + 1, 0);
    auto valid = [count](int32_t v) { return v >= 0 && v < count; };
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        const int32_t a = first[i * stride], b = second[i * stride];
        if (!valid(a) || !valid(b) || a == b) {
            if (problem.empty())
                problem = "bad pair (" + std::to_string(a) + ", " + std::to_string(b) + ")";
            continue;
        }
        ++t.offsets[static_cast<size_t>(std::min(a, b)) + 1];
        ++kept;
    }
    for (int32_t a = 0; a < count; ++a) t.offsets[a + 1] += t.offsets[a];
    t.partners.resize(kept);
    std::vector<size_t> fill(t.offsets.begin(), t.offsets.end() - 1);
    for (size_t i = 0; i < n; ++i) {
        const int32_t a = first[i * stride], b = second[i * stride];
        // Must match the test of the counting pass: a pair placed but not counted would overrun
        // its row.
        if (!valid(a) || !valid(b) || a == b) continue;
        t.partners[fill[std::min(a, b)]++] = std::max(a, b);
    }
    for (int32_t a = 0; a < count; ++a) {
        const auto begin = t.partners.begin() + static_cast<std::ptrdiff_t>(t.offsets[a]);
        const auto end = t.partners.begin() + static_cast<std::ptrdiff_t>(t.offsets[a + 1]);
        // Brings repeated partners side by side for adjacent_find, and gives difference the order
        // its binary searches need.
        std::sort(begin, end);
        const auto dup = std::adjacent_find(begin, end);
        if (dup != end && problem.empty())
            problem = "pair (" + std::to_string(a) + ", " + std::to_string(*dup) + ") listed twice";
    }
    return t;
}

PairTable tabulate(int32_t count, const PairList& pairs, std::string& problem) {
    // With stride 2, first[2 * i] and second[2 * i] are the two halves of interleaved pair i.
    return tabulate(count, pairs.data(), pairs.data() + 1, pairs.size() / 2, 2, problem);
}

std::string difference(const PairTable& expected, const PairTable& actual) {
    // Checked first because the walk below indexes both offset arrays with the same box numbers.
    if (expected.offsets.size() != actual.offsets.size()) return "different box counts";
    if (expected.offsets == actual.offsets && expected.partners == actual.partners) return {};
    std::string out = std::to_string(expected.pairs()) + " pairs expected, " +
                      std::to_string(actual.pairs()) + " found";
    const size_t count = expected.offsets.size() - 1;
    bool missing = false, extra = false;
    for (size_t a = 0; a < count && !(missing && extra); ++a) {
        const auto eb = expected.partners.begin() + static_cast<std::ptrdiff_t>(expected.offsets[a]);
        const auto ee = expected.partners.begin() + static_cast<std::ptrdiff_t>(expected.offsets[a + 1]);
        const auto ab = actual.partners.begin() + static_cast<std::ptrdiff_t>(actual.offsets[a]);
        const auto ae = actual.partners.begin() + static_cast<std::ptrdiff_t>(actual.offsets[a + 1]);
        for (auto it = eb; it != ee && !missing; ++it)
            if (!std::binary_search(ab, ae, *it)) {
                out += "; missing (" + std::to_string(a) + ", " + std::to_string(*it) + ")";
                missing = true;
            }
        for (auto it = ab; it != ae && !extra; ++it)
            if (!std::binary_search(eb, ee, *it)) {
                out += "; extra (" + std::to_string(a) + ", " + std::to_string(*it) + ")";
                extra = true;
            }
    }
    return out;
}

PairList strictOnly(const double* boxes, const PairList& pairs) {
    PairList kept;
    kept.reserve(pairs.size());
    for (size_t i = 0; i + 1 < pairs.size(); i += 2)
        if (strictOverlap(boxes, pairs[i], pairs[i + 1])) {
            kept.push_back(pairs[i]);
            kept.push_back(pairs[i + 1]);
        }
    return kept;
}

PairList bruteForcePairs(const double* boxes, int32_t count, unsigned threads) {
    std::vector<PairList> parts(threads);
    // A thread appends only to parts[t], so no lock is needed. Starting b at a + 1 yields a pair
    // once, smaller index first.
    onThreads(threads, [&](unsigned t) {
        // Rows dealt out round-robin: the triangle's rows shrink.
        for (int32_t a = static_cast<int32_t>(t); a < count; a += static_cast<int32_t>(threads))
            for (int32_t b = a + 1; b < count; ++b)
                if (strictOverlap(boxes, a, b)) {
                    parts[t].push_back(a);
                    parts[t].push_back(b);
                }
    });
    return concat(parts);
}

PairList gridPairs(const double* boxes, int32_t count, unsigned threads) {
    double lo[3] = {INFINITY, INFINITY, INFINITY}, extent[3] = {0, 0, 0};
    for (int32_t i = 0; i < count; ++i)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], boxes[6 * static_cast<size_t>(i) + k]);
            extent[k] = std::max(extent[k], boxes[6 * static_cast<size_t>(i) + k + 3] -
                                                boxes[6 * static_cast<size_t>(i) + k]);
        }
    // 21 bits per axis; the scenes span far fewer cells than that.
    auto cellOf = [&](int32_t i, int k) {
        // The + 1 makes the lowest cell 1, so the x - 1, y - 1 and z - 1 of the search below
        // cannot wrap around.
        return static_cast<uint64_t>(
            std::floor((boxes[6 * static_cast<size_t>(i) + k] - lo[k]) / extent[k]) + 1);
    };
    auto keyOf = [](uint64_t x, uint64_t y, uint64_t z) { return (z << 42) | (y << 21) | x; };
    std::vector<std::pair<uint64_t, int32_t>> cells(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        cells[i] = {keyOf(cellOf(i, 0), cellOf(i, 1), cellOf(i, 2)), i};
    std::sort(cells.begin(), cells.end());

    std::vector<PairList> parts(threads);
    onThreads(threads, [&](unsigned t) {
        for (int32_t a = static_cast<int32_t>(t); a < count; a += static_cast<int32_t>(threads)) {
            const uint64_t x = cellOf(a, 0), y = cellOf(a, 1), z = cellOf(a, 2);
            for (uint64_t dz = 0; dz < 3; ++dz)
                for (uint64_t dy = 0; dy < 3; ++dy) {
                    // X fills the lowest bits of the key, so the three cells x - 1 to x + 1 of a
                    // row are one contiguous range of the sorted array, and nine ranges cover the
                    // 27 neighbouring cells. Index -1 sorts before the real boxes of the first
                    // cell, so none of them is skipped.
                    const std::pair<uint64_t, int32_t> from{keyOf(x - 1, y + dy - 1, z + dz - 1), -1};
                    const uint64_t last = keyOf(x + 1, y + dy - 1, z + dz - 1);
                    for (auto it = std::lower_bound(cells.begin(), cells.end(), from);
                         it != cells.end() && it->first <= last; ++it)
                        if (it->second > a && strictOverlap(boxes, a, it->second)) {
                            parts[t].push_back(a);
                            parts[t].push_back(it->second);
                        }
                }
        }
    });
    return concat(parts);
}

// The table lists a pair only under its smaller index, so both ends are counted: with pairs (0, 1)
// and (1, 2), row 1 holds one partner but box 1 has degree 2.
int32_t maxPartners(const PairTable& table, int32_t count) {
    std::vector<int32_t> degree(static_cast<size_t>(count), 0);
    for (int32_t a = 0; a < count; ++a)
        for (size_t j = table.offsets[a]; j < table.offsets[a + 1]; ++j) {
            ++degree[a];
            ++degree[table.partners[j]];
        }
    return count == 0 ? 0 : *std::max_element(degree.begin(), degree.end());
}

}  // namespace quorvex::bench
