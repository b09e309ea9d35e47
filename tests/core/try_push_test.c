/*
 * tryPush from C, through the installed header and the shared library only.
 *   try_push_test            every refused call reports QUORVEX_INVALID_ARGUMENT
 *                            and writes nothing; every other call gives exactly
 *                            what push gives.
 *   try_push_test exhaustion with a bounded address space, exhausted memory
 *                            and a refused worker start come back as their
 *                            statuses, and the context then recovers.
 */
#include <quorvex.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

/* Calls push and tryPush with the same arguments through one function-pointer type, so each check
   differs only in the entry point used. Refused calls run on small guarded arrays whose bytes are
   inspected afterwards; accepted calls run on generated scenes, and their outcomes are compared
   byte for byte. A failed check prints its message and raises one shared counter without stopping
   the run, and main turns that counter into the exit status. The exhaustion run lowers limits of
   the whole process, so main performs it in place of the other checks, not after them. */
static int failures = 0;

/* The condition is evaluated once, and the loop wrapper makes the macro a single statement that
   still takes its semicolon. A printf format must follow the condition, since the arguments go
   straight to printf. */
#define CHECK(cond, ...)                                        \
    do {                                                        \
        if (!(cond)) {                                          \
            printf("FAIL %s:%d: %s: ", __FILE__, __LINE__, #cond); \
            printf(__VA_ARGS__);                                \
            printf("\n");                                       \
            ++failures;                                         \
        }                                                       \
    } while (0)

/* Caller arrays between guard zones; every byte starts as FILL or GUARD, so
 * any write, inside or outside the entries, shows. */
enum { GUARD_BYTES = 256, FILL = 0xA7, GUARD = 0xC5 };

/* bytes counts the entries alone, without the two guard zones. The struct is passed by value, but
   copies share one storage, which the caller frees exactly once. */
typedef struct {
    unsigned char *storage;
    size_t bytes;
} Guarded;

/* The 32 pair slots of a refused call take 128 bytes, so their block is 256 + 128 + 256 = 640
   bytes long. */
static Guarded guarded(size_t bytes) {
    Guarded g = {malloc(bytes + 2 * GUARD_BYTES), bytes};
    if (g.storage == NULL) abort();
    memset(g.storage, GUARD, GUARD_BYTES);
    memset(g.storage + GUARD_BYTES, FILL, bytes);
    memset(g.storage + GUARD_BYTES + bytes, GUARD, GUARD_BYTES);
    return g;
}

/* The offset of 256 keeps malloc's alignment, so the result can be used as double, int32_t or
   float. It must not be passed to free; storage must. */
static void *entries(Guarded g) { return g.storage + GUARD_BYTES; }

/* Walks the whole block, so one call covers both guard zones and the entries. Storage is unsigned
   char because 0xA7 and 0xC5 would read back as negative numbers from a signed char and never
   equal the enum values. */
static int untouched(Guarded g) {
    for (size_t i = 0; i < g.bytes + 2 * GUARD_BYTES; ++i) {
        const int inside = i >= GUARD_BYTES && i < GUARD_BYTES + g.bytes;
        if (g.storage[i] != (inside ? FILL : GUARD)) return 0;
    }
    return 1;
}

/* count boxes in a cube of side extent, edges up to 3 (a fixed generator, so
 * that a failure replays). */
static double *scene(int32_t count, double extent, uint64_t seed) {
    /* The cast comes before the multiplication, so the size is computed in size_t. The caller
       frees the array. */
    double *boxes = malloc(6 * (size_t)count * sizeof(double));
    if (boxes == NULL) abort();
    for (size_t i = 0; i < 6 * (size_t)count; i += 6) {
        for (int axis = 0; axis < 3; ++axis) {
            /* A xorshift step maps zero to zero, so the seed must not be zero; otherwise the boxes
               would all be identical. */
            seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
            /* The shift leaves 53 bits, which a double holds exactly, and 9007199254740992 is
               2^53. The quotient is therefore at least 0 and below 1. */
            const double min = (double)(seed >> 11) / 9007199254740992.0 * extent;
            seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
            boxes[i + axis] = min;
            /* Edges are at least about 0.1 long, so a box never has its maximum below its minimum. */
            boxes[i + 3 + axis] = min + 0.1 + (double)(seed >> 11) / 9007199254740992.0 * 2.9;
        }
    }
    return boxes;
}

/* Separate bits, so one row could combine several null arguments. */
enum { NULL_CTX = 1, NULL_SECOND = 2, NULL_FIRST = 4, NULL_BOXES = 8, NULL_CFG = 16 };

typedef struct {
    const char *what;
    unsigned nulls;
    int32_t count;
    int32_t maxPairsPerBox;
    int32_t threadCount;
} Refusal;

/* Eight real boxes that all overlap: a push that went ahead would write. */
enum { REAL_BOXES = 8, REAL_CAP = 4 };

/* The large counts sit at the edge of int32_t. Six doubles for each of 357,913,942 boxes make
   2,147,483,652, which is 5 above INT32_MAX. One box fewer gives 2,147,483,646, which fits, so in
   that row it is the 7 pairs per box, 2,505,397,587 slots, that go over. */
static const Refusal refusals[] = {
    {"null ctx", NULL_CTX, 8, 4, 2},
    {"null pairSecond", NULL_SECOND, 8, 4, 2},
    {"null pairFirst", NULL_FIRST, 8, 4, 2},
    {"null boxes", NULL_BOXES, 8, 4, 2},
    {"null cfg", NULL_CFG, 8, 4, 2},
    {"count 1", 0, 1, 4, 2},
    {"count 0", 0, 0, 4, 2},
    {"count -1", 0, -1, 4, 2},
    {"count INT32_MIN", 0, INT32_MIN, 4, 2},
    {"threadCount -1", 0, 8, 4, -1},
    {"threadCount INT32_MIN", 0, 8, 4, INT32_MIN},
    /* Huge counts over the small arrays: refused before anything is read. */
    {"count 357,913,942", 0, 357913942, 1, 2},
    {"count INT32_MAX", 0, INT32_MAX, 1, 2},
    {"count 357,913,941 times 7 pairs", 0, 357913941, 7, 2},
    {"count 2 times INT32_MAX pairs", 0, 2, INT32_MAX, 2},
};

static void refusedCalls(void) {
    for (size_t c = 0; c < sizeof refusals / sizeof refusals[0]; ++c) {
        const Refusal *r = &refusals[c];
        /* push first, then tryPush, each on fresh arrays and a fresh context. */
        for (int form = 0; form < 2; ++form) {
            /* Sized for the eight real boxes whatever count the row claims. */
            Guarded boxes = guarded(6 * REAL_BOXES * sizeof(double));
            Guarded first = guarded(REAL_BOXES * REAL_CAP * sizeof(int32_t));
            Guarded second = guarded(REAL_BOXES * REAL_CAP * sizeof(int32_t));
            Guarded density = guarded(REAL_BOXES * sizeof(float));
            double *b = entries(boxes);
            for (int i = 0; i < REAL_BOXES; ++i) {
                /* Three minimums, then three maximums. Box 7 starts at x = 0.7 and they all end at
                   5, so the eight share that span. */
                const double box[6] = {0.1 * i, 0, 0, 5, 5, 5};
                memcpy(b + 6 * i, box, sizeof box);
            }
            const Guarded boxesBefore = guarded(boxes.bytes);
            memcpy(entries(boxesBefore), b, boxes.bytes);
            Cfg *cfg = createCfg(r->maxPairsPerBox, 4, 0, r->threadCount);
            Ctx *ctx = createCtx();
            /* NULL replaces only the argument passed. The real context and configuration still
               exist and are destroyed below. */
            const int32_t result = (form ? tryPush : push)(
                r->nulls & NULL_BOXES ? NULL : b, r->nulls & NULL_FIRST ? NULL : entries(first),
                r->nulls & NULL_SECOND ? NULL : entries(second), r->count, entries(density),
                r->nulls & NULL_CTX ? NULL : ctx, r->nulls & NULL_CFG ? NULL : cfg);
            const char *name = form ? "tryPush" : "push";
            /* push returns 0 for a refusal, the same value as for a scene without pairs; tryPush
               tells the two apart. */
            CHECK(result == (form ? QUORVEX_INVALID_ARGUMENT : 0), "%s, %s: result %d", r->what,
                  name, result);
            CHECK(untouched(first) && untouched(second) && untouched(density),
                  "%s, %s: an output array was written", r->what, name);
            CHECK(memcmp(entries(boxesBefore), b, boxes.bytes) == 0, "%s, %s: boxes changed",
                  r->what, name);
            destroyCtx(ctx);
            destroyCfg(cfg);
            free(boxes.storage), free(boxesBefore.storage), free(first.storage);
            free(second.storage), free(density.storage);
        }
    }
}

/* result is a pair count or, from tryPush, possibly a status. The arrays belong to the outcome
   until release; density is NULL when none was asked for. */
typedef struct {
    int32_t result;
    int32_t *first, *second;
    float *density;
} Outcome;

static Outcome run(int32_t (*entry)(const double *, int32_t *, int32_t *, int32_t, float *,
                                    Ctx *, const Cfg *),
                   const double *boxes, int32_t count, int withDensity, Ctx *ctx, const Cfg *cfg,
                   int32_t cap) {
    /* The extra slot below keeps a cap of 0 from asking calloc for zero bytes, which may return
       NULL and would then look like exhausted memory. */
    const size_t slots = (size_t)count * (size_t)(cap > 0 ? cap : 0);
    Outcome o = {0, calloc(slots + 1, sizeof(int32_t)), calloc(slots + 1, sizeof(int32_t)),
                 withDensity ? calloc((size_t)count, sizeof(float)) : NULL};
    if (o.first == NULL || o.second == NULL || (withDensity && o.density == NULL)) abort();
    o.result = entry(boxes, o.first, o.second, count, o.density, ctx, cfg);
    return o;
}

/* Both outcomes must come from runs with the same count and withDensity. Pairs are compared only
   up to result, so a zero or negative result compares none; densities are compared over all boxes,
   bit for bit. */
static int same(Outcome a, Outcome b, int32_t count) {
    if (a.result != b.result) return 0;
    const size_t n = a.result > 0 ? (size_t)a.result : 0;
    if (memcmp(a.first, b.first, n * sizeof(int32_t)) != 0) return 0;
    if (memcmp(a.second, b.second, n * sizeof(int32_t)) != 0) return 0;
    return a.density == NULL || memcmp(a.density, b.density, (size_t)count * sizeof(float)) == 0;
}

static void release(Outcome o) { free(o.first), free(o.second), free(o.density); }

/* The same pairs and densities as push, with one context serving both. */
static void sameResultsAsPush(void) {
    static const struct {
        int32_t count, cap, threads;
        double extent;
        int withDensity;
    } cases[] = {
        {2, 1, 1, 1, 1},      {300, 8, 1, 30, 1},  {3000, 8, 4, 60, 1},
        {3000, 2, 3, 40, 0},  {5000, 0, 2, 50, 1}, {20000, 16, 8, 120, 1},
    };
    for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        double *boxes = scene(cases[c].count, cases[c].extent, 0x9E3779B97F4A7C15u + c);
        Cfg *cfg = createCfg(cases[c].cap, 4, 0, cases[c].threads);
        Ctx *ctx = createCtx();
        /* push goes first, so tryPush meets a context that has already been used. */
        const Outcome expected =
            run(push, boxes, cases[c].count, cases[c].withDensity, ctx, cfg, cases[c].cap);
        const Outcome actual =
            run(tryPush, boxes, cases[c].count, cases[c].withDensity, ctx, cfg, cases[c].cap);
        CHECK(same(expected, actual, cases[c].count), "case %zu: push gave %d, tryPush %d", c,
              expected.result, actual.result);
        /* Overlapping scenes: an empty result would compare vacuously. */
        CHECK(cases[c].cap == 0 ? actual.result == 0 : actual.result > 0,
              "case %zu: %d pairs", c, actual.result);
        release(expected), release(actual);
        destroyCtx(ctx);
        destroyCfg(cfg);
        free(boxes);
    }
}

/* A worker table for two billion threads exceeds a 2 GiB address space
 * (std::bad_alloc); a hundred thousand workers fit their table, not their
 * stacks (std::system_error). Without the bound these requests could succeed
 * and swamp the machine. */
static void exhaustion(void) {
    /* Soft and hard limits are both lowered, and an unprivileged process cannot raise a hard limit
       again. At 8 MiB a stack, 2 GiB of address space holds at most 256 stacks, far from 100,000. */
    const struct rlimit stack = {8u << 20, 8u << 20};
    const struct rlimit space = {2ull << 30, 2ull << 30};
    if (setrlimit(RLIMIT_STACK, &stack) != 0 || setrlimit(RLIMIT_AS, &space) != 0) {
        CHECK(0, "cannot bound the address space");
        return;
    }
    const int32_t count = 2000;
    double *boxes = scene(count, 30, 41);
    Cfg *reference = createCfg(8, 4, 0, 3);
    Ctx *fresh = createCtx();
    /* The reference result is computed under the same limits, with a modest 3 threads and a
       context of its own. */
    const Outcome expected = run(push, boxes, count, 1, fresh, reference, 8);
    destroyCtx(fresh);

    static const struct {
        int32_t threadCount, status;
    } cases[] = {{INT32_MAX, QUORVEX_OUT_OF_MEMORY}, {100000, QUORVEX_THREAD_START_REFUSED}};
    for (size_t c = 0; c < 2; ++c) {
        Cfg *cfg = createCfg(8, 4, 0, cases[c].threadCount);
        Ctx *ctx = createCtx();
        const Outcome failed = run(tryPush, boxes, count, 1, ctx, cfg, 8);
        CHECK(failed.result == cases[c].status, "threadCount %d: status %d, expected %d",
              cases[c].threadCount, failed.result, cases[c].status);
        /* Only the configuration changes; the context that just failed is used again, which is
           what makes the next call a test of recovery. */
        updateCfg(cfg, 8, 4, 0, 3);
        const Outcome recovered = run(tryPush, boxes, count, 1, ctx, cfg, 8);
        CHECK(same(expected, recovered, count), "threadCount %d: after the failure %d pairs, "
              "a fresh context %d", cases[c].threadCount, recovered.result, expected.result);
        release(failed), release(recovered);
        destroyCtx(ctx);
        destroyCfg(cfg);
    }
    CHECK(expected.result > 0, "the scene has overlaps");
    release(expected);
    destroyCfg(reference);
    free(boxes);
}

int main(int argc, char **argv) {
    if (argc > 1 && strcmp(argv[1], "exhaustion") == 0) {
        exhaustion();
    } else {
        refusedCalls();
        sameResultsAsPush();
    }
    printf("%s\n", failures == 0 ? "all checks passed" : "some checks failed");
    return failures == 0 ? 0 : 1;
}
