/*
 * Measures the cost of just touching a push's memory: a pass reads every box coordinate and
 * overwrites every pair entry, with no search between. The calling thread takes share 0 and
 * persistent workers take the rest. Passes must come one at a time, since they share one body
 * pointer, generation and pending count.
 */
#include "memory_floor.h"

#include <immintrin.h>

#include <cstring>

namespace quorvex::bench {
namespace {
constexpr int kSpins = 1 << 18;  // some milliseconds of pause instructions
}  // namespace

MemoryFloor::MemoryFloor(unsigned threads) : threads_(threads), sinks_(8 * threads) {
    for (unsigned i = 1; i < threads_; ++i) workers_.emplace_back(&MemoryFloor::worker, this, i);
}

MemoryFloor::~MemoryFloor() {
    stop_.store(true, std::memory_order_release);
    // Bumped after the stop flag, so a worker that sees the new generation also sees the flag;
    // without the bump, sleepers would never wake.
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    for (std::thread& t : workers_) t.join();
}

void MemoryFloor::worker(unsigned index) {
    uint64_t seen = 0;
    for (;;) {
        // Spins a while, so back-to-back passes start without a wake-up, as
        // a push's stages do; then sleeps, so the floor steals no time from
        // the other methods.
        for (int spin = 0; spin < kSpins && generation_.load(std::memory_order_acquire) == seen;
             ++spin)
            _mm_pause();
        generation_.wait(seen, std::memory_order_acquire);
        seen = generation_.load(std::memory_order_acquire);
        if (stop_.load(std::memory_order_acquire)) return;
        (*body_)(index, threads_);
        pending_.fetch_sub(1, std::memory_order_release);
    }
}

void MemoryFloor::runOnAll(const std::function<void(unsigned, unsigned)>& body) {
    // A borrowed pointer, valid because this call returns only once pending_ reaches zero.
    body_ = &body;
    // Set before the generation is released, or an early worker's decrement would be overwritten
    // and the wait below would never end.
    pending_.store(static_cast<int32_t>(threads_) - 1, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    body(0, threads_);
    while (pending_.load(std::memory_order_acquire) != 0) _mm_pause();
}

void MemoryFloor::pass(const double* boxes, int32_t count, int32_t* pairFirst,
                       int32_t* pairSecond, int32_t pairs) {
    const size_t words = 6 * static_cast<size_t>(count);
    const auto entries = static_cast<size_t>(pairs);
    runOnAll([&](unsigned i, unsigned n) {
        uint64_t sum = 0;
        // Shares meet without gaps: 18 words on 4 threads split at 0, 4, 9, 13, 18.
        for (size_t w = words * i / n; w < words * (i + 1) / n; ++w) {
            uint64_t bits;
            std::memcpy(&bits, boxes + w, sizeof bits);
            sum += bits;
        }
        // Storing the sum gives the reads a use, so they aren't optimised away.
        sinks_[8 * i] = sum;
        for (size_t e = entries * i / n; e < entries * (i + 1) / n; ++e) {
            pairFirst[e] = static_cast<int32_t>(e);
            pairSecond[e] = static_cast<int32_t>(e + 1);
        }
    });
}

}  // namespace quorvex::bench
