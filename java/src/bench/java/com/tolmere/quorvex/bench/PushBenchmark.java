package com.tolmere.quorvex.bench;

import com.tolmere.quorvex.natives.JNIBackend;
import com.tolmere.quorvex.testkit.CEntryPoints;
import com.tolmere.quorvex.testkit.Scene;
import java.util.Arrays;

/**
 * What the JNI bindings cost: the median time of a push through {@link JNIBackend} against the
 * median time of the plain C push of the same library on the same scene, the same context and
 * the same configuration, timed in native code. Rounds of the two alternate so that drift
 * (clock, caches, other load) falls on both sides alike.
 *
 * <p>System properties: {@code quorvex.bench.boxes} (10000), {@code quorvex.bench.samples}
 * (3000 per side), {@code quorvex.bench.threads} (comma separated, "1,4").
 */
public final class PushBenchmark {
    private static final int CAP = 8;
    private static final int CELL_SIZE = 4;
    private static final int ROUNDS = 30;

    private PushBenchmark() {}

    public static void main(String[] args) {
        int count = Integer.getInteger("quorvex.bench.boxes", 10_000);
        int samples = Integer.getInteger("quorvex.bench.samples", 3_000);
        String threadList = System.getProperty("quorvex.bench.threads", "1,4");
        // About three overlaps per box whatever the count.
        Scene scene = Scene.uniform(1, count, 100 * Math.cbrt(count / 10_000.0), 4);
        System.out.println("scene " + scene + ", cap " + CAP + ", cellSize " + CELL_SIZE + ", "
                + samples + " timed pushes per side after warm-up");
        for (String t : threadList.split(",")) {
            for (boolean withDensity : new boolean[] {false, true}) {
                measure(scene, Integer.parseInt(t.trim()), withDensity, samples);
            }
        }
    }

    private static void measure(Scene scene, int threads, boolean withDensity, int samples) {
        long cfg = JNIBackend.createCfg(CAP, CELL_SIZE, 0, threads);
        long ctx = JNIBackend.createCtx();
        try {
            int n = scene.count;
            int[] first = new int[n * CAP];
            int[] second = new int[n * CAP];
            float[] density = withDensity ? new float[n] : null;
            int perRound = Math.max(1, samples / ROUNDS);
            long[] jni = new long[perRound * ROUNDS];
            long[] plain = new long[perRound * ROUNDS];
            long[] round = new long[perRound];

            int warmups = Math.max(200, perRound);
            int jniPairs = 0;
            for (int i = 0; i < warmups; i++) {
                jniPairs = JNIBackend.push(scene.boxes, first, second, n, density, ctx, cfg);
            }
            int plainPairs = CEntryPoints.timePushes(scene.boxes, first, second, n, density, ctx, cfg, warmups, round);
            for (int r = 0; r < ROUNDS; r++) {
                for (int i = 0; i < perRound; i++) {
                    long start = System.nanoTime();
                    jniPairs = JNIBackend.push(scene.boxes, first, second, n, density, ctx, cfg);
                    jni[r * perRound + i] = System.nanoTime() - start;
                }
                plainPairs = CEntryPoints.timePushes(scene.boxes, first, second, n, density, ctx, cfg, 0, round);
                System.arraycopy(round, 0, plain, r * perRound, perRound);
            }
            if (jniPairs != plainPairs) {
                throw new IllegalStateException("JNI push found " + jniPairs + " pairs, C push " + plainPairs);
            }
            double jniMedian = median(jni);
            double plainMedian = median(plain);
            double ratio = jniMedian / plainMedian;
            double frame = frameCost(scene, first, second, density, ctx, cfg);
            System.out.printf("threads %2d, density %-3s: %d pairs, JNI push %9.1f us, C push %9.1f us,"
                    + " ratio %.4f (%+.2f%%); binding frame %.0f ns (%.4f%% of the C push)%n", threads,
                    withDensity ? "on" : "off", jniPairs, jniMedian / 1e3, plainMedian / 1e3, ratio,
                    (ratio - 1) * 100, frame, frame / plainMedian * 100);
        } finally {
            JNIBackend.destroyCtx(ctx);
            JNIBackend.destroyCfg(cfg);
        }
    }

    /**
     * The binding's own cost, free of the pipeline and so of the noise that a loaded machine
     * puts into the timings above: a call with one box crosses into native code, pins and
     * releases all four arrays and returns at push's first count test.
     */
    private static double frameCost(Scene scene, int[] first, int[] second, float[] density, long ctx, long cfg) {
        int calls = 200_000;
        long[] batches = new long[20];
        for (int b = -5; b < batches.length; b++) {
            long start = System.nanoTime();
            for (int i = 0; i < calls / batches.length; i++) {
                JNIBackend.push(scene.boxes, first, second, 1, density, ctx, cfg);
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
