#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace quorvex {

// One published loop: routine(chunkIndex, chunkCount, argument). The record
// and the closure behind `argument` live on the publishing thread's stack.
struct ParallelJob {
    void (*routine)(uint64_t chunkIndex, uint64_t chunkCount, void* argument);
    void* argument;
};

// The calling thread is participant 0; workers are participants 1..n-1.
// One job slot, announced by bumping `generation`; no mutex anywhere.
struct alignas(64) WorkerPool {
    std::vector<std::thread> threads;
    std::atomic<bool> running{true};   // workers loop while true
    std::atomic<bool> awake{false};    // true while a push runs its parallel stages
    std::atomic<uint64_t> generation{0};
    std::atomic<ParallelJob*> job{nullptr};
    // Polled by the caller, decremented by the workers: a cache line of its own.
    alignas(64) std::atomic<int32_t> pending{0};

    WorkerPool() = default;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool();
};

static_assert(alignof(WorkerPool) == 64);
static_assert(offsetof(WorkerPool, pending) % 64 == 0);
static_assert(sizeof(WorkerPool) % 64 == 0);

void restartWorkers(WorkerPool& pool, int32_t threadCount);
void stopWorkers(WorkerPool& pool);
void wakeWorkers(WorkerPool& pool);
void sleepWorkers(WorkerPool& pool);

// Participants of every loop: the workers plus the caller.
inline uint64_t participants(const WorkerPool& pool) { return pool.threads.size() + 1; }

// Publishes `job`, runs chunk 0 on the caller and spins until every worker
// has finished its chunk. Everything the workers wrote is visible afterwards.
void runJob(WorkerPool& pool, ParallelJob& job);

// Chunk i of n over [b, e), in unsigned 64-bit arithmetic.
inline uint64_t chunkBegin(uint64_t b, uint64_t e, uint64_t i, uint64_t n) {
    return b + ((e - b) * i) / n;
}

// Runs body(int32 begin, int32 end) over one contiguous chunk of [begin, end)
// per participant; empty chunks run no body.
template <class Body>
void parallelFor(WorkerPool& pool, uint64_t begin, uint64_t end, Body& body) {
    struct Closure {
        uint64_t begin, end;
        Body* body;
    } closure{begin, end, &body};
    ParallelJob job{[](uint64_t i, uint64_t n, void* argument) {
                        auto* c = static_cast<Closure*>(argument);
                        const uint64_t s = chunkBegin(c->begin, c->end, i, n);
                        const uint64_t t = chunkBegin(c->begin, c->end, i + 1, n);
                        if (t > s) (*c->body)(static_cast<int32_t>(s), static_cast<int32_t>(t));
                    },
                    &closure};
    runJob(pool, job);
}

}  // namespace quorvex
