#pragma once

// Interposed allocation functions and thread start for the fault-injection
// and allocation-count tests. The hooks act only on the thread that armed
// them, so worker threads and the test framework are never disturbed, and
// the counts of one push are the same from run to run.

#include <cstddef>
#include <cstdint>

namespace quorvex::reliability {

// From now on, on this thread: count every allocation (malloc, calloc,
// realloc, aligned_alloc, posix_memalign, memalign, operator new) and fail
// the one numbered failAt (1-based; 0 fails none). Allocations that glibc
// makes inside pthread_create are neither counted nor failed: they depend on
// its stack cache, and thread starts have their own hook.
void armAllocations(uint64_t failAt = 0);
// Stops counting on this thread; returns how many allocations were counted.
uint64_t disarmAllocations();

// Same for thread starts: the start numbered failAt returns EAGAIN.
void armThreadStarts(uint64_t failAt = 0);
uint64_t disarmThreadStarts();

// Blocks allocated while counted and not yet freed (by any thread).
std::size_t trackedLiveBlocks();
// Forgets the tracked blocks without freeing them.
void clearTracked();

// Counts allocations and thread starts on this thread for its lifetime,
// failing the given ones; disarms on every way out.
class CountingScope {
public:
    explicit CountingScope(uint64_t failAllocationAt = 0, uint64_t failThreadStartAt = 0) {
        armAllocations(failAllocationAt);
        armThreadStarts(failThreadStartAt);
    }
    CountingScope(const CountingScope&) = delete;
    CountingScope& operator=(const CountingScope&) = delete;
    ~CountingScope() { finish(); }

    // Disarms (once) and keeps the counts.
    void finish() {
        if (done_) return;
        allocations_ = disarmAllocations();
        threadStarts_ = disarmThreadStarts();
        done_ = true;
    }
    uint64_t allocations() const { return allocations_; }
    uint64_t threadStarts() const { return threadStarts_; }

private:
    bool done_ = false;
    uint64_t allocations_ = 0;
    uint64_t threadStarts_ = 0;
};

}  // namespace quorvex::reliability
