package com.tolmere.quorvex;

import com.tolmere.quorvex.natives.JNIBackend;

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
public final class BroadPhase implements AutoCloseable {
    /** Coordinates must lie strictly between minus and plus this value. */
    public static final int COORDINATE_LIMIT = 33_554_432;

    private long cfg;
    private long ctx;
    private int maxPairsPerBox;
    private int cellSize;
    private int threadCount;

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
        checkConfiguration(maxPairsPerBox, cellSize, threadCount);
        long newCfg = JNIBackend.createCfg(maxPairsPerBox, cellSize, 0, threadCount);
        try {
            ctx = JNIBackend.createCtx();
        } catch (RuntimeException | Error e) {
            JNIBackend.destroyCfg(newCfg);
            throw e;
        }
        cfg = newCfg;
        this.maxPairsPerBox = maxPairsPerBox;
        this.cellSize = cellSize;
        this.threadCount = threadCount;
    }

    /**
     * Changes the configuration for the following calls. A new thread count restarts the worker
     * threads at the next call.
     *
     * @param maxPairsPerBox partners recorded per box, 0 or more
     * @param cellSize Z extent of one grid cell in world units, 1 or more
     * @param threadCount threads per call, the calling thread included, 1 or more
     * @throws IllegalArgumentException when a value is out of range (see the constructor)
     * @throws IllegalStateException after {@link #close}
     */
    public void configure(int maxPairsPerBox, int cellSize, int threadCount) {
        checkOpen();
        checkConfiguration(maxPairsPerBox, cellSize, threadCount);
        JNIBackend.updateCfg(cfg, maxPairsPerBox, cellSize, 0, threadCount);
        this.maxPairsPerBox = maxPairsPerBox;
        this.cellSize = cellSize;
        this.threadCount = threadCount;
    }

    /**
     * The cap on partners recorded per box.
     *
     * @return the configured {@code maxPairsPerBox}
     */
    public int maxPairsPerBox() {
        return maxPairsPerBox;
    }

    /**
     * The Z extent of one grid cell in world units.
     *
     * @return the configured {@code cellSize}
     */
    public int cellSize() {
        return cellSize;
    }

    /**
     * The number of threads per call, the calling thread included.
     *
     * @return the configured {@code threadCount}
     */
    public int threadCount() {
        return threadCount;
    }

    /**
     * The length each pair array needs for {@code count} boxes: {@code count} &times;
     * {@link #maxPairsPerBox()}.
     *
     * @param count number of boxes
     * @return the entries each of {@code pairFirst} and {@code pairSecond} must hold
     * @throws IllegalArgumentException when {@code count} is negative or the length exceeds
     *     {@link Integer#MAX_VALUE}
     */
    public int pairCapacity(int count) {
        if (count < 0) {
            throw new IllegalArgumentException("count must not be negative: " + count);
        }
        long slots = (long) count * maxPairsPerBox;
        if (slots > Integer.MAX_VALUE) {
            throw new IllegalArgumentException(
                    count + " boxes with " + maxPairsPerBox + " pairs each exceed the largest array");
        }
        return (int) slots;
    }

    /**
     * Finds the overlapping pairs among the first {@code count} boxes, without densities.
     *
     * @param boxes at least {@code 6 * count} doubles; only read
     * @param count number of boxes, 0 or more
     * @param pairFirst at least {@link #pairCapacity pairCapacity(count)} entries
     * @param pairSecond as long as {@code pairFirst}, and a different array
     * @return the number of pairs written
     * @throws IllegalArgumentException as for the form with densities
     * @throws IllegalStateException as for the form with densities
     * @see #findPairs(double[], int, int[], int[], float[])
     */
    public int findPairs(double[] boxes, int count, int[] pairFirst, int[] pairSecond) {
        return findPairs(boxes, count, pairFirst, pairSecond, null);
    }

    /**
     * Finds the overlapping pairs among the first {@code count} boxes and writes pair {@code j}
     * as ({@code pairFirst[j]}, {@code pairSecond[j]}) for {@code j} below the result. Pairs
     * are grouped by their first box, in sort order (Z cell, then X); entries past the result
     * are scratch. With fewer than two boxes the result is 0 and no array is written.
     *
     * @param boxes at least {@code 6 * count} doubles; only read
     * @param count number of boxes, 0 or more
     * @param pairFirst at least {@link #pairCapacity pairCapacity(count)} entries
     * @param pairSecond as long as {@code pairFirst}, and a different array
     * @param density null, or at least {@code count} entries: receives a local density value for
     *     each box, estimated from its nearest neighbours along X
     * @return the number of pairs written
     * @throws IllegalArgumentException when an array is null (other than {@code density}), too
     *     short, or the two pair arrays are the same, or {@code count} is negative
     * @throws IllegalStateException after {@link #close}, or when a worker thread could not be
     *     started (this instance then stays usable)
     * @throws OutOfMemoryError when native memory is exhausted (this instance then stays usable)
     */
    public int findPairs(double[] boxes, int count, int[] pairFirst, int[] pairSecond, float[] density) {
        checkOpen();
        if (boxes == null || pairFirst == null || pairSecond == null) {
            throw new IllegalArgumentException("boxes, pairFirst and pairSecond must not be null");
        }
        if (pairFirst == pairSecond) {
            throw new IllegalArgumentException("pairFirst and pairSecond must be different arrays");
        }
        int slots = pairCapacity(count);
        if (boxes.length < 6L * count) {
            throw new IllegalArgumentException(
                    "boxes holds " + boxes.length + " doubles, " + count + " boxes need " + 6L * count);
        }
        if (pairFirst.length < slots || pairSecond.length < slots) {
            throw new IllegalArgumentException("pair arrays hold " + pairFirst.length + " and "
                    + pairSecond.length + " entries, " + count + " boxes need " + slots);
        }
        if (density != null && density.length < count) {
            throw new IllegalArgumentException(
                    "density holds " + density.length + " entries, " + count + " boxes need " + count);
        }
        if (count < 2) {
            return 0;
        }
        return JNIBackend.push(boxes, pairFirst, pairSecond, count, density, ctx, cfg);
    }

    /**
     * Whether {@link #close} has been called.
     *
     * @return true once closed
     */
    public boolean isClosed() {
        return ctx == 0;
    }

    /**
     * Stops the worker threads and frees the native configuration and context. Calling it again
     * does nothing.
     */
    @Override
    public void close() {
        if (isClosed()) {
            return;
        }
        JNIBackend.destroyCtx(ctx);
        JNIBackend.destroyCfg(cfg);
        ctx = 0;
        cfg = 0;
    }

    private void checkOpen() {
        if (isClosed()) {
            throw new IllegalStateException("BroadPhase is closed");
        }
    }

    private static void checkConfiguration(int maxPairsPerBox, int cellSize, int threadCount) {
        if (maxPairsPerBox < 0) {
            throw new IllegalArgumentException("maxPairsPerBox must not be negative: " + maxPairsPerBox);
        }
        if (cellSize < 1) {
            throw new IllegalArgumentException("cellSize must be at least 1: " + cellSize);
        }
        if (threadCount < 1) {
            throw new IllegalArgumentException("threadCount must be at least 1: " + threadCount);
        }
    }
}
