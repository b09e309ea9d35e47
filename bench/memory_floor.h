#pragma once

// The memory floor of a push: one read of the input boxes and one write of
// the pairs, split over all threads. No broad phase can be faster than the
// memory traffic it must cause at least.

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace quorvex::bench {

class MemoryFloor {
public:
    explicit MemoryFloor(unsigned threads);
    ~MemoryFloor();
    MemoryFloor(const MemoryFloor&) = delete;
    MemoryFloor& operator=(const MemoryFloor&) = delete;

    // Reads the 6 * count doubles of `boxes` and writes `pairs` entries of
    // both pair arrays.
    void pass(const double* boxes, int32_t count, int32_t* pairFirst, int32_t* pairSecond,
              int32_t pairs);

private:
    void runOnAll(const std::function<void(unsigned, unsigned)>& body);
    void worker(unsigned index);

    unsigned threads_;
    std::vector<std::thread> workers_;
    const std::function<void(unsigned, unsigned)>* body_ = nullptr;
    std::atomic<uint64_t> generation_{0};  // raised to publish body_
    std::atomic<int32_t> pending_{0};      // workers still in the current pass
    std::atomic<bool> stop_{false};
    std::vector<uint64_t> sinks_;  // one cache line per thread keeps the reads alive
};

}  // namespace quorvex::bench
