// The sort stage: orders the sort records by key.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include <immintrin.h>

#include "pipeline/stages.h"

namespace quorvex {
namespace {

// The meeting point between the phases of a pass. Participants spin with
// pause for a short while, since the others are normally a few microseconds
// away, and then block in the kernel, so that a descheduled participant costs
// the others no processor time. A phase makes every write before an arrival
// visible to every participant after it. Needs no storage of its own.
class PhaseBarrier {
public:
    explicit PhaseBarrier(uint32_t participants) : participants_(participants) {}

    void arriveAndWait() {
        const uint32_t phase = phase_.load(std::memory_order_acquire);
        // acq_rel: the last arrival acquires every earlier arrival's writes.
        if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == participants_) {
            arrived_.store(0, std::memory_order_relaxed);
            // Release: publishes the reset and everyone's writes with the phase.
            phase_.fetch_add(1, std::memory_order_release);
            phase_.notify_all();
            return;
        }
        for (int spin = 0; spin < kSpins; ++spin) {
            if (phase_.load(std::memory_order_acquire) != phase) return;
            _mm_pause();
        }
        while (phase_.load(std::memory_order_acquire) == phase)
            phase_.wait(phase, std::memory_order_acquire);
    }

private:
    static constexpr int kSpins = 4096;
    const uint32_t participants_;
    alignas(64) std::atomic<uint32_t> arrived_{0};
    alignas(64) std::atomic<uint32_t> phase_{0};
};

struct RecordSpan {
    SortRecord* records;
    uint64_t count;
};

// Shared state of one radix sort, on the caller's stack.
struct RadixSort {
    uint64_t n;
    uint64_t* histograms;  // row k: entries 256k .. 256k + 255
    PhaseBarrier* barrier;
    std::atomic<int32_t> prefixPass{0};  // elects who computes a pass's offsets
    std::atomic<int32_t> swapPass{0};    // elects who swaps the buffers
    RecordSpan source;
    RecordSpan destination;
};

inline unsigned digit(const SortRecord& r, int pass) {
    return static_cast<unsigned>(r.key >> (8 * pass)) & 255u;
}

// Exclusive running sum over digits, and within a digit over participants.
void computeOffsets(uint64_t* histograms, uint64_t participantCount) {
    uint64_t total = 0;
    for (unsigned d = 0; d < 256; ++d)
        for (uint64_t k = 0; k < participantCount; ++k) {
            const uint64_t c = histograms[256 * k + d];
            histograms[256 * k + d] = total;
            total += c;
        }
}

void radixChunk(uint64_t k, uint64_t participantCount, void* argument) {
    auto& sort = *static_cast<RadixSort*>(argument);
    const uint64_t s = chunkBegin(0, sort.n, k, participantCount);
    const uint64_t t = chunkBegin(0, sort.n, k + 1, participantCount);
    uint64_t* row = sort.histograms + 256 * k;
    for (int32_t pass = 0; pass < 8; ++pass) {
        std::fill(row, row + 256, uint64_t{0});
        sort.barrier->arriveAndWait();
        const SortRecord* src = sort.source.records;
        for (uint64_t i = s; i < t; ++i) ++row[digit(src[i], pass)];
        sort.barrier->arriveAndWait();
        int32_t expected = pass;
        if (sort.prefixPass.compare_exchange_strong(expected, pass + 1))
            computeOffsets(sort.histograms, participantCount);
        sort.barrier->arriveAndWait();
        uint64_t offsets[256];
        std::memcpy(offsets, row, sizeof offsets);
        SortRecord* dst = sort.destination.records;
        for (uint64_t i = s; i < t; ++i) dst[offsets[digit(src[i], pass)]++] = src[i];
        sort.barrier->arriveAndWait();
        expected = pass;
        // The next pass's first barrier orders this swap before any read.
        if (sort.swapPass.compare_exchange_strong(expected, pass + 1))
            std::swap(sort.source, sort.destination);
    }
}

void radixSort(SortRecord* records, uint64_t n, std::vector<SortRecord>& sortScratch,
               std::vector<uint64_t>& sortHistograms, WorkerPool& pool) {
    if (sortScratch.size() < n) sortScratch.resize(n);
    const uint64_t p = participants(pool);
    if (sortHistograms.size() < 256 * p) sortHistograms.resize(256 * p);
    PhaseBarrier barrier(static_cast<uint32_t>(p));
    RadixSort sort{n, sortHistograms.data(), &barrier, {}, {}, {records, n},
                   {sortScratch.data(), sortScratch.size()}};
    ParallelJob job{radixChunk, &sort};
    runJob(pool, job);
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

void sortByKey(SortRecord* records, uint64_t n, std::vector<SortRecord>& sortScratch,
               std::vector<uint64_t>& sortHistograms, WorkerPool& pool) {
    if (n < 2) return;
    if (n <= kSmallSortLimit) {
        introsortByKey(records, n);
        return;
    }
    radixSort(records, n, sortScratch, sortHistograms, pool);
}

}  // namespace quorvex
