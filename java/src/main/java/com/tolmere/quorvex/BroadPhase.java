package com.tolmere.quorvex;

/**
 * Broad-phase collision detection for axis-aligned boxes: finds the pairs of boxes whose
 * interiors overlap.
 *
 * <p>A {@code BroadPhase} owns one native configuration and one native context (working
 * memory and worker threads). Create it once, call {@link #findPairs} once per simulation
 * step with the current boxes, and {@link #close} it at the end, best with
 * try-with-resources:
 *
 * <pre>{@code
 * try (BroadPhase broadPhase = new BroadPhase(8, 4, 4)) {
 *     int[] first = new int[broadPhase.pairCapacity(count)];
 *     int[] second = new int[broadPhase.pairCapacity(count)];
 *     int pairs = broadPhase.findPairs(boxes, count, first, second);
 *     for (int j = 0; j < pairs; j++) {
 *         handle(first[j], second[j]);
 *     }
 * }
 * }</pre>
 *
 * <p>Boxes are six doubles each, {@code minX, minY, minZ, maxX, maxY, maxZ}; box {@code i}
 * occupies elements {@code 6*i} to {@code 6*i+5}, and {@code i} is the index the pairs refer
 * to. Coordinates are resolved to 1/64 of a world unit and must lie strictly within
 * &plusmn;{@value #COORDINATE_LIMIT}; they are not checked, since checking would read every box
 * twice.
 *
 * <p>Each box records at most {@link #maxPairsPerBox()} partners; further pairs of a box whose
 * partners fill that cap are dropped. Results are identical for every thread count and on every
 * processor.
 *
 * <p><b>Threading:</b> an instance is not thread-safe. Use each instance from one thread at a
 * time: never call {@link #findPairs}, {@link #configure} or {@link #close} on it from two
 * threads at once. Distinct instances are independent and may run on distinct threads.
 *
 * <p>Arguments are checked and a violation throws {@link IllegalArgumentException}; any use
 * after {@link #close} throws {@link IllegalStateException}.
 */
public final class BroadPhase extends AbstractBroadPhase {
    /**
     * Creates a broad phase and its native configuration and context.
     *
     * @param maxPairsPerBox partners recorded per box, 0 or more; 0 finds no pairs (only
     *     densities)
     * @param cellSize Z extent of one grid cell in world units, 1 or more; choose it at least as
     *     large as the largest Z extent of any box
     * @param threadCount threads per call, the calling thread included, 1 or more
     * @throws IllegalArgumentException when a value is out of range
     * @throws OutOfMemoryError when native memory is exhausted
     */
    public BroadPhase(int maxPairsPerBox, int cellSize, int threadCount) {
        super(maxPairsPerBox, cellSize, threadCount);
    }
}
