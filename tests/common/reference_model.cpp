#include "reference_model.h"

#include <immintrin.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace quorvex::testkit {
namespace {

constexpr double kOffset = 50000000.0;
constexpr double kScale = 64.0;
constexpr uint64_t kLow36 = (uint64_t{1} << 36) - 1;

// The processor's truncating conversions: NaN and out-of-range values give
// the most negative value, where a C++ cast would be undefined.
int64_t truncate64(double v) { return _mm_cvttsd_si64(_mm_set_sd(v)); }
int32_t truncate32(double v) { return _mm_cvttsd_si32(_mm_set_sd(v)); }

bool keyLess(const RefRecord& a, const RefRecord& b) { return a.key < b.key; }

// Median of the keys of the second, middle and last record, swapped to the
// front; then the two-ended partition. Returns where the upper part begins.
RefRecord* partitionAroundMedian(RefRecord* first, RefRecord* last) {
    RefRecord* second = first + 1;
    RefRecord* middle = first + (last - first) / 2;
    RefRecord* final = last - 1;
    const uint64_t a = second->key, b = middle->key, c = final->key;
    RefRecord* pivot;
    if (a < b)
        pivot = b < c ? middle : (a < c ? final : second);
    else
        pivot = a < c ? second : (b < c ? final : middle);
    std::swap(*first, *pivot);

    const uint64_t key = first->key;
    RefRecord* left = first + 1;
    RefRecord* right = last;
    for (;;) {
        while (left->key < key) ++left;
        --right;
        while (key < right->key) --right;
        if (!(left < right)) return left;
        std::swap(*left, *right);
        ++left;
    }
}

// Puts `value` into the heap of `size` records at first[0 ..) whose
// entry `hole` is free, below the subtree top `hole`: the hole sinks to a
// leaf along the larger child (the right one unless the left key is
// greater), then `value` rises from there while its parent's key is
// smaller. Equal keys end in whatever order exactly this walk leaves.
void placeInHeap(RefRecord* first, size_t hole, size_t size, RefRecord value) {
    const size_t top = hole;
    size_t child = hole;
    while (child < (size - 1) / 2) {
        child = 2 * child + 2;
        if (first[child].key < first[child - 1].key) --child;
        first[hole] = first[child];
        hole = child;
    }
    // A last parent with a left child only.
    if (size % 2 == 0 && child == (size - 2) / 2) {
        child = 2 * child + 1;
        first[hole] = first[child];
        hole = child;
    }
    while (hole > top) {
        const size_t parent = (hole - 1) / 2;
        if (!(first[parent].key < value.key)) break;
        first[hole] = first[parent];
        hole = parent;
    }
    first[hole] = value;
}

// The fallback past the depth limit: a heap built from the last parent
// down to the root, then the root swapped behind the shrinking heap, one
// record at a time.
void heapSort(RefRecord* first, RefRecord* last) {
    const size_t n = static_cast<size_t>(last - first);
    for (size_t parent = n / 2; parent-- > 0;) placeInHeap(first, parent, n, first[parent]);
    for (size_t size = n; size > 1; --size) {
        const RefRecord value = first[size - 1];
        first[size - 1] = first[0];
        placeInHeap(first, 0, size - 1, value);
    }
}

// Returns how many ranges went to the heap sort.
int introsortLoop(RefRecord* first, RefRecord* last, int depthLimit) {
    int heapSorts = 0;
    while (last - first > 16) {
        if (depthLimit == 0) {
            heapSort(first, last);
            return heapSorts + 1;
        }
        --depthLimit;
        RefRecord* cut = partitionAroundMedian(first, last);
        heapSorts += introsortLoop(cut, last, depthLimit);
        last = cut;
    }
    return heapSorts;
}

// Insertion of every record behind the last one whose key is not greater.
// Sorting the first 16 and then inserting each further record into the
// sorted prefix leaves exactly this order, so one loop serves both cases.
void insertionSort(RefRecord* first, RefRecord* last) {
    for (RefRecord* i = first + 1; i < last; ++i) {
        const RefRecord moving = *i;
        RefRecord* j = i;
        while (j > first && moving.key < (j - 1)->key) {
            *j = *(j - 1);
            --j;
        }
        *j = moving;
    }
}

int floorLog2(size_t n) {
    int r = 0;
    while (n > 1) {
        n >>= 1;
        ++r;
    }
    return r;
}

// The boxes in sorted order, one array per bound.
struct Sorted {
    std::vector<RefRecord> records;
    std::vector<int32_t> box, minX, minY, minZ, maxX, maxY, maxZ;
    std::vector<int32_t> runStart;  // first position of each run, then count
    std::vector<int32_t> runOf;
};

Sorted arrange(const double* boxes, int32_t count, int32_t cellSize) {
    std::vector<RefRecord> records(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        records[i] = {i, referenceKey(boxes[6 * size_t(i)], boxes[6 * size_t(i) + 2], cellSize)};
    referenceSort(records);

    Sorted s;
    s.records = records;
    for (int32_t p = 0; p < count; ++p) {
        const int32_t b = records[p].boxIndex;
        const double* x = boxes + 6 * size_t(b);
        s.box.push_back(b);
        s.minX.push_back(referenceFixed(x[0]));
        s.minY.push_back(referenceFixed(x[1]));
        s.minZ.push_back(referenceFixed(x[2]));
        s.maxX.push_back(referenceFixed(x[3]));
        s.maxY.push_back(referenceFixed(x[4]));
        s.maxZ.push_back(referenceFixed(x[5]));
        const uint64_t cell = records[p].key >> 36;
        if (p == 0 || cell != (records[p - 1].key >> 36)) s.runStart.push_back(p);
        s.runOf.push_back(static_cast<int32_t>(s.runStart.size()) - 1);
    }
    s.runStart.push_back(count);
    return s;
}

std::vector<float> densities(const Sorted& s, int32_t count) {
    std::vector<float> out(static_cast<size_t>(count));
    const size_t runs = s.runStart.size() - 1;
    for (size_t r = 0; r < runs; ++r) {
        const int32_t begin = s.runStart[r], end = s.runStart[r + 1];
        for (int32_t p = begin; p < end; ++p) {
            const int32_t lo = std::max(begin, p - 4);
            const int32_t hi = std::min(p + 4, end - 1);
            float value = 0.0f;
            if (hi > lo) {
                // The difference is taken modulo 2^32, as a 32-bit subtraction.
                const int32_t spread = static_cast<int32_t>(static_cast<uint32_t>(s.minX[hi]) -
                                                            static_cast<uint32_t>(s.minX[lo]));
                float d = static_cast<float>(spread);
                d = d * 0.015625f;
                d = d + 0.1f;
                value = static_cast<float>(hi - lo + 1) / d;
            }
            out[s.box[p]] = value;
        }
    }
    return out;
}

// The candidate scan of one position p, with groups of `width` candidates
// aligned on multiples of `width` in sorted position.
class Scan {
public:
    Scan(const Sorted& s, int32_t p, int32_t cap, int width, std::vector<int32_t>& partners)
        : s_(s), p_(p), cap_(cap), width_(width), partners_(partners) {}

    int32_t found() const { return static_cast<int32_t>(partners_.size()); }

    void range(int32_t from, int32_t to) {
        const int32_t firstGroup = (from + width_ - 1) / width_ * width_;
        const int32_t headEnd = std::min(to, firstGroup);
        int32_t q = from;
        for (; q < headEnd; ++q)
            if (!single(q)) return;
        for (; q + width_ <= to; q += width_)
            if (!group(q)) return;
        for (; q < to; ++q)
            if (!single(q)) return;
    }

private:
    bool past(int32_t q) const { return s_.minX[q] > s_.maxX[p_]; }

    bool overlaps(int32_t q) const {
        return s_.minX[q] < s_.maxX[p_] && s_.minX[p_] < s_.maxX[q] &&
               s_.minY[q] < s_.maxY[p_] && s_.minY[p_] < s_.maxY[q] &&
               s_.minZ[q] < s_.maxZ[p_] && s_.minZ[p_] < s_.maxZ[q];
    }

    bool full() const { return found() >= cap_; }

    bool single(int32_t q) {
        if (past(q) || full()) return false;
        if (overlaps(q)) partners_.push_back(s_.box[q]);
        return true;
    }

    // Only a group whose every candidate is past ends the scan; a past
    // candidate among live ones is merely not a pair.
    bool group(int32_t g) {
        bool allPast = true;
        int32_t hits[16];
        int hitCount = 0;
        for (int32_t q = g; q < g + width_; ++q) {
            allPast = allPast && past(q);
            if (overlaps(q)) hits[hitCount++] = q;
        }
        if (allPast) return false;
        if (hitCount == 0) return true;
        if (full()) return false;
        for (int k = 0; k < hitCount && !full(); ++k) partners_.push_back(s_.box[hits[k]]);
        return !full();
    }

    const Sorted& s_;
    int32_t p_;
    int32_t cap_;
    int width_;
    std::vector<int32_t>& partners_;  // this position's partners only
};

}  // namespace

uint64_t referenceKey(double minX, double minZ, int32_t cellSize) {
    const double invCellSize = 1.0 / static_cast<double>(cellSize);
    const uint64_t xKey = static_cast<uint64_t>(truncate64((minX + kOffset) * kScale)) & kLow36;
    const uint64_t cell = static_cast<uint64_t>(truncate64((minZ + kOffset) * invCellSize));
    return (cell << 36) | xKey;
}

int32_t referenceFixed(double coordinate) { return truncate32(coordinate * kScale); }

int referenceSort(std::vector<RefRecord>& records) {
    const size_t n = records.size();
    if (n < 2) return 0;
    if (n > 256) {
        std::stable_sort(records.begin(), records.end(), keyLess);
        return 0;
    }
    RefRecord* first = records.data();
    const int heapSorts = introsortLoop(first, first + n, 2 * floorLog2(n));
    insertionSort(first, first + n);
    return heapSorts;
}

RefResult referencePush(const double* boxes, int32_t count, int32_t maxPairsPerBox,
                        int32_t cellSize, bool withDensity, int laneWidth) {
    if (laneWidth != 4 && laneWidth != 8 && laneWidth != 16)
        throw std::invalid_argument("referencePush: lane width must be 4, 8 or 16");
    RefResult result{};
    if (count < 2) return result;
    const Sorted s = arrange(boxes, count, cellSize);
    if (withDensity) result.density = densities(s, count);
    result.sorted = s.records;
    for (int64_t c = 0; c < 6 * int64_t{count}; ++c)
        result.fixed.push_back(referenceFixed(boxes[c]));

    const int32_t runs = static_cast<int32_t>(s.runStart.size()) - 1;
    std::vector<int32_t> partners;
    for (int32_t p = 0; p < count; ++p) {
        partners.clear();
        Scan scan(s, p, maxPairsPerBox, laneWidth, partners);
        const int32_t r = s.runOf[p];
        scan.range(p + 1, s.runStart[r + 1]);
        if (scan.found() < maxPairsPerBox && r + 1 < runs)
            scan.range(s.runStart[r + 1], s.runStart[r + 2]);
        result.pairCounts.push_back(scan.found());
        for (int32_t partner : partners) {
            result.pairFirst.push_back(s.box[p]);
            result.pairSecond.push_back(partner);
        }
    }
    result.count = static_cast<int32_t>(result.pairFirst.size());
    return result;
}

}  // namespace quorvex::testkit
