package com.tolmere.quorvex;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.tolmere.quorvex.testkit.CEntryPoints;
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

class BroadPhaseTest {
    /** The plain C push on fresh handles: {pair count, pairFirst..., pairSecond...} and the densities. */
    static Object[] plainPush(Scene scene, int cap, int cellSize, int threads, boolean withDensity) {
        long cfg = CEntryPoints.createCfg(cap, cellSize, 0, threads);
        long ctx = CEntryPoints.createCtx();
        try {
            int[] first = new int[scene.count * cap];
            int[] second = new int[scene.count * cap];
            float[] density = withDensity ? new float[scene.count] : null;
            int r = CEntryPoints.push(scene.boxes, first, second, scene.count, density, ctx, cfg);
            return new Object[] {r, Arrays.copyOf(first, r), Arrays.copyOf(second, r), density};
        } finally {
            CEntryPoints.destroyCtx(ctx);
            CEntryPoints.destroyCfg(cfg);
        }
    }

    static Object[] findPairs(BroadPhase broadPhase, Scene scene, boolean withDensity) {
        int[] first = new int[broadPhase.pairCapacity(scene.count)];
        int[] second = new int[broadPhase.pairCapacity(scene.count)];
        float[] density = withDensity ? new float[scene.count] : null;
        int r = withDensity
                ? broadPhase.findPairs(scene.boxes, scene.count, first, second, density)
                : broadPhase.findPairs(scene.boxes, scene.count, first, second);
        return new Object[] {r, Arrays.copyOf(first, r), Arrays.copyOf(second, r), density};
    }

    static Stream<Arguments> scenesAndConfigs() {
        List<Arguments> cases = new ArrayList<>();
        for (Scene scene : List.of(Scene.uniform(51, 800, 40, 4), Scene.clustered(52, 2500, 3, 5), Scene.lattice(9, 5))) {
            for (int[] c : new int[][] {{8, 4, 1}, {3, 2, 6}, {0, 4, 2}}) {
                for (boolean withDensity : new boolean[] {true, false}) {
                    cases.add(Arguments.of(scene, c[0], c[1], c[2], withDensity));
                }
            }
        }
        return cases.stream();
    }

    @ParameterizedTest(name = "{0} cap={1} cellSize={2} threads={3} density={4}")
    @MethodSource("scenesAndConfigs")
    void findPairsEqualsThePlainPush(Scene scene, int cap, int cellSize, int threads, boolean withDensity) {
        Object[] expected = plainPush(scene, cap, cellSize, threads, withDensity);
        try (BroadPhase broadPhase = new BroadPhase(cap, cellSize, threads)) {
            Object[] actual = findPairs(broadPhase, scene, withDensity);
            assertArrayEquals(expected, actual, scene.toString());
            if (cap > 0) {
                assertTrue((int) actual[0] > 0, scene + ": no pairs found");
            }
        }
    }

    @Test
    void overlappingBoxesPairAndTouchingBoxesDoNot() {
        double[] boxes = {
            0, 0, 0, 1, 1, 1,
            0.5, 0.5, 0.5, 2, 2, 2,
            2, 0.5, 0.5, 3, 1.5, 1.5, // touches box 1 at x = 2 only
        };
        try (BroadPhase broadPhase = new BroadPhase(1, 4, 1)) {
            int[] first = new int[3];
            int[] second = new int[3];
            assertEquals(1, broadPhase.findPairs(boxes, 3, first, second));
            int[] pair = {first[0], second[0]};
            Arrays.sort(pair);
            assertArrayEquals(new int[] {0, 1}, pair);
        }
    }

    @Test
    void configureTakesEffectAtTheNextCall() {
        Scene scene = Scene.clustered(53, 1200, 2, 3);
        try (BroadPhase broadPhase = new BroadPhase(16, 4, 2)) {
            Object[] wide = findPairs(broadPhase, scene, true);
            broadPhase.configure(1, 8, 5);
            assertEquals(1, broadPhase.maxPairsPerBox());
            assertEquals(8, broadPhase.cellSize());
            assertEquals(5, broadPhase.threadCount());
            Object[] capped = findPairs(broadPhase, scene, true);
            assertArrayEquals(plainPush(scene, 1, 8, 5, true), capped);
            assertTrue((int) capped[0] < (int) wide[0], "a cap of 1 must drop pairs of this scene");
        }
    }

    static Stream<Arguments> invalidConfigurations() {
        return Stream.of(
                Arguments.of(-1, 4, 1), Arguments.of(4, 0, 1), Arguments.of(4, -2, 1),
                Arguments.of(4, 4, 0), Arguments.of(4, 4, -3));
    }

    @ParameterizedTest(name = "maxPairsPerBox={0} cellSize={1} threadCount={2}")
    @MethodSource("invalidConfigurations")
    void invalidConfigurationIsRefused(int cap, int cellSize, int threads) {
        assertThrows(IllegalArgumentException.class, () -> new BroadPhase(cap, cellSize, threads));
        try (BroadPhase broadPhase = new BroadPhase(2, 4, 1)) {
            assertThrows(IllegalArgumentException.class, () -> broadPhase.configure(cap, cellSize, threads));
            assertEquals(List.of(2, 4, 1),
                    List.of(broadPhase.maxPairsPerBox(), broadPhase.cellSize(), broadPhase.threadCount()));
        }
    }

    /** Arguments of one findPairs call on a 16-box scene with a cap of 2. */
    static final class Call {
        static final Scene FIXTURE = Scene.identical(16);

        double[] boxes = FIXTURE.boxes.clone();
        int count = FIXTURE.count;
        int[] pairFirst = filled(32);
        int[] pairSecond = filled(32);
        float[] density = new float[16];

        static int[] filled(int n) {
            int[] a = new int[n];
            Arrays.fill(a, -99);
            return a;
        }
    }

    static Stream<Arguments> invalidCalls() {
        return Stream.of(
                Arguments.of("boxes null", (Consumer<Call>) c -> c.boxes = null),
                Arguments.of("pairFirst null", (Consumer<Call>) c -> c.pairFirst = null),
                Arguments.of("pairSecond null", (Consumer<Call>) c -> c.pairSecond = null),
                Arguments.of("one array for both", (Consumer<Call>) c -> c.pairSecond = c.pairFirst),
                Arguments.of("count negative", (Consumer<Call>) c -> c.count = -1),
                Arguments.of("boxes short", (Consumer<Call>) c -> c.boxes = Arrays.copyOf(c.boxes, 95)),
                Arguments.of("pairFirst short", (Consumer<Call>) c -> c.pairFirst = Call.filled(31)),
                Arguments.of("pairSecond short", (Consumer<Call>) c -> c.pairSecond = Call.filled(31)),
                Arguments.of("density short", (Consumer<Call>) c -> c.density = new float[15]),
                Arguments.of("count beyond the boxes", (Consumer<Call>) c -> c.count = 17));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("invalidCalls")
    void invalidCallIsRefusedAndWritesNothing(String name, Consumer<Call> change) {
        Call call = new Call();
        change.accept(call);
        int[] first = call.pairFirst == null ? null : call.pairFirst.clone();
        int[] second = call.pairSecond == null ? null : call.pairSecond.clone();
        float[] density = call.density.clone();
        try (BroadPhase broadPhase = new BroadPhase(2, 4, 1)) {
            assertThrows(IllegalArgumentException.class,
                    () -> broadPhase.findPairs(call.boxes, call.count, call.pairFirst, call.pairSecond, call.density),
                    name);
            assertArrayEquals(first, call.pairFirst, name);
            assertArrayEquals(second, call.pairSecond, name);
            assertArrayEquals(density, call.density, name);
            // Still usable after a refused call.
            Call valid = new Call();
            assertTrue(broadPhase.findPairs(valid.boxes, 16, valid.pairFirst, valid.pairSecond) > 0, name);
        }
    }

    @Test
    void fewerThanTwoBoxesFindNothingAndWriteNothing() {
        try (BroadPhase broadPhase = new BroadPhase(2, 4, 1)) {
            for (int count : new int[] {0, 1}) {
                Call call = new Call();
                assertEquals(0, broadPhase.findPairs(call.boxes, count, call.pairFirst, call.pairSecond, call.density));
                Call untouched = new Call();
                assertArrayEquals(untouched.pairFirst, call.pairFirst);
                assertArrayEquals(untouched.pairSecond, call.pairSecond);
                assertArrayEquals(untouched.density, call.density);
            }
        }
    }

    @Test
    void pairCapacityRefusesWhatNoArrayCanHold() {
        try (BroadPhase broadPhase = new BroadPhase(1 << 16, 4, 1)) {
            assertEquals(1 << 30, broadPhase.pairCapacity(1 << 14));
            assertThrows(IllegalArgumentException.class, () -> broadPhase.pairCapacity(1 << 15));
            assertThrows(IllegalArgumentException.class, () -> broadPhase.pairCapacity(-1));
            Call call = new Call();
            assertThrows(IllegalArgumentException.class,
                    () -> broadPhase.findPairs(call.boxes, 1 << 15, call.pairFirst, call.pairSecond));
        }
    }

    @Test
    void closedBroadPhaseRefusesUse() {
        BroadPhase broadPhase = new BroadPhase(2, 4, 3);
        Call call = new Call();
        assertTrue(broadPhase.findPairs(call.boxes, 16, call.pairFirst, call.pairSecond) > 0);
        broadPhase.close();
        assertTrue(broadPhase.isClosed());
        assertThrows(IllegalStateException.class,
                () -> broadPhase.findPairs(call.boxes, 16, call.pairFirst, call.pairSecond));
        assertThrows(IllegalStateException.class, () -> broadPhase.configure(2, 4, 1));
        broadPhase.close();
        assertTrue(broadPhase.isClosed());
    }
}
