#include "context/worker_pool.h"

#include <immintrin.h>
#include <sched.h>
#include <x86intrin.h>

namespace quorvex {
namespace {

inline uint64_t countOf(uint64_t announced) { return (announced >> 16) & 0xFFFF; }
inline uint32_t generationOf(uint64_t word) { return static_cast<uint32_t>(word >> 32); }
inline uint64_t nextOf(uint64_t cursor) { return (cursor >> 16) & 0xFFFF; }
inline uint64_t endOf(uint64_t cursor) { return cursor & 0xFFFF; }

// How long a participant with nothing to do spins before it blocks, in
// time-stamp counter ticks (about 80 to 200 microseconds): long enough to
// outlast the uneven end of a stage and catch the next one without a
// wake-up, which on a virtual machine may take 150 microseconds and more
// before the woken thread runs; short enough that surplus threads on busy
// cores soon get out of the way. Spinning yields the processor (spinFor),
// and between pushes nothing spins at all.
constexpr uint64_t kSpinTicks = 400000;

// Work left in a loop that is worth waking blocked workers for, in ticks
// (about 200 microseconds): a wake-up costs the caller a system call, and
// on a virtual machine the woken worker may start 150 microseconds and more
// later. (At half this, a push of 1,000 hotspot boxes on 8 and 14 threads
// took 1.23 to 1.40 times as long, and up to 1.15 times one thread's, on a
// host whose wake-ups were slow; 2,000 boxes 1.09 times; 4,000 to 6,000
// boxes of every scene the same.)
constexpr uint64_t kWorthWakingTicks = 500000;

// Runs pieces [first, last) of `job` on the calling thread, participant self.
void runInline(const ParallelJob& job, uint64_t self, uint64_t first, uint64_t last) {
    for (uint64_t piece = first; piece < last; ++piece) {
        const uint64_t b = job.begin + piece * job.pieceSize;
        const uint64_t e = job.end - b < job.pieceSize ? job.end : b + job.pieceSize;
        job.routine(self, piece, b, e, job.argument);
    }
}

// Claims and runs pieces of loop `generation` until none is left: first
// from the share of participant `self`, then from the others' in turn,
// calling afterPiece() after each.
template <class AfterPiece>
void runPieces(WorkerPool& pool, uint64_t self, uint32_t generation, AfterPiece afterPiece) {
    const uint64_t count = pool.shareCount;
    for (uint64_t i = 0; i < count; ++i) {
        std::atomic<uint64_t>& share = pool.shares[(self + i) % count].cursor;
        uint64_t cursor = share.load(std::memory_order_acquire);
        while (generationOf(cursor) == generation && nextOf(cursor) < endOf(cursor)) {
            // Acquire: the loop was published (release store of `claim`)
            // after its shares and its job, which stays unchanged until
            // this piece is done.
            if (!share.compare_exchange_weak(cursor, cursor + (uint64_t{1} << 16),
                                             std::memory_order_acquire, std::memory_order_acquire))
                continue;
            const uint64_t piece = nextOf(cursor);
            runInline(pool.job, self, piece, piece + 1);
            // Release: the caller sees this piece's writes once pending is 0.
            if (pool.pending.fetch_sub(1, std::memory_order_acq_rel) == 1)
                pool.pending.notify_one();
            afterPiece();
            cursor = share.load(std::memory_order_acquire);
        }
    }
}

// Spins until `done()` or the spin time is up; returns done(). Every few
// pauses it yields the processor, which costs nothing on an idle core and
// lets the thread that has work run where threads outnumber cores.
template <class Done>
bool spinFor(Done done) {
    const uint64_t start = __rdtsc();
    for (uint32_t spin = 1; !done(); ++spin) {
        if (__rdtsc() - start > kSpinTicks) return false;
        _mm_pause();
        if (spin % 64 == 0) sched_yield();
    }
    return true;
}

// Wakes up to two blocked workers, fewer when fewer pieces are left. Each
// woken worker that still finds pieces left wakes two more, so a large loop
// reaches every worker in a few steps, and no thread pays for more than two
// wake-ups.
void wakeSleepers(WorkerPool& pool, uint64_t piecesLeft) {
    if (piecesLeft == 0 || pool.sleepers.load(std::memory_order_seq_cst) == 0) return;
    pool.signal.fetch_add(1, std::memory_order_seq_cst);
    pool.signal.notify_one();
    if (piecesLeft > 1) pool.signal.notify_one();
}

void workerLoop(WorkerPool* pool, uint32_t index) {
    if (pool->startHook != nullptr) pool->startHook(index);
    for (;;) {
        if (!pool->running.load(std::memory_order_acquire)) return;
        const uint64_t seen = pool->claim.load(std::memory_order_acquire);
        if (countOf(seen) != 0) runPieces(*pool, index, generationOf(seen), [] {});
        auto changed = [pool, seen] {
            return pool->claim.load(std::memory_order_relaxed) != seen ||
                   !pool->running.load(std::memory_order_relaxed);
        };
        // While a push runs, the next stage usually comes within microseconds.
        auto changedOrOver = [pool, &changed] {
            return changed() || !pool->awake.load(std::memory_order_relaxed);
        };
        if (pool->awake.load(std::memory_order_relaxed) && spinFor(changedOrOver) && changed())
            continue;
        // Block until a publisher raises the signal. The signal is read
        // before the sleeper count is raised and the cursor read again
        // (all sequentially consistent), so a publisher either sees this
        // sleeper and raises the signal, or its new cursor is seen here.
        const uint32_t signal = pool->signal.load(std::memory_order_seq_cst);
        pool->sleepers.fetch_add(1, std::memory_order_seq_cst);
        if (!changed()) pool->signal.wait(signal, std::memory_order_seq_cst);
        pool->sleepers.fetch_sub(1, std::memory_order_seq_cst);
        const uint32_t left = pool->pending.load(std::memory_order_relaxed);
        if (pool->rousing.load(std::memory_order_relaxed))
            wakeSleepers(*pool, 2);
        else if (left > 0)
            wakeSleepers(*pool, left - 1);
    }
}


}  // namespace

WorkerPool::~WorkerPool() { stopWorkers(*this); }

void stopWorkers(WorkerPool& pool) {
    if (pool.threads.empty()) return;
    pool.running.store(false, std::memory_order_seq_cst);
    pool.signal.fetch_add(1, std::memory_order_seq_cst);
    pool.signal.notify_all();
    for (std::thread& t : pool.threads) t.join();
    pool.threads.clear();
}

void restartWorkers(WorkerPool& pool, int32_t threadCount) {
    stopWorkers(pool);
    pool.awake.store(false, std::memory_order_release);
    const int64_t total = threadCount == 0 ? 1 : static_cast<int64_t>(threadCount);
    pool.running.store(true, std::memory_order_release);
    if (total <= 1) return;
    pool.shares = std::make_unique<WorkerPool::Share[]>(static_cast<size_t>(total));
    pool.shareCount = static_cast<uint64_t>(total);
    pool.threads.reserve(static_cast<size_t>(total - 1));
    for (int64_t i = 1; i < total; ++i)
        pool.threads.emplace_back(workerLoop, &pool, static_cast<uint32_t>(i));
}

void wakeWorkers(WorkerPool& pool, bool rouseAll) {
    pool.awake.store(true, std::memory_order_release);
    if (!rouseAll || pool.threads.empty()) return;
    pool.rousing.store(true, std::memory_order_relaxed);
    wakeSleepers(pool, 2);
}

void sleepWorkers(WorkerPool& pool) {
    pool.rousing.store(false, std::memory_order_relaxed);
    pool.awake.store(false, std::memory_order_release);
}

void runJob(WorkerPool& pool, const ParallelJob& job) {
    const uint64_t pieces = (job.end - job.begin + job.pieceSize - 1) / job.pieceSize;
    if (pieces == 1 || pool.threads.empty()) {
        runInline(job, 0, 0, pieces);
        return;
    }
    // With every worker blocked and none being roused, the caller times the
    // first piece itself; a loop that it finishes sooner than a wake-up is
    // worth stays with it and is never published, so that it costs no claim
    // and no shared line. (Workers being roused are on their way: a loop
    // published now still finds them.)
    uint64_t ranAhead = 0;  // pieces the caller ran before publishing
    const uint64_t start = __rdtsc();
    if (!pool.rousing.load(std::memory_order_relaxed) &&
        pool.sleepers.load(std::memory_order_relaxed) == pool.threads.size()) {
        runInline(job, 0, 0, 1);
        ranAhead = 1;
        if ((__rdtsc() - start) * (pieces - 1) < kWorthWakingTicks) {
            runInline(job, 0, 1, pieces);
            return;
        }
    }
    // Every piece of the last loop is done, so no worker reads the job now.
    pool.job = job;
    pool.pending.store(static_cast<uint32_t>(pieces - ranAhead), std::memory_order_relaxed);
    const uint64_t generation = pool.generation.fetch_add(1, std::memory_order_relaxed) + 1;
    const uint64_t tag = (generation & 0xFFFFFFFF) << 32;
    // Shares for the participants started; missing ones' shares are claimed
    // by the others. In order, the first share holds every piece.
    const uint64_t count = pool.shareCount;
    for (uint64_t t = 0; t < count; ++t) {
        const uint64_t from = job.inOrder ? (t == 0 ? 0 : pieces) : pieces * t / count;
        const uint64_t to = job.inOrder ? pieces : pieces * (t + 1) / count;
        // A piece the caller ran before publishing is in no share.
        const uint64_t begin = from > ranAhead ? from : ranAhead;
        pool.shares[t].cursor.store(tag | begin << 16 | to, std::memory_order_relaxed);
    }
    // Release (and a total order with the sleepers' count): a worker that
    // sees this loop sees its job, its shares and pending.
    pool.claim.store(tag | pieces << 16, std::memory_order_seq_cst);
    // Spinning workers join at once. Blocked ones are woken only once the
    // caller's own pieces show that the work left is worth it (at once if
    // the piece run ahead showed it), so a loop of a few short pieces stays
    // on whoever is already running.
    bool woken = ranAhead != 0;
    if (woken) wakeSleepers(pool, pieces - 1);
    uint64_t mine = ranAhead;
    runPieces(pool, 0, static_cast<uint32_t>(generation), [&] {
        ++mine;
        const uint64_t left = pool.pending.load(std::memory_order_relaxed);
        if (woken || left == 0) return;
        if ((__rdtsc() - start) / mine * left < kWorthWakingTicks) return;
        wakeSleepers(pool, left);
        woken = true;
    });
    // Acquire: pairs with the release decrements of the pieces' runners.
    auto done = [&pool] { return pool.pending.load(std::memory_order_acquire) == 0; };
    if (spinFor(done)) return;
    for (uint32_t left; (left = pool.pending.load(std::memory_order_acquire)) != 0;)
        pool.pending.wait(left, std::memory_order_acquire);
}

}  // namespace quorvex
