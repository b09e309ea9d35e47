/*
 * Quorvex: broad-phase collision detection for axis-aligned boxes.
 *
 * A host creates one configuration (Cfg) and one context (Ctx), calls push()
 * once per simulation step with the current boxes, and destroys both at the
 * end. push() finds the pairs of boxes whose interiors overlap, records at
 * most maxPairsPerBox partners per box, writes the pairs to the front of two
 * caller arrays and returns how many it wrote.
 *
 * Threading: a Ctx serves one host call at a time. Never call push() or
 * destroyCtx() on the same Ctx from two threads at once, and never call
 * updateCfg() on a Cfg while a push() that was given it runs. Distinct
 * contexts are independent and may be used from different threads.
 *
 * Errors: push() returns 0 and writes nothing on invalid arguments. Exhausted
 * memory and a refused thread start surface as C++ exceptions
 * (std::bad_alloc, std::system_error); the context stays usable. tryPush()
 * does the same work and reports every failure as a status instead, for
 * hosts that cannot take a C++ exception (C, a JVM downcall).
 *
 * The library writes to no stream, file or log.
 */
#ifndef QUORVEX_H
#define QUORVEX_H

#include <stdint.h>

#if defined(QUORVEX_BUILDING)
#define QUORVEX_API __attribute__((visibility("default")))
#else
#define QUORVEX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque configuration record: maxPairsPerBox, cellSize, reserved, threadCount. */
typedef struct Cfg Cfg;
/* Opaque collision context: working memory and the worker threads. */
typedef struct Ctx Ctx;

/*
 * Creates a configuration. Values are stored as given, unvalidated:
 *   maxPairsPerBox  partners recorded per box (the cap); <= 0 means no pairs.
 *   cellSize        Z extent of one grid cell in world units; choose it at
 *                   least as large as the largest box extent in Z.
 *   reserved        read by nothing.
 *   threadCount     threads per push, the caller included; 0 acts as 1,
 *                   a negative value makes push() return 0.
 * Never returns NULL (throws std::bad_alloc on exhausted memory).
 */
QUORVEX_API Cfg *createCfg(int32_t maxPairsPerBox, int32_t cellSize,
                           int32_t reserved, int32_t threadCount);

/* Overwrites all four values; takes effect at the next push(). NULL: no-op. */
QUORVEX_API void updateCfg(Cfg *cfg, int32_t maxPairsPerBox, int32_t cellSize,
                           int32_t reserved, int32_t threadCount);

/* Frees a configuration. NULL: no-op. */
QUORVEX_API void destroyCfg(Cfg *cfg);

/* Creates an empty context; starts no thread. Never returns NULL. */
QUORVEX_API Ctx *createCtx(void);

/* Stops and joins the context's workers, then frees it. NULL: no-op. */
QUORVEX_API void destroyCtx(Ctx *ctx);

/*
 * Finds the overlapping pairs among count boxes.
 *   boxes       6 * count doubles per box: minX, minY, minZ, maxX, maxY, maxZ.
 *               Coordinates must lie strictly within +-33,554,432.
 *   pairFirst   count * maxPairsPerBox int32 entries; on return entries
 *   pairSecond  0 .. r-1 hold the pairs (box indices), r the result.
 *               Later entries are scratch and hold unspecified values.
 *   density     NULL, or count floats: one local density value per box.
 * Returns the number of pairs r. Returns 0 and writes nothing when a pointer
 * other than density is NULL, count < 2, threadCount < 0, count exceeds
 * 357,913,941 or count * maxPairsPerBox exceeds 2,147,483,647.
 * A box records at most maxPairsPerBox partners; further pairs are dropped,
 * so a box whose partners fill its cap may have lost some.
 */
QUORVEX_API int32_t push(const double *boxes, int32_t *pairFirst,
                         int32_t *pairSecond, int32_t count, float *density,
                         Ctx *ctx, const Cfg *cfg);

/* Why a tryPush() gave no pair count: its negative results. */
enum QuorvexStatus {
    QUORVEX_INVALID_ARGUMENT = -1,     /* push() would return 0 for these arguments */
    QUORVEX_OUT_OF_MEMORY = -2,        /* std::bad_alloc, or a size no allocation serves */
    QUORVEX_THREAD_START_REFUSED = -3, /* std::system_error from a worker start */
    QUORVEX_NATIVE_FAILURE = -4        /* any other exception */
};

/*
 * push() that never throws: the same arguments, the same work and the same
 * pairs and densities. Returns the pair count (0 or more), or a negative
 * QuorvexStatus. QUORVEX_INVALID_ARGUMENT stands for each case in which
 * push() returns 0 without running (see above); nothing is written then.
 * After any other status the arrays hold unspecified values and the context
 * stays usable: its next push gives what a fresh context gives.
 */
QUORVEX_API int32_t tryPush(const double *boxes, int32_t *pairFirst,
                            int32_t *pairSecond, int32_t count, float *density,
                            Ctx *ctx, const Cfg *cfg);

#ifdef __cplusplus
}
#endif

#endif /* QUORVEX_H */
