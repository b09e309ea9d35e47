// The sort stage: orders the sort records by key.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "pipeline/stages.h"

namespace quorvex {
namespace {

// The radix sort of larger inputs: stable LSD passes over 8-bit digits. The
// records are cut into at most kSortPieces pieces; each piece keeps its own
// digit counts, so a pass needs no meeting of participants, only the end of
// the loop before it. A digit that is the same in every key sorts nothing and
// gets no pass.

constexpr int kDigits = 8;
constexpr uint64_t kSortPieces = 64;
// Records per piece at least: below two of these the sort runs on the caller.
constexpr uint64_t kSortGrain = 16384;

inline unsigned digit(uint64_t key, int pass) {
    return static_cast<unsigned>(key >> (8 * pass)) & 255u;
}

struct RadixSort {
    uint64_t n;
    uint64_t pieceSize;
    uint32_t* counts;    // piece k: 256 entries per digit
    uint64_t* andOr;     // piece k: AND and OR of its keys
};

// Counts of every digit of piece k, and the AND and OR of its keys.
void countAll(const RadixSort& sort, const SortRecord* src, uint64_t k, uint64_t b, uint64_t e) {
    uint32_t* c = sort.counts + k * 256 * kDigits;
    std::fill(c, c + 256 * kDigits, 0u);
    uint64_t all = ~uint64_t{0}, any = 0;
    for (uint64_t i = b; i < e; ++i) {
        const uint64_t key = src[i].key;
        all &= key;
        any |= key;
        for (int d = 0; d < kDigits; ++d) ++c[256 * d + digit(key, d)];
    }
    sort.andOr[2 * k] = all;
    sort.andOr[2 * k + 1] = any;
}

// Counts of one digit of piece k, into the slot of that digit.
void countOne(const RadixSort& sort, const SortRecord* src, int pass, uint64_t k, uint64_t b,
              uint64_t e) {
    uint32_t* c = sort.counts + k * 256 * kDigits + 256 * pass;
    std::fill(c, c + 256, 0u);
    for (uint64_t i = b; i < e; ++i) ++c[digit(src[i].key, pass)];
}

// Turns the counts of one digit into each piece's first destination per
// digit value: all records of a lower value first, then by piece order,
// which keeps equal digits in their order (the sort is stable).
void countsToOffsets(const RadixSort& sort, uint64_t pieces, int pass) {
    uint32_t total = 0;
    for (unsigned v = 0; v < 256; ++v)
        for (uint64_t k = 0; k < pieces; ++k) {
            uint32_t& c = sort.counts[k * 256 * kDigits + 256 * pass + v];
            const uint32_t here = c;
            c = total;
            total += here;
        }
}

void scatter(const RadixSort& sort, const SortRecord* src, SortRecord* dst, int pass,
             uint64_t k, uint64_t b, uint64_t e) {
    uint32_t offsets[256];
    std::memcpy(offsets, sort.counts + k * 256 * kDigits + 256 * pass, sizeof offsets);
    for (uint64_t i = b; i < e; ++i) dst[offsets[digit(src[i].key, pass)]++] = src[i];
}

void radixSort(SortRecord* records, uint64_t n, SortBuffers buffers, WorkerPool& pool) {
    std::vector<SortRecord>& sortScratch = buffers.scratch;
    std::vector<uint32_t>& sortCounts = buffers.histograms;
    std::vector<uint64_t>& sortKeyBits = buffers.keyBits;
    if (sortScratch.size() < n) sortScratch.resize(n);
    const uint64_t pieceSize = std::max(kSortGrain, (n + kSortPieces - 1) / kSortPieces);
    const uint64_t pieces = (n + pieceSize - 1) / pieceSize;
    if (sortCounts.size() < pieces * 256 * kDigits) sortCounts.resize(pieces * 256 * kDigits);
    if (sortKeyBits.size() < 2 * pieces) sortKeyBits.resize(2 * pieces);
    const RadixSort sort{n, pieceSize, sortCounts.data(), sortKeyBits.data()};

    SortRecord* src = records;
    SortRecord* dst = sortScratch.data();
    auto first = [&](uint64_t k, uint64_t b, uint64_t e) { countAll(sort, src, k, b, e); };
    parallelPieces(pool, 0, n, pieceSize, first);
    uint64_t all = ~uint64_t{0}, any = 0;
    for (uint64_t k = 0; k < pieces; ++k) {
        all &= sort.andOr[2 * k];
        any |= sort.andOr[2 * k + 1];
    }
    const uint64_t varying = all ^ any;  // bits that differ between some keys

    bool counted = true;  // the counts of the first pass are those of the input
    for (int pass = 0; pass < kDigits; ++pass) {
        if (digit(varying, pass) == 0) continue;
        if (!counted) {
            auto count = [&](uint64_t k, uint64_t b, uint64_t e) { countOne(sort, src, pass, k, b, e); };
            parallelPieces(pool, 0, n, pieceSize, count);
        }
        counted = false;
        countsToOffsets(sort, pieces, pass);
        auto move = [&](uint64_t k, uint64_t b, uint64_t e) { scatter(sort, src, dst, pass, k, b, e); };
        parallelPieces(pool, 0, n, pieceSize, move);
        std::swap(src, dst);
    }
    if (src != records) {
        auto back = [&](uint64_t, uint64_t b, uint64_t e) {
            std::memcpy(records + b, src + b, (e - b) * sizeof(SortRecord));
        };
        parallelPieces(pool, 0, n, pieceSize, back);
    }
}

// The introsort of small inputs. Its order of equal keys is part of the
// results (pair order, and which pairs a cap drops), so the library owns it
// rather than taking whatever its C++ library's std::sort does: median of
// three moved to the front, a two-ended partition, heapsort past the depth
// limit, runs of at most 16 records left to one final insertion sort.

inline bool keyLess(const SortRecord& a, const SortRecord& b) { return a.key < b.key; }

// Moves the hole at `hole` up towards `top` until `value` fits there.
void siftUp(SortRecord* first, int64_t hole, int64_t top, SortRecord value) {
    int64_t parent = (hole - 1) / 2;
    while (hole > top && keyLess(first[parent], value)) {
        first[hole] = first[parent];
        hole = parent;
        parent = (hole - 1) / 2;
    }
    first[hole] = value;
}

// Sends the hole at `hole` down to a leaf along the larger children, then
// places `value` on the way back up.
void adjustHeap(SortRecord* first, int64_t hole, int64_t len, SortRecord value) {
    const int64_t top = hole;
    int64_t child = hole;
    while (child < (len - 1) / 2) {
        child = 2 * (child + 1);
        if (keyLess(first[child], first[child - 1])) --child;
        first[hole] = first[child];
        hole = child;
    }
    if ((len & 1) == 0 && child == (len - 2) / 2) {
        child = 2 * (child + 1);
        first[hole] = first[child - 1];
        hole = child - 1;
    }
    siftUp(first, hole, top, value);
}

void heapSort(SortRecord* first, SortRecord* last) {
    const int64_t len = last - first;
    for (int64_t parent = (len - 2) / 2; parent >= 0; --parent)
        adjustHeap(first, parent, len, first[parent]);
    while (last - first > 1) {
        --last;
        const SortRecord value = *last;
        *last = *first;
        adjustHeap(first, 0, last - first, value);
    }
}

// Median of the second, middle and last keys swapped to the front, then the
// two-ended partition around it. Returns where the upper part begins.
SortRecord* partitionAroundMedian(SortRecord* first, SortRecord* last) {
    SortRecord* a = first + 1;
    SortRecord* b = first + (last - first) / 2;
    SortRecord* c = last - 1;
    SortRecord* median;
    if (keyLess(*a, *b))
        median = keyLess(*b, *c) ? b : (keyLess(*a, *c) ? c : a);
    else
        median = keyLess(*a, *c) ? a : (keyLess(*b, *c) ? c : b);
    std::swap(*first, *median);
    SortRecord* left = first + 1;
    SortRecord* right = last;
    for (;;) {
        while (keyLess(*left, *first)) ++left;
        --right;
        while (keyLess(*first, *right)) --right;
        if (!(left < right)) return left;
        std::swap(*left, *right);
        ++left;
    }
}

void introsortLoop(SortRecord* first, SortRecord* last, int depthLimit) {
    while (last - first > 16) {
        if (depthLimit == 0) {
            heapSort(first, last);
            return;
        }
        --depthLimit;
        SortRecord* cut = partitionAroundMedian(first, last);
        introsortLoop(cut, last, depthLimit);
        last = cut;
    }
}

// Each record goes behind the last earlier one whose key is not greater.
void insertionSort(SortRecord* first, SortRecord* last) {
    for (SortRecord* i = first + 1; i < last; ++i) {
        const SortRecord moving = *i;
        SortRecord* j = i;
        for (; j > first && keyLess(moving, *(j - 1)); --j) *j = *(j - 1);
        *j = moving;
    }
}

int floorLog2(uint64_t n) {
    int r = 0;
    for (; n > 1; n >>= 1) ++r;
    return r;
}

}  // namespace

void introsortByKey(SortRecord* records, uint64_t n) {
    if (n < 2) return;
    introsortLoop(records, records + n, 2 * floorLog2(n));
    insertionSort(records, records + n);
}

void sortByKey(SortRecord* records, uint64_t n, SortBuffers buffers, WorkerPool& pool) {
    if (n < 2) return;
    if (n <= kSmallSortLimit) {
        introsortByKey(records, n);
        return;
    }
    radixSort(records, n, buffers, pool);
}

}  // namespace quorvex
