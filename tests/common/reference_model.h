#pragma once

// A plain scalar model of what `push` returns, written out step by step and
// sharing no code with the library (nor any algorithm of the C++ library
// whose result order is unspecified), so that comparing the two finds
// faults in either.

#include <cstdint>
#include <vector>

namespace quorvex::testkit {

struct RefRecord {
    int32_t boxIndex;
    uint64_t key;
};

struct RefResult {
    int32_t count;                    // pairs written, what push returns
    std::vector<int32_t> pairFirst;   // `count` entries, compacted order
    std::vector<int32_t> pairSecond;  // `count` entries
    std::vector<float> density;       // one per box when requested, else empty
    std::vector<int32_t> pairCounts;  // one per sorted position (box count entries)
    std::vector<RefRecord> sorted;    // the sort records in sorted order
    std::vector<int32_t> fixed;       // six fixed-point coordinates per box, input order
};

// `boxes` holds 6 * count doubles. laneWidth (4, 8 or 16) is the group width
// of the pair scan of the path being modelled; it matters only for scenes
// outside the valid coordinate range. Expects valid arguments (count >= 2);
// for count < 2 it returns an empty result, as push writes nothing then.
RefResult referencePush(const double* boxes, int32_t count, int32_t maxPairsPerBox,
                        int32_t cellSize, bool withDensity, int laneWidth);

// The pieces of the model, for tests that check one rule on its own.
uint64_t referenceKey(double minX, double minZ, int32_t cellSize);
int32_t referenceFixed(double coordinate);
// Orders records by key: the introsort for <= 256 records, stable above.
// Returns how many ranges the introsort finished with its heap sort, so
// that a test can tell that its inputs reach that fallback.
int referenceSort(std::vector<RefRecord>& records);

}  // namespace quorvex::testkit
