#include "context/worker_pool.h"

#include <immintrin.h>

namespace quorvex {
namespace {

void workerLoop(WorkerPool* pool, uint64_t index, uint64_t chunkCount) {
    if (!pool->running.load(std::memory_order_acquire)) return;
    uint64_t last = 0;
    for (;;) {
        // Acquire: a raised generation publishes the job stored before it.
        const uint64_t g = pool->generation.load(std::memory_order_acquire);
        if (g > last) {
            ParallelJob* job = pool->job.load(std::memory_order_acquire);
            if (job != nullptr) job->routine(index, chunkCount, job->argument);
            // Release: the caller sees this chunk's writes once pending is 1.
            pool->pending.fetch_sub(1, std::memory_order_release);
            last = g;
        } else {
            _mm_pause();
            // While awake the wait would return at once; testing first keeps
            // the spinning pass off the shared waiter bookkeeping. Asleep,
            // the wait spins briefly and then blocks in the kernel.
            if (!pool->awake.load(std::memory_order_acquire))
                pool->awake.wait(false, std::memory_order_acquire);
        }
        if (!pool->running.load(std::memory_order_acquire)) return;
    }
}

}  // namespace

WorkerPool::~WorkerPool() { stopWorkers(*this); }

void stopWorkers(WorkerPool& pool) {
    if (pool.threads.empty()) return;
    pool.running.store(false, std::memory_order_release);
    // Wake the sleepers so they see running == false and return.
    pool.awake.store(true, std::memory_order_release);
    pool.awake.notify_all();
    for (std::thread& t : pool.threads) t.join();
    pool.threads.clear();
}

void restartWorkers(WorkerPool& pool, int32_t threadCount) {
    stopWorkers(pool);
    pool.generation.store(0, std::memory_order_relaxed);
    // A stop leaves awake set; clear it before starting anyone, so that
    // workers started before a refused thread start sleep instead of
    // spinning until the next push.
    pool.awake.store(false, std::memory_order_release);
    const int64_t total = threadCount == 0 ? 1 : static_cast<int64_t>(threadCount);
    pool.running.store(true, std::memory_order_release);
    if (total <= 1) return;
    pool.threads.reserve(static_cast<size_t>(total - 1));
    for (int64_t i = 1; i < total; ++i)
        pool.threads.emplace_back(workerLoop, &pool, static_cast<uint64_t>(i),
                                  static_cast<uint64_t>(total));
}

void wakeWorkers(WorkerPool& pool) {
    pool.awake.store(true, std::memory_order_release);
    pool.awake.notify_all();
}

void sleepWorkers(WorkerPool& pool) { pool.awake.store(false, std::memory_order_release); }

void runJob(WorkerPool& pool, ParallelJob& job) {
    const uint64_t n = participants(pool);
    pool.job.store(&job, std::memory_order_release);
    pool.pending.fetch_add(static_cast<int32_t>(n), std::memory_order_relaxed);
    // Release, last: a worker that sees this generation sees job and pending.
    pool.generation.fetch_add(1, std::memory_order_release);
    job.routine(0, n, job.argument);
    // Acquire: pairs with the workers' release decrements.
    while (pool.pending.load(std::memory_order_acquire) != 1) _mm_pause();
    pool.job.store(nullptr, std::memory_order_release);
    pool.pending.store(0, std::memory_order_release);
}

}  // namespace quorvex
