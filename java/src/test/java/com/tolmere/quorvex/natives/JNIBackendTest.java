package com.tolmere.quorvex.natives;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.tolmere.quorvex.testkit.Scene;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.function.Consumer;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** The JNI bindings against the plain C entry points of the same loaded library. */
class JNIBackendTest {
    static final List<Scene> SCENES = List.of(
            Scene.identical(2),
            Scene.uniform(2, 200, 40, 4),
            Scene.uniform(3, 257, 40, 4),
            Scene.uniform(4, 5000, 100, 4),
            Scene.clustered(5, 3000, 6, 4),
            Scene.identical(300),
            Scene.lattice(12, 7));

    /** maxPairsPerBox, cellSize, threadCount; the raw layer passes even odd values through. */
    static final int[][] CONFIGS = {
        {8, 4, 1}, {8, 4, 4}, {2, 8, 3}, {1, 2, 8}, {32, 16, 2},
        {6, 4, 0}, {6, 4, -1}, {4, 0, 2}, {4, -4, 1},
    };

    static Stream<Arguments> scenesAndConfigs() {
        List<Arguments> cases = new ArrayList<>();
        for (Scene scene : SCENES) {
            for (int[] c : CONFIGS) {
                cases.add(Arguments.of(scene, c[0], c[1], c[2]));
            }
        }
        return cases.stream();
    }

    @ParameterizedTest(name = "{0} maxPairsPerBox={1} cellSize={2} threadCount={3}")
    @MethodSource("scenesAndConfigs")
    void pushThroughJniEqualsThePlainPush(Scene scene, int maxPairsPerBox, int cellSize, int threadCount) {
        String context = scene + " " + Arrays.toString(new int[] {maxPairsPerBox, cellSize, threadCount});
        PushResult expected = Side.C.pushFresh(scene, maxPairsPerBox, cellSize, threadCount, true);
        PushResult actual = Side.JNI.pushFresh(scene, maxPairsPerBox, cellSize, threadCount, true);
        actual.assertSame(expected, context);
        if (threadCount >= 0 && cellSize > 0) {
            // The scenes are built to overlap; an empty result would compare vacuously.
            assertTrue(actual.pairCount > 0, context + ": no pairs found");
            assertFalse(actual.densityHasCanary(), context + ": density not written");
        }
    }

    static Stream<Scene> scenes() {
        return SCENES.stream();
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("scenes")
    void densityNullGivesTheSamePairs(Scene scene) {
        PushResult with = Side.JNI.pushFresh(scene, 8, 4, 3, true);
        PushResult without = Side.JNI.pushFresh(scene, 8, 4, 3, false);
        without.assertSamePairs(with, scene.toString());
        assertTrue(with.pairCount > 0, scene + ": no pairs found");
    }

    @ParameterizedTest(name = "maxPairsPerBox={0}")
    @MethodSource("nonPositiveCaps")
    void noPairSlotsAreNeededWithoutPairs(int maxPairsPerBox) {
        Scene scene = Scene.uniform(9, 400, 30, 4);
        PushResult expected = Side.C.pushFresh(scene, maxPairsPerBox, 4, 2, true);
        PushResult actual = Side.JNI.pushFresh(scene, maxPairsPerBox, 4, 2, true);
        actual.assertSame(expected, "maxPairsPerBox=" + maxPairsPerBox);
        assertEquals(0, actual.pairCount);
        assertFalse(actual.densityHasCanary(), "density not written");
    }

    static Stream<Integer> nonPositiveCaps() {
        return Stream.of(0, -3);
    }

    /** The arguments of one push, each array a fresh copy so that a row may change it alone. */
    static final class Call {
        static final int CAP = 4;
        static final Scene FIXTURE = Scene.uniform(11, 64, 12, 3);

        double[] boxes = FIXTURE.boxes.clone();
        int count = FIXTURE.count;
        int[] pairFirst;
        int[] pairSecond;
        float[] density;
        long ctx = JNIBackend.createCtx();
        long cfg;
        private final long ownCtx = ctx;
        private long ownCfg;

        Call() {
            cap(CAP);
            Outputs out = new Outputs(count, CAP, true);
            pairFirst = out.pairFirst;
            pairSecond = out.pairSecond;
            density = out.density;
        }

        void cap(int maxPairsPerBox) {
            JNIBackend.destroyCfg(ownCfg);
            ownCfg = JNIBackend.createCfg(maxPairsPerBox, 4, 0, 2);
            cfg = ownCfg;
        }

        int push() {
            return JNIBackend.push(boxes, pairFirst, pairSecond, count, density, ctx, cfg);
        }

        void close() {
            JNIBackend.destroyCtx(ownCtx);
            JNIBackend.destroyCfg(ownCfg);
        }
    }

    static Arguments row(String name, Consumer<Call> change) {
        return Arguments.of(name, change);
    }

    static Stream<Arguments> refusedCalls() {
        return Stream.of(
                row("pairSecond null", c -> c.pairSecond = null),
                row("pairFirst null", c -> c.pairFirst = null),
                row("boxes null", c -> c.boxes = null),
                row("ctx 0", c -> c.ctx = 0),
                row("cfg 0", c -> c.cfg = 0),
                row("count 1", c -> c.count = 1),
                row("count 0", c -> c.count = 0),
                row("count negative", c -> c.count = -7),
                row("boxes one double short", c -> c.boxes = Arrays.copyOf(c.boxes, c.boxes.length - 1)),
                row("pairFirst one entry short", c -> c.pairFirst = Arrays.copyOf(c.pairFirst, c.pairFirst.length - 1)),
                row("pairSecond one entry short",
                        c -> c.pairSecond = Arrays.copyOf(c.pairSecond, c.pairSecond.length - 1)),
                row("density one entry short", c -> c.density = Arrays.copyOf(c.density, c.density.length - 1)),
                row("density short without pairs", c -> {
                    c.cap(0);
                    c.density = Arrays.copyOf(c.density, c.density.length - 1);
                }),
                row("count beyond the boxes", c -> {
                    c.count++;
                    Outputs out = new Outputs(c.count, Call.CAP, true);
                    c.pairFirst = out.pairFirst;
                    c.pairSecond = out.pairSecond;
                    c.density = out.density;
                }),
                row("cap grown beyond the pair arrays", c -> c.cap(Call.CAP + 1)),
                row("pair slots beyond the int range", c -> {
                    // 32769 * 65536 wraps to a negative int, which a 32-bit length test would pass.
                    c.cap(1 << 16);
                    c.count = (1 << 15) + 1;
                    c.boxes = Scene.identical(c.count).boxes;
                    c.density = new float[c.count];
                }));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("refusedCalls")
    void refusedCallLeavesEveryArrayUnchanged(String name, Consumer<Call> change) {
        Call call = new Call();
        try {
            change.accept(call);
            double[] boxes = call.boxes == null ? null : call.boxes.clone();
            int[] first = call.pairFirst == null ? null : call.pairFirst.clone();
            int[] second = call.pairSecond == null ? null : call.pairSecond.clone();
            float[] density = call.density == null ? null : call.density.clone();
            assertEquals(0, call.push(), name);
            assertArrayEquals(boxes, call.boxes, name + ": boxes");
            assertArrayEquals(first, call.pairFirst, name + ": pairFirst");
            assertArrayEquals(second, call.pairSecond, name + ": pairSecond");
            assertArrayEquals(Outputs.rawBits(density), Outputs.rawBits(call.density), name + ": density");
        } finally {
            call.close();
        }
    }

    @Test
    void unchangedFixtureWritesPairsAndDensity() {
        // The refused rows are only meaningful if the same call, unchanged, writes.
        Call call = new Call();
        try {
            int[] first = call.pairFirst.clone();
            assertTrue(call.push() > 0, "the fixture has overlaps");
            assertNotEquals(Arrays.toString(first), Arrays.toString(call.pairFirst));
            for (float d : call.density) {
                assertNotEquals(Outputs.DENSITY_CANARY_BITS, Float.floatToRawIntBits(d));
            }
        } finally {
            call.close();
        }
    }

    static Stream<Arguments> handleOrigins() {
        List<Arguments> cases = new ArrayList<>();
        for (Side cfgSide : Side.values()) {
            for (Side ctxSide : Side.values()) {
                for (Side pushSide : Side.values()) {
                    cases.add(Arguments.of(cfgSide, ctxSide, pushSide));
                }
            }
        }
        return cases.stream();
    }

    @ParameterizedTest(name = "cfg from {0}, ctx from {1}, push through {2}")
    @MethodSource("handleOrigins")
    void handlesCrossBetweenTheEntryPoints(Side cfgSide, Side ctxSide, Side pushSide) {
        Scene scene = Scene.clustered(21, 1500, 4, 3);
        String context = "cfg " + cfgSide + ", ctx " + ctxSide + ", push " + pushSide;
        long cfg = cfgSide.createCfg(6, 4, 0, 3);
        long ctx = ctxSide.createCtx();
        try {
            PushResult expected = Side.C.pushFresh(scene, 6, 4, 3, true);
            pushSide.push(scene, 6, true, ctx, cfg).assertSame(expected, context);
            pushSide.other().push(scene, 6, true, ctx, cfg).assertSame(expected, context + ", again crossed");

            // An update through the other side reaches the same record.
            cfgSide.other().updateCfg(cfg, 1, 4, 0, 2);
            PushResult capped = Side.C.pushFresh(scene, 1, 4, 2, true);
            pushSide.push(scene, 1, true, ctx, cfg).assertSame(capped, context + ", updated");
            assertTrue(capped.pairCount < expected.pairCount, "the update must change the result");
        } finally {
            ctxSide.other().destroyCtx(ctx);
            cfgSide.other().destroyCfg(cfg);
        }
    }

    @Test
    void zeroHandlesAreIgnored() {
        JNIBackend.updateCfg(0, 1, 2, 3, 4);
        JNIBackend.destroyCfg(0);
        JNIBackend.destroyCtx(0);
        long cfg = JNIBackend.createCfg(4, 4, 0, 1);
        long ctx = JNIBackend.createCtx();
        assertNotEquals(0, cfg);
        assertNotEquals(0, ctx);
        JNIBackend.destroyCtx(ctx);
        JNIBackend.destroyCfg(cfg);
    }

    @Test
    void manyPushesOnOneContextWithAChangingThreadCount() {
        Scene small = Scene.uniform(31, 300, 30, 4);
        Scene large = Scene.clustered(32, 4000, 8, 5);
        PushResult smallExpected = Side.C.pushFresh(small, 8, 4, 1, true);
        PushResult largeExpected = Side.C.pushFresh(large, 8, 4, 1, true);
        int[] threadCounts = {1, 4, 2, 8, 3, 16, 1, 5, 0, 7, 2, 12};
        long cfg = JNIBackend.createCfg(8, 4, 0, 1);
        long ctx = JNIBackend.createCtx();
        try {
            for (int i = 0; i < 4 * threadCounts.length; i++) {
                int threads = threadCounts[i % threadCounts.length];
                JNIBackend.updateCfg(cfg, 8, 4, 0, threads);
                boolean useLarge = i % 3 == 0;
                boolean withDensity = i % 2 == 0;
                PushResult actual = Side.JNI.push(useLarge ? large : small, 8, withDensity, ctx, cfg);
                String context = "push " + i + ", threadCount " + threads + ", " + (useLarge ? large : small);
                PushResult expected = useLarge ? largeExpected : smallExpected;
                if (withDensity) {
                    actual.assertSame(expected, context);
                } else {
                    actual.assertSamePairs(expected, context);
                }
            }
        } finally {
            JNIBackend.destroyCtx(ctx);
            JNIBackend.destroyCfg(cfg);
        }
    }
}
