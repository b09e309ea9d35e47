// Definitions in the executable take precedence over the C library's (and a
// sanitizer runtime's) for every caller in the process, libstdc++ included;
// each one forwards to the next definition, found with dlsym(RTLD_NEXT).

#include "alloc_hooks.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

using MallocFn = void* (*)(size_t);
using CallocFn = void* (*)(size_t, size_t);
using ReallocFn = void* (*)(void*, size_t);
using FreeFn = void (*)(void*);
using AlignedAllocFn = void* (*)(size_t, size_t);
using PosixMemalignFn = int (*)(void**, size_t, size_t);
using ThreadStartFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// Named after the C functions so each hook reads as a forward to its counterpart. The fields are
// filled by position in real(), so their order must match the initialiser there.
struct RealFunctions {
    MallocFn malloc;
    CallocFn calloc;
    ReallocFn realloc;
    FreeFn free;
    AlignedAllocFn aligned_alloc;
    PosixMemalignFn posix_memalign;
    AlignedAllocFn memalign;
    ThreadStartFn pthread_create;
};

// dlsym may allocate while it resolves the real functions; those requests
// are served from this arena and never freed.
alignas(64) unsigned char bootstrapArena[64 * 1024];
std::atomic<size_t> bootstrapUsed{0};
std::atomic<bool> resolving{false};

// Tells arena blocks from real ones by address alone; hookedFree needs this because the real free
// knows nothing of them.
bool fromArena(const void* p) {
    const auto* c = static_cast<const unsigned char*>(p);
    return c >= bootstrapArena && c < bootstrapArena + sizeof bootstrapArena;
}

// Bump allocation without a lock. With 20 bytes used and alignment 16, a request for 40 starts at
// (20 + 15) / 16 * 16 = 32 and moves the mark to 72. Offsets are aligned relative to the arena's
// start, which itself lies on a 64-byte boundary.
void* arenaAllocate(size_t size, size_t alignment) {
    if (alignment < 16) alignment = 16;
    size_t start = bootstrapUsed.load();
    for (;;) {
        const size_t aligned = (start + alignment - 1) / alignment * alignment;
        if (aligned + size > sizeof bootstrapArena) std::abort();
        // When another thread moved the mark first, or the weak exchange fails spuriously, start
        // is reloaded with the current mark and the offset is computed again.
        if (bootstrapUsed.compare_exchange_weak(start, aligned + size))
            return bootstrapArena + aligned;
    }
}

template <class F>
F lookup(const char* name) {
    void* p = dlsym(RTLD_NEXT, name);
    // No hook can do its work without its real function, so a missing symbol ends the process at
    // once.
    if (p == nullptr) std::abort();
    return reinterpret_cast<F>(p);
}

// Resolved on first use, without a function-local static: its guard would
// call into a sanitizer runtime that is still starting.
RealFunctions realFunctions;
std::atomic<int> resolveState{0};  // 0 not yet, 1 resolving, 2 done

// Returns the table of real functions, filling it on the first call. The thread that moves the
// state from 0 to 1 does the lookups, while others spin until it is 2. The release store of 2
// pairs with the acquire loads, so whoever sees 2 also sees the complete table.
const RealFunctions& real() {
    if (resolveState.load(std::memory_order_acquire) == 2) return realFunctions;
    int expected = 0;
    if (resolveState.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        // Must be set before the first lookup: an allocation made inside dlsym would otherwise
        // come back here, find state 1 and spin forever on its own thread. The flag is global, so
        // requests of other threads in this window may land in the arena too.
        resolving.store(true);
        realFunctions = {lookup<MallocFn>("malloc"),
                         lookup<CallocFn>("calloc"),
                         lookup<ReallocFn>("realloc"),
                         lookup<FreeFn>("free"),
                         lookup<AlignedAllocFn>("aligned_alloc"),
                         lookup<PosixMemalignFn>("posix_memalign"),
                         lookup<AlignedAllocFn>("memalign"),
                         lookup<ThreadStartFn>("pthread_create")};
        resolving.store(false);
        resolveState.store(2, std::memory_order_release);
    }
    while (resolveState.load(std::memory_order_acquire) != 2) {
    }
    return realFunctions;
}

// Per-thread arming, in static TLS so that reading it never allocates.
struct ThreadHooks {
    // Arming belongs to the calling thread. A newly started thread begins with all fields zero, so
    // its allocations are neither counted nor failed unless it arms itself.
    bool allocationsArmed;
    // Set while the real pthread_create runs, so that memory the C library takes for the new
    // thread neither shifts the allocation numbering nor appears as a live block.
    bool insideThreadStart;
    bool threadStartsArmed;
    uint64_t allocations;
    // Numbered from 1, since the counter is incremented before it is compared.
    uint64_t failAllocationAt;
    uint64_t threadStarts;
    uint64_t failThreadStartAt;
};
thread_local ThreadHooks hooks __attribute__((tls_model("initial-exec"))) = {};

// Blocks allocated while counted, so a test can see what was not given back.
constexpr size_t kTrackedSlots = 8192;
std::atomic<void*> tracked[kTrackedSlots];
std::atomic<size_t> trackedCount{0};
std::atomic<size_t> trackedHigh{0};  // slots [0, trackedHigh) may be in use
std::atomic_flag trackedLock;  // clear from the start since C++20

// A spin lock held for the guard's scope. It is not recursive and is taken inside malloc and free,
// so code under it must not allocate or free.
struct TrackedGuard {
    TrackedGuard() {
        while (trackedLock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~TrackedGuard() { trackedLock.clear(std::memory_order_release); }
};

// Takes the lowest empty slot. With slots 0 to 2 in use and slot 1 then released, the next block
// goes to slot 1 and trackedHigh stays 3. A full table aborts, because dropping a block would make
// the live count wrong.
void track(void* p) {
    TrackedGuard guard;
    for (size_t i = 0; i < kTrackedSlots; ++i) {
        if (tracked[i].load(std::memory_order_relaxed) == nullptr) {
            tracked[i].store(p, std::memory_order_relaxed);
            if (i + 1 > trackedHigh.load(std::memory_order_relaxed))
                trackedHigh.store(i + 1, std::memory_order_relaxed);
            trackedCount.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
    std::abort();
}

void untrack(void* p) {
    // Keeps frees cheap while nothing is tracked: neither the lock nor the scan is needed.
    if (p == nullptr || trackedCount.load(std::memory_order_relaxed) == 0) return;
    TrackedGuard guard;
    const size_t high = trackedHigh.load(std::memory_order_relaxed);
    // A block allocated while uncounted has no slot; the scan then ends without a change. The
    // bound trackedHigh spares scanning slots that have not been used since the last clearTracked.
    for (size_t i = 0; i < high; ++i) {
        if (tracked[i].load(std::memory_order_relaxed) == p) {
            tracked[i].store(nullptr, std::memory_order_relaxed);
            trackedCount.fetch_sub(1, std::memory_order_relaxed);
            return;
        }
    }
}

// True when this allocation is counted and must fail.
bool countAndCheckFailure(bool& counted) {
    counted = hooks.allocationsArmed && !hooks.insideThreadStart;
    if (!counted) return false;
    // Equality makes exactly one allocation fail. With failAllocationAt 3, the first two succeed,
    // the third fails and the fourth succeeds again, so the exception object for a bad_alloc can
    // still be allocated, though it is counted as well. With 0 none fails and the run only counts.
    return ++hooks.allocations == hooks.failAllocationAt;
}

// The caller passes on the decision made before the real call, so a block is tracked exactly when
// its request was counted. A null from the real allocator is not tracked.
void* finishAllocation(void* p, bool counted) {
    if (p != nullptr && counted) track(p);
    return p;
}

void* hookedMalloc(size_t size) {
    bool counted;
    if (countAndCheckFailure(counted)) {
        errno = ENOMEM;
        return nullptr;
    }
    return finishAllocation(real().malloc(size), counted);
}

void* hookedAligned(size_t alignment, size_t size) {
    bool counted;
    if (countAndCheckFailure(counted)) {
        errno = ENOMEM;
        return nullptr;
    }
    return finishAllocation(real().aligned_alloc(alignment, size), counted);
}

void hookedFree(void* p) {
    if (p == nullptr || fromArena(p)) return;
    // Must come before the real free: once the address is released, another thread may receive and
    // track it, and untracking afterwards would remove that thread's entry.
    untrack(p);
    real().free(p);
}

void* throwingNew(size_t size) {
    // operator new must return a non-null pointer even for size 0, whereas malloc(0) may return
    // null, which the next line would take for a failure.
    void* p = hookedMalloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* throwingAlignedNew(size_t size, std::align_val_t alignment) {
    const auto a = static_cast<size_t>(alignment);
    // Rounds up to a multiple of the alignment, as the C standard originally required of
    // aligned_alloc: 100 bytes at alignment 64 become 163 / 64 * 64 = 128. Size 0 becomes one full
    // alignment unit.
    const size_t rounded = (size == 0 ? a : (size + a - 1) / a * a);
    void* p = hookedAligned(a, rounded);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
    if (resolving.load(std::memory_order_relaxed)) return arenaAllocate(size, 16);
    return hookedMalloc(size);
}

void* calloc(size_t n, size_t size) {
    // Without this test n * size could wrap round to a small block. It comes before the counting,
    // so an overflowing request does not use up an allocation number.
    if (size != 0 && n > SIZE_MAX / size) {
        errno = ENOMEM;
        return nullptr;
    }
    if (resolving.load(std::memory_order_relaxed)) {
        void* p = arenaAllocate(n * size, 16);
        std::memset(p, 0, n * size);
        return p;
    }
    bool counted;
    if (countAndCheckFailure(counted)) {
        errno = ENOMEM;
        return nullptr;
    }
    return finishAllocation(real().calloc(n, size), counted);
}

void* realloc(void* p, size_t size) {
    if (p != nullptr && fromArena(p)) {
        void* fresh = malloc(size);
        if (fresh != nullptr) std::memcpy(fresh, p, size);
        return fresh;
    }
    bool counted;
    if (countAndCheckFailure(counted)) {
        errno = ENOMEM;
        return nullptr;
    }
    untrack(p);
    return finishAllocation(real().realloc(p, size), counted);
}

void free(void* p) { hookedFree(p); }

void* aligned_alloc(size_t alignment, size_t size) {
    if (resolving.load(std::memory_order_relaxed)) return arenaAllocate(size, alignment);
    return hookedAligned(alignment, size);
}

void* memalign(size_t alignment, size_t size) {
    if (resolving.load(std::memory_order_relaxed)) return arenaAllocate(size, alignment);
    bool counted;
    if (countAndCheckFailure(counted)) {
        errno = ENOMEM;
        return nullptr;
    }
    return finishAllocation(real().memalign(alignment, size), counted);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    bool counted;
    // posix_memalign reports failure through its return value, so errno is not set here and *out
    // is left as it was.
    if (countAndCheckFailure(counted)) return ENOMEM;
    const int rc = real().posix_memalign(out, alignment, size);
    if (rc == 0) finishAllocation(*out, counted);
    return rc;
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                   void* argument) {
    // An injected failure returns before the real call, so no thread exists and *thread is not
    // written. EAGAIN is the code POSIX gives for lack of resources. The failed attempt is counted
    // too.
    if (hooks.threadStartsArmed && ++hooks.threadStarts == hooks.failThreadStartAt)
        return EAGAIN;
    hooks.insideThreadStart = true;
    const int rc = real().pthread_create(thread, attr, start, argument);
    hooks.insideThreadStart = false;
    return rc;
}

}  // extern "C"

void* operator new(size_t size) { return throwingNew(size); }
void* operator new[](size_t size) { return throwingNew(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return hookedMalloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return hookedMalloc(size == 0 ? 1 : size);
}
void* operator new(size_t size, std::align_val_t alignment) {
    return throwingAlignedNew(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment) {
    return throwingAlignedNew(size, alignment);
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    // Goes through the throwing form to share its rounding, then turns the exception into the null
    // that nothrow callers expect.
    try {
        return throwingAlignedNew(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return throwingAlignedNew(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Every delete form ends in hookedFree: the matching new forms take their blocks from malloc or
// aligned_alloc, and free accepts both, so size and alignment are not needed.
void operator delete(void* p) noexcept { hookedFree(p); }
void operator delete[](void* p) noexcept { hookedFree(p); }
void operator delete(void* p, size_t) noexcept { hookedFree(p); }
void operator delete[](void* p, size_t) noexcept { hookedFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { hookedFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { hookedFree(p); }
void operator delete(void* p, std::align_val_t) noexcept { hookedFree(p); }
void operator delete[](void* p, std::align_val_t) noexcept { hookedFree(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { hookedFree(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { hookedFree(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { hookedFree(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    hookedFree(p);
}

namespace quorvex::reliability {

// Affects only the calling thread. The real functions are resolved first, so the lookup lies
// outside the armed stretch, and the count starts again from 0 each time.
void armAllocations(uint64_t failAt) {
    real();
    hooks.allocations = 0;
    hooks.failAllocationAt = failAt;
    hooks.allocationsArmed = true;
}

// Returns the attempts since arming, the failed one included. A run armed with 0 thus tells how
// many allocations there are to fail, one per later run.
uint64_t disarmAllocations() {
    hooks.allocationsArmed = false;
    return hooks.allocations;
}

// Counts independently of the allocations, so both can be armed at once; 0 again means count
// without failing.
void armThreadStarts(uint64_t failAt) {
    real();
    hooks.threadStarts = 0;
    hooks.failThreadStartAt = failAt;
    hooks.threadStartsArmed = true;
}

uint64_t disarmThreadStarts() {
    hooks.threadStartsArmed = false;
    return hooks.threadStarts;
}

// Blocks allocated while counted and not yet freed. A free by any thread, or after disarming,
// still lowers the number.
std::size_t trackedLiveBlocks() { return trackedCount.load(); }

// Forgets the blocks without freeing them. Freeing one later is still valid: untrack finds no
// entry and the block goes to the real free.
void clearTracked() {
    TrackedGuard guard;
    for (auto& slot : tracked) slot.store(nullptr, std::memory_order_relaxed);
    trackedCount.store(0);
    trackedHigh.store(0);
}

}  // namespace quorvex::reliability
