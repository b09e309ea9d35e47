#pragma once

// The context's worker threads and the one way work is handed out: a stage
// is a range cut into pieces, and participants (the calling thread and the
// workers) claim pieces one at a time until none is left. Each participant
// has a share of the pieces, the same part of every stage's range, and
// claims from it first, so that what one stage wrote is mostly read again
// by the same thread in the next; then it claims from the others' shares.
// A stage may instead have every participant claim from one cursor, so that
// its pieces start in piece order.
// The stage is over when every piece is done, whoever ran it; a worker that
// arrives late finds nothing to claim and touches nothing.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace quorvex {

// What one published stage runs: routine(self, piece, begin, end, argument)
// for each piece [begin, end) of its range, `self` the participant running
// it (0 the caller, the workers from 1). Lives in the pool, so a worker may
// look at it at any time; it is rewritten only once all its pieces are done.
// In order, every participant claims from one cursor, so that pieces start
// in piece order, instead of from its own share first.
struct ParallelJob {
    void (*routine)(uint64_t self, uint64_t piece, uint64_t begin, uint64_t end, void* argument);
    void* argument;
    uint64_t begin;
    uint64_t end;
    uint64_t pieceSize;
    bool inOrder = false;
};

struct alignas(64) WorkerPool {
    std::vector<std::thread> threads;
    std::atomic<bool> running{true};  // workers loop while true
    // True while a push runs its stages: idle workers spin for the next
    // stage a short while before they block; false, they block at once.
    std::atomic<bool> awake{false};
    // True from the start of a push large enough for every worker: each
    // worker that wakes wakes two more, whether or not a stage is out yet.
    std::atomic<bool> rousing{false};
    // Loops published to the workers since the pool was made.
    std::atomic<uint64_t> generation{0};
    ParallelJob job{};
    // Called by each worker as it starts, with its index (1 ..); a test hook
    // that may delay a worker. Set only while no worker runs.
    void (*startHook)(uint32_t worker) = nullptr;

    // The loop published last: generation (high 32 bits) and piece count
    // (bits 16-31). Workers watch it for new work.
    alignas(64) std::atomic<uint64_t> claim{0};
    // One claim cursor per participant (the caller first), over its share
    // of the loop's pieces: generation (high 32 bits), next unclaimed piece
    // (bits 16-31) and the end of the share (bits 0-15).
    struct alignas(64) Share {
        std::atomic<uint64_t> cursor{0};
    };
    std::unique_ptr<Share[]> shares;
    // Entries of `shares`: the participants the workers were started for.
    // Written before they start, so that they read it without a race.
    uint64_t shareCount = 0;
    // Pieces of the current loop not yet done; the caller waits for 0.
    alignas(64) std::atomic<uint32_t> pending{0};
    // Raised to wake blocked workers; they wait on it in the kernel.
    alignas(64) std::atomic<uint32_t> signal{0};
    std::atomic<uint32_t> sleepers{0};  // workers blocked on signal

    WorkerPool() = default;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool();
};

static_assert(alignof(WorkerPool) == 64);
static_assert(offsetof(WorkerPool, claim) % 64 == 0);
static_assert(offsetof(WorkerPool, pending) % 64 == 0);

void restartWorkers(WorkerPool& pool, int32_t threadCount);
void stopWorkers(WorkerPool& pool);
// Marks a push as running. With `rouseAll`, the blocked workers are woken
// now, ahead of the first stage, instead of when a stage shows it needs
// them, so that they are running by the time the work is out.
void wakeWorkers(WorkerPool& pool, bool rouseAll = false);
void sleepWorkers(WorkerPool& pool);

// Participants of every loop: the workers plus the caller.
inline uint64_t participants(const WorkerPool& pool) { return pool.threads.size() + 1; }

// Most pieces one loop may have: the piece fields of the claim cursor.
inline constexpr uint64_t kMaxPieces = 0xFFFF;

// The piece size a loop over `units` uses: `grain`, or larger when the
// range would need more pieces than the cursor counts.
inline uint64_t pieceSizeFor(uint64_t units, uint64_t grain) {
    const uint64_t least = (units + kMaxPieces - 1) / kMaxPieces;
    return grain > least ? grain : least;
}

// Runs `job` to completion: on the caller alone when it is one piece, when
// the pool has no workers, or when every worker is blocked and the caller's
// first piece shows the whole loop to be shorter than a wake-up is worth;
// otherwise published to the workers, with the caller claiming pieces too.
// Everything the pieces wrote is visible afterwards.
void runJob(WorkerPool& pool, const ParallelJob& job);

// body(self, piece, begin, end) over [begin, end) in pieces of pieceSize,
// claimed in piece order when `inOrder`.
template <class Body>
void parallelPiecesBy(WorkerPool& pool, uint64_t begin, uint64_t end, uint64_t pieceSize,
                      bool inOrder, Body& body) {
    if (end <= begin) return;
    const ParallelJob job{[](uint64_t self, uint64_t piece, uint64_t b, uint64_t e, void* argument) {
                              (*static_cast<Body*>(argument))(self, piece, b, e);
                          },
                          &body, begin, end, pieceSize, inOrder};
    runJob(pool, job);
}

// body(piece, begin, end) over [begin, end) in pieces of pieceSize.
template <class Body>
void parallelPieces(WorkerPool& pool, uint64_t begin, uint64_t end, uint64_t pieceSize,
                    Body& body) {
    auto piece = [&body](uint64_t, uint64_t k, uint64_t b, uint64_t e) { body(k, b, e); };
    parallelPiecesBy(pool, begin, end, pieceSize, false, piece);
}

// body(int32 begin, int32 end) over [begin, end) in pieces of `grain` units
// (more when the range is huge): a range of one grain or less runs on the
// caller and wakes nobody.
template <class Body>
void parallelFor(WorkerPool& pool, uint64_t begin, uint64_t end, uint64_t grain, Body& body) {
    auto piece = [&body](uint64_t, uint64_t b, uint64_t e) {
        body(static_cast<int32_t>(b), static_cast<int32_t>(e));
    };
    parallelPieces(pool, begin, end, pieceSizeFor(end > begin ? end - begin : 0, grain), piece);
}

}  // namespace quorvex
