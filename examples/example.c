/*
 * The smallest useful Quorvex host, in C: it generates a scene of boxes, moves
 * them a little every step, pushes each step through the library and prints
 * what it found and how long a push took.
 *
 *   quorvex_example [boxes] [steps] [threads]     (defaults: 100000 10 4)
 */
#include <quorvex.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

enum { MAX_PAIRS_PER_BOX = 8, CELL_SIZE = 2 };

static uint64_t rngState = 42;

/* A uniform double in [low, high), from a xorshift generator. */
static double uniform(double low, double high) {
    rngState ^= rngState << 13;
    rngState ^= rngState >> 7;
    rngState ^= rngState << 17;
    return low + (high - low) * (double)(rngState >> 11) * (1.0 / 9007199254740992.0);
}

static double nowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static long argument(int argc, char **argv, int index, long fallback, long low, long high) {
    if (argc <= index) return fallback;
    char *end = NULL;
    long value = strtol(argv[index], &end, 10);
    if (*end != '\0' || value < low || value > high) {
        fprintf(stderr, "usage: %s [boxes 2..1000000] [steps 1..1000] [threads 1..256]\n", argv[0]);
        exit(2);
    }
    return value;
}

int main(int argc, char **argv) {
    const int32_t count = (int32_t)argument(argc, argv, 1, 100000, 2, 1000000);
    const int steps = (int)argument(argc, argv, 2, 10, 1, 1000);
    const int32_t threads = (int32_t)argument(argc, argv, 3, 4, 1, 256);

    /* Boxes of 0.2 to 1.2 units scattered over a flat world, 4 units high and
     * wide enough that each box touches a few others; every box drifts with its
     * own velocity. */
    const double height = 4.0;
    double side = 1.0;
    while (side * side * height < count * 2.0) side += 1.0;
    double *boxes = malloc(sizeof(double) * 6 * count);
    double *velocity = malloc(sizeof(double) * 3 * count);
    int32_t *pairFirst = malloc(sizeof(int32_t) * count * MAX_PAIRS_PER_BOX);
    int32_t *pairSecond = malloc(sizeof(int32_t) * count * MAX_PAIRS_PER_BOX);
    int32_t *recorded = malloc(sizeof(int32_t) * count);
    float *density = malloc(sizeof(float) * count);
    if (!boxes || !velocity || !pairFirst || !pairSecond || !recorded || !density) {
        fprintf(stderr, "out of memory\n");
        return 1;
    }
    for (int32_t i = 0; i < count; ++i) {
        for (int axis = 0; axis < 3; ++axis) {
            double low = uniform(0.0, axis == 1 ? height : side);
            boxes[6 * i + axis] = low;
            boxes[6 * i + 3 + axis] = low + uniform(0.2, 1.2);
            velocity[3 * i + axis] = uniform(-0.05, 0.05);
        }
    }

    /* cellSize must be at least the deepest box in Z (1.2 here), or pairs that
     * reach past the next occupied Z cell are missed. */
    Cfg *cfg = createCfg(MAX_PAIRS_PER_BOX, CELL_SIZE, 0, threads);
    Ctx *ctx = createCtx();
    printf("Quorvex C example: %d boxes, %d steps, %d threads\n", count, steps, threads);

    int32_t pairs = 0;
    double first = 0.0, total = 0.0, best = 0.0;
    for (int step = 1; step <= steps; ++step) {
        for (int32_t i = 0; i < count; ++i)
            for (int axis = 0; axis < 3; ++axis) {
                boxes[6 * i + axis] += velocity[3 * i + axis];
                boxes[6 * i + 3 + axis] += velocity[3 * i + axis];
            }
        double start = nowMs();
        pairs = push(boxes, pairFirst, pairSecond, count, density, ctx, cfg);
        double ms = nowMs() - start;
        printf("step %2d: %d pairs in %.3f ms\n", step, pairs, ms);
        if (step == 1) {
            first = ms;
        } else {
            total += ms;
            if (step == 2 || ms < best) best = ms;
        }
    }

    /* A box records its partners in the pairs where it comes first; when it
     * recorded maxPairsPerBox of them, more may have been dropped. */
    for (int32_t i = 0; i < count; ++i) recorded[i] = 0;
    int32_t atCap = 0;
    for (int32_t j = 0; j < pairs; ++j)
        if (++recorded[pairFirst[j]] == MAX_PAIRS_PER_BOX) ++atCap;
    double densitySum = 0.0;
    for (int32_t i = 0; i < count; ++i) densitySum += density[i];

    printf(
        "Last step: %d pairs; %d boxes filled maxPairsPerBox (%d) and may have lost pairs; "
        "mean density %.3f\n",
        pairs, atCap, MAX_PAIRS_PER_BOX, densitySum / count);
    for (int32_t j = 0; j < pairs && j < 3; ++j) {
        const double *a = &boxes[6 * pairFirst[j]];
        const double *b = &boxes[6 * pairSecond[j]];
        printf(
            "  pair %d: box %d [%.3f %.3f %.3f .. %.3f %.3f %.3f] and box %d "
            "[%.3f %.3f %.3f .. %.3f %.3f %.3f]\n",
            j, pairFirst[j], a[0], a[1], a[2], a[3], a[4], a[5], pairSecond[j], b[0], b[1], b[2],
            b[3], b[4], b[5]);
    }
    printf("Push time: first %.3f ms (starts the threads, sizes the buffers)", first);
    if (steps > 1) printf(", then mean %.3f ms, best %.3f ms", total / (steps - 1), best);
    printf("\n");

    destroyCtx(ctx);
    destroyCfg(cfg);
    free(boxes);
    free(velocity);
    free(pairFirst);
    free(pairSecond);
    free(recorded);
    free(density);
    return 0;
}
