package com.tolmere.quorvex.bench;

import static java.lang.foreign.ValueLayout.JAVA_DOUBLE;
import static java.lang.foreign.ValueLayout.JAVA_FLOAT;
import static java.lang.foreign.ValueLayout.JAVA_INT;

import com.tolmere.quorvex.natives.FFMBackend;
import com.tolmere.quorvex.natives.JNIBackend;
import com.tolmere.quorvex.testkit.CEntryPoints;
import com.tolmere.quorvex.testkit.Scene;
import java.lang.foreign.Arena;
import java.lang.foreign.MemorySegment;
import java.util.Arrays;
import java.util.function.IntSupplier;

/**
 * What each way from Java into the library costs: the median time of a push through
 * {@link JNIBackend} on arrays, through {@link FFMBackend} on native segments and on the same
 * arrays, against the median time of the plain C push of the same library, timed in native
 * code on the memory of those native segments, on the same scene, context and configuration.
 * Rounds of the four alternate so that drift (clock, caches, other load) falls on all of them
 * alike.
 *
 * <p>System properties: {@code quorvex.bench.boxes} (comma separated, "10000,1000000"),
 * {@code quorvex.bench.threads} (comma separated, "1,4"), {@code quorvex.bench.samples}
 * (pushes per way: 2000 for scenes up to 100,000 boxes, 40 above).
 */
public final class PushBenchmark {
    private static final int CAP = 8;
    private static final int CELL_SIZE = 4;
    private static final int ROUNDS = 20;

    private PushBenchmark() {}

    public static void main(String[] args) {
        String boxList = System.getProperty("quorvex.bench.boxes", "10000,1000000");
        String threadList = System.getProperty("quorvex.bench.threads", "1,4");
        System.out.println("cap " + CAP + ", cellSize " + CELL_SIZE + ", density on; medians of timed pushes after"
                + " warm-up; ratio = time / C push time");
        System.out.println("| boxes | threads | C push | JNI, arrays | FFM, native segments | FFM, heap arrays |");
        System.out.println("|---:|---:|---:|---:|---:|---:|");
        for (String b : boxList.split(",")) {
            int count = Integer.parseInt(b.trim());
            // About three overlaps per box whatever the count.
            Scene scene = Scene.uniform(1, count, 100 * Math.cbrt(count / 10_000.0), 4);
            int samples = Integer.getInteger("quorvex.bench.samples", count <= 100_000 ? 2000 : 40);
            for (String t : threadList.split(",")) {
                measure(scene, Integer.parseInt(t.trim()), samples);
            }
        }
        long cfg = JNIBackend.createCfg(CAP, CELL_SIZE, 0, 1);
        long ctx = JNIBackend.createCtx();
        try (Arena arena = Arena.ofConfined()) {
            Way w = new Way(Scene.identical(2), arena);
            double jni = frameCost(() -> JNIBackend.push(w.boxes, w.first, w.second, 1, w.density, ctx, cfg));
            double segments = frameCost(() -> FFMBackend.push(w.boxSegment, w.firstSegment, w.secondSegment, 1,
                    w.densitySegment, ctx, cfg));
            double arrays = frameCost(() -> FFMBackend.push(w.boxes, w.first, w.second, 1, w.density, ctx, cfg));
            System.out.printf("Crossing alone (count 1, refused at once): JNI %.0f ns, FFM native segments %.0f ns,"
                    + " FFM heap arrays %.0f ns%n", jni, segments, arrays);
        } finally {
            JNIBackend.destroyCtx(ctx);
            JNIBackend.destroyCfg(cfg);
        }
    }

    /** The memory of one scene, as arrays and as native segments. */
    private static final class Way {
        final double[] boxes;
        final int[] first;
        final int[] second;
        final float[] density;
        final MemorySegment boxSegment;
        final MemorySegment firstSegment;
        final MemorySegment secondSegment;
        final MemorySegment densitySegment;

        Way(Scene scene, Arena arena) {
            int n = scene.count;
            boxes = scene.boxes;
            first = new int[n * CAP];
            second = new int[n * CAP];
            density = new float[n];
            boxSegment = arena.allocateFrom(JAVA_DOUBLE, boxes);
            firstSegment = arena.allocate(JAVA_INT, first.length);
            secondSegment = arena.allocate(JAVA_INT, second.length);
            densitySegment = arena.allocate(JAVA_FLOAT, n);
        }

        /** Pushes of the C entry point on the native segments' memory, timed in native code. */
        int timeC(int warmups, long[] samples, long ctx, long cfg) {
            return CEntryPoints.timePushesAt(boxSegment.address(), firstSegment.address(), secondSegment.address(),
                    density.length, densitySegment.address(), ctx, cfg, warmups, samples);
        }

        /** One push by way 0 (JNI), 1 (FFM on segments) or 2 (FFM on arrays). */
        int push(int way, int count, long ctx, long cfg) {
            switch (way) {
                case 0:
                    return JNIBackend.push(boxes, first, second, count, density, ctx, cfg);
                case 1:
                    return FFMBackend.push(boxSegment, firstSegment, secondSegment, count, densitySegment, ctx, cfg);
                default:
                    return FFMBackend.push(boxes, first, second, count, density, ctx, cfg);
            }
        }
    }

    private static void measure(Scene scene, int threads, int samples) {
        long cfg = JNIBackend.createCfg(CAP, CELL_SIZE, 0, threads);
        long ctx = JNIBackend.createCtx();
        try (Arena arena = Arena.ofConfined()) {
            Way way = new Way(scene, arena);
            int n = scene.count;
            int perRound = Math.max(1, samples / ROUNDS);
            long[][] times = new long[4][perRound * ROUNDS];
            long[] round = new long[perRound];
            int[] pairs = new int[4];

            int warmups = Math.max(5, Math.min(200, perRound));
            for (int w = 0; w < 3; w++) {
                for (int i = 0; i < warmups; i++) {
                    pairs[w + 1] = way.push(w, n, ctx, cfg);
                }
            }
            checkSameResults(way, n, ctx, cfg);
            pairs[0] = way.timeC(warmups, round, ctx, cfg);
            for (int r = 0; r < ROUNDS; r++) {
                pairs[0] = way.timeC(0, round, ctx, cfg);
                System.arraycopy(round, 0, times[0], r * perRound, perRound);
                for (int w = 0; w < 3; w++) {
                    for (int i = 0; i < perRound; i++) {
                        long start = System.nanoTime();
                        pairs[w + 1] = way.push(w, n, ctx, cfg);
                        times[w + 1][r * perRound + i] = System.nanoTime() - start;
                    }
                }
            }
            if (Arrays.stream(pairs).distinct().count() != 1) {
                throw new IllegalStateException("the ways found different pair counts: " + Arrays.toString(pairs));
            }
            double c = median(times[0]);
            StringBuilder row = new StringBuilder(String.format("| %,d | %d | %.1f us |", n, threads, c / 1e3));
            for (int w = 1; w < 4; w++) {
                double m = median(times[w]);
                row.append(String.format(" %.1f us (%.3f) |", m / 1e3, m / c));
            }
            System.out.println(row);
        } finally {
            JNIBackend.destroyCtx(ctx);
            JNIBackend.destroyCfg(cfg);
        }
    }

    /** The three Java ways write the same pairs and densities, or their times compare nothing. */
    private static void checkSameResults(Way way, int n, long ctx, long cfg) {
        int pairs = way.push(0, n, ctx, cfg);
        int[] first = Arrays.copyOf(way.first, pairs);
        int[] second = Arrays.copyOf(way.second, pairs);
        float[] density = way.density.clone();
        Arrays.fill(way.first, -1);
        if (way.push(2, n, ctx, cfg) != pairs || !Arrays.equals(first, Arrays.copyOf(way.first, pairs))
                || !Arrays.equals(second, Arrays.copyOf(way.second, pairs)) || !Arrays.equals(density, way.density)) {
            throw new IllegalStateException("FFM on arrays differs from JNI");
        }
        if (way.push(1, n, ctx, cfg) != pairs
                || !Arrays.equals(first, Arrays.copyOf(way.firstSegment.toArray(JAVA_INT), pairs))
                || !Arrays.equals(second, Arrays.copyOf(way.secondSegment.toArray(JAVA_INT), pairs))
                || !Arrays.equals(density, way.densitySegment.toArray(JAVA_FLOAT))) {
            throw new IllegalStateException("FFM on segments differs from JNI");
        }
    }

    /**
     * The cost of one crossing, free of the pipeline and so of the noise that a loaded machine
     * puts into the timings above: a call with one box crosses into native code (pinning the
     * arrays, for JNI) and returns at push's first count test. Each way is its own lambda, so
     * that the JIT profiles each call apart.
     */
    private static double frameCost(IntSupplier call) {
        int calls = 2_000_000;
        long[] batches = new long[20];
        for (int b = -5; b < batches.length; b++) {
            long start = System.nanoTime();
            for (int i = 0; i < calls / batches.length; i++) {
                call.getAsInt();
            }
            if (b >= 0) {
                batches[b] = System.nanoTime() - start;
            }
        }
        return median(batches) / (calls / batches.length);
    }

    private static double median(long[] values) {
        long[] sorted = values.clone();
        Arrays.sort(sorted);
        int mid = sorted.length / 2;
        return sorted.length % 2 == 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2.0;
    }
}
