#pragma once

// A plain scalar model of what `push` returns, written from the system's
// rules and sharing no code with the library, so that comparing the two
// finds faults in either.

#include <cstdint>
#include <vector>

namespace quorvex::testkit {

struct RefResult {
    int32_t count;                    // pairs written, what push returns
    std::vector<int32_t> pairFirst;   // `count` entries, compacted order
    std::vector<int32_t> pairSecond;  // `count` entries
    std::vector<float> density;       // one per box when requested, else empty
    std::vector<int32_t> pairCounts;  // one per sorted position (box count entries)
};

// `boxes` holds 6 * count doubles. laneWidth (4, 8 or 16) is the group width
// of the pair scan of the path being modelled; it matters only for scenes
// outside the valid coordinate range. Expects valid arguments (count >= 2);
// for count < 2 it returns an empty result, as push writes nothing then.
RefResult referencePush(const double* boxes, int32_t count, int32_t maxPairsPerBox,
                        int32_t cellSize, bool withDensity, int laneWidth);

// The pieces of the model, for tests that check one rule on its own.
struct RefRecord {
    int32_t boxIndex;
    uint64_t key;
};
uint64_t referenceKey(double minX, double minZ, int32_t cellSize);
int32_t referenceFixed(double coordinate);
// Orders records by key: the introsort for <= 256 records, stable above.
void referenceSort(std::vector<RefRecord>& records);

}  // namespace quorvex::testkit
