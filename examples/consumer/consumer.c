/*
 * Checks an installed Quorvex end to end: four boxes, of which exactly one pair
 * overlaps. Box 2 stands apart and box 3 only touches box 0, and touching boxes
 * are not a pair. Exits 0 and prints the pair when the library agrees.
 *
 * With pkg-config instead of CMake:
 *   cc consumer.c $(pkg-config --cflags --libs quorvex) -o quorvex_consumer
 */
#include <quorvex.h>
#include <stdio.h>

int main(void) {
    const double boxes[4 * 6] = {
        0.0, 0.0, 0.0, 1.0, 1.0, 1.0, /* box 0 */
        0.5, 0.5, 0.5, 1.5, 1.5, 1.5, /* box 1: overlaps box 0 */
        5.0, 5.0, 5.0, 6.0, 6.0, 6.0, /* box 2: alone */
        1.0, 0.0, 0.0, 2.0, 0.4, 0.4, /* box 3: touches box 0 at x = 1 */
    };
    enum { COUNT = 4, MAX_PAIRS = 4 };
    int32_t first[COUNT * MAX_PAIRS], second[COUNT * MAX_PAIRS];
    float density[COUNT];

    Cfg *cfg = createCfg(MAX_PAIRS, 2, 0, 2);
    Ctx *ctx = createCtx();
    const int32_t pairs = push(boxes, first, second, COUNT, density, ctx, cfg);
    destroyCtx(ctx);
    destroyCfg(cfg);

    const int ok =
        pairs == 1 && ((first[0] == 0 && second[0] == 1) || (first[0] == 1 && second[0] == 0));
    if (!ok) {
        fprintf(stderr, "quorvex_consumer: expected the one pair (0, 1), got %d pairs\n", pairs);
        return 1;
    }
    printf("quorvex_consumer: 1 pair (%d, %d)\n", first[0], second[0]);
    return 0;
}
