package com.tolmere.quorvex;

import com.tolmere.quorvex.natives.JNIBackend;

/**
 * Everything of {@link BroadPhase} that every JVM runs: the handles, the configuration and the
 * search on Java arrays. The public class adds its constructor and, on JVMs with the Foreign
 * Function and Memory API, the search on memory segments.
 */
abstract class AbstractBroadPhase implements AutoCloseable {
    /** Coordinates must lie strictly between minus and plus this value. */
    public static final int COORDINATE_LIMIT = 33_554_432;

    private long cfg;
    private long ctx;
    private int maxPairsPerBox;
    private int cellSize;
    private int threadCount;

    AbstractBroadPhase(int maxPairsPerBox, int cellSize, int threadCount) {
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

    /** The native context, for the forms of {@code findPairs} that the public class adds. */
    final long contextHandle() {
        return ctx;
    }

    /** The native configuration, likewise. */
    final long configHandle() {
        return cfg;
    }

    final void checkOpen() {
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
