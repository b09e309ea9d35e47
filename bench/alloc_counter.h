#pragma once

// Counts the heap allocations of the whole process: the benchmark binary
// interposes the C allocator's entry points (operator new reaches them too).

#include <cstdint>

namespace quorvex::bench {

struct AllocationCount {
    uint64_t calls;
    uint64_t bytes;
};

AllocationCount allocationsSoFar();

}  // namespace quorvex::bench
