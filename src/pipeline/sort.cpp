// "Sort": orders the sort records by key.

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstring>
#include <utility>

#include "pipeline/stages.h"

namespace quorvex {
namespace {

struct RecordSpan {
    SortRecord* records;
    uint64_t count;
};

// Shared state of one radix sort, on the caller's stack.
struct RadixSort {
    uint64_t n;
    uint64_t* histograms;  // row k: entries 256k .. 256k + 255
    std::barrier<>* barrier;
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
        sort.barrier->arrive_and_wait();
        const SortRecord* src = sort.source.records;
        for (uint64_t i = s; i < t; ++i) ++row[digit(src[i], pass)];
        sort.barrier->arrive_and_wait();
        int32_t expected = pass;
        if (sort.prefixPass.compare_exchange_strong(expected, pass + 1))
            computeOffsets(sort.histograms, participantCount);
        sort.barrier->arrive_and_wait();
        uint64_t offsets[256];
        std::memcpy(offsets, row, sizeof offsets);
        SortRecord* dst = sort.destination.records;
        for (uint64_t i = s; i < t; ++i) dst[offsets[digit(src[i], pass)]++] = src[i];
        sort.barrier->arrive_and_wait();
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
    // The barrier's state is the one allocation a steady-state push makes.
    std::barrier<> barrier(static_cast<std::ptrdiff_t>(p));
    RadixSort sort{n, sortHistograms.data(), &barrier, {}, {}, {records, n},
                   {sortScratch.data(), sortScratch.size()}};
    ParallelJob job{radixChunk, &sort};
    runJob(pool, job);
}

}  // namespace

void sortByKey(SortRecord* records, uint64_t n, std::vector<SortRecord>& sortScratch,
               std::vector<uint64_t>& sortHistograms, WorkerPool& pool) {
    if (n < 2) return;
    if (n <= kSmallSortLimit) {
        std::sort(records, records + n,
                  [](const SortRecord& a, const SortRecord& b) { return a.key < b.key; });
        return;
    }
    radixSort(records, n, sortScratch, sortHistograms, pool);
}

}  // namespace quorvex
