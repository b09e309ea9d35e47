package com.tolmere.quorvex;

import static java.lang.foreign.ValueLayout.JAVA_BYTE;
import static java.lang.foreign.ValueLayout.JAVA_DOUBLE;
import static java.lang.foreign.ValueLayout.JAVA_FLOAT;
import static java.lang.foreign.ValueLayout.JAVA_INT;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.tolmere.quorvex.testkit.Scene;
import java.lang.foreign.Arena;
import java.lang.foreign.MemorySegment;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.function.Consumer;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** BroadPhase on memory segments, as a JVM with the FFM API loads it from the jar. */
class BroadPhaseSegmentTest {
    /** findPairs on segments of {@code arena}, or on heap segments when it is null, read back like the array form. */
    static Object[] findPairs(BroadPhase broadPhase, Scene scene, boolean withDensity, Arena arena) {
        int slots = broadPhase.pairCapacity(scene.count);
        MemorySegment boxes = arena == null ? MemorySegment.ofArray(scene.boxes.clone())
                : arena.allocateFrom(JAVA_DOUBLE, scene.boxes);
        MemorySegment first = arena == null ? MemorySegment.ofArray(new int[slots]) : arena.allocate(JAVA_INT, slots);
        MemorySegment second = arena == null ? MemorySegment.ofArray(new int[slots]) : arena.allocate(JAVA_INT, slots);
        MemorySegment density = !withDensity ? null
                : arena == null ? MemorySegment.ofArray(new float[scene.count]) : arena.allocate(JAVA_FLOAT, scene.count);
        int r = withDensity
                ? broadPhase.findPairs(boxes, scene.count, first, second, density)
                : broadPhase.findPairs(boxes, scene.count, first, second);
        return new Object[] {r, Arrays.copyOf(first.toArray(JAVA_INT), r), Arrays.copyOf(second.toArray(JAVA_INT), r),
                withDensity ? density.toArray(JAVA_FLOAT) : null};
    }

    static Stream<Arguments> scenesAndConfigs() {
        List<Arguments> cases = new ArrayList<>();
        BroadPhaseTest.scenesAndConfigs().forEach(c -> {
            for (boolean nativeMemory : new boolean[] {true, false}) {
                List<Object> values = new ArrayList<>(Arrays.asList(c.get()));
                values.add(nativeMemory);
                cases.add(Arguments.of(values.toArray()));
            }
        });
        return cases.stream();
    }

    @ParameterizedTest(name = "{0} cap={1} cellSize={2} threads={3} density={4} native={5}")
    @MethodSource("scenesAndConfigs")
    void findPairsOnSegmentsEqualsThePlainPush(Scene scene, int cap, int cellSize, int threads, boolean withDensity,
            boolean nativeMemory) {
        Object[] expected = BroadPhaseTest.plainPush(scene, cap, cellSize, threads, withDensity);
        try (BroadPhase broadPhase = new BroadPhase(cap, cellSize, threads); Arena arena = Arena.ofConfined()) {
            Object[] actual = findPairs(broadPhase, scene, withDensity, nativeMemory ? arena : null);
            assertArrayEquals(expected, actual, scene.toString());
            if (cap > 0) {
                assertTrue((int) actual[0] > 0, scene + ": no pairs found");
            }
        }
    }

    @Test
    void slicesOfOneSegmentServeWhenTheirUsedPartsAreApart() {
        // Each segment runs to the end of one allocation, so the segments overlap, but the
        // entries the call uses do not.
        Scene scene = Scene.uniform(81, 900, 30, 4);
        Object[] expected = BroadPhaseTest.plainPush(scene, 6, 4, 2, true);
        try (BroadPhase broadPhase = new BroadPhase(6, 4, 2); Arena arena = Arena.ofConfined()) {
            long boxBytes = 48L * scene.count;
            long pairBytes = 4L * broadPhase.pairCapacity(scene.count);
            MemorySegment all = arena.allocate(boxBytes + 2 * pairBytes + 4L * scene.count, 8);
            MemorySegment boxes = all.copyFrom(MemorySegment.ofArray(scene.boxes));
            MemorySegment first = all.asSlice(boxBytes);
            MemorySegment second = all.asSlice(boxBytes + pairBytes);
            MemorySegment density = all.asSlice(boxBytes + 2 * pairBytes);
            int r = broadPhase.findPairs(boxes, scene.count, first, second, density);
            Object[] actual = {r, Arrays.copyOf(first.toArray(JAVA_INT), r),
                Arrays.copyOf(second.toArray(JAVA_INT), r), density.toArray(JAVA_FLOAT)};
            assertArrayEquals(expected, actual);
        }
    }

    /** The segments of one findPairs call on a 16-box scene with a cap of 2, in native memory. */
    static final class Call implements AutoCloseable {
        final Arena arena = Arena.ofConfined();
        MemorySegment boxes = arena.allocateFrom(JAVA_DOUBLE, Scene.identical(16).boxes);
        int count = 16;
        MemorySegment pairFirst = filled(32);
        MemorySegment pairSecond = filled(32);
        MemorySegment density = arena.allocate(JAVA_FLOAT, 16);

        MemorySegment filled(int n) {
            MemorySegment s = arena.allocate(JAVA_INT, n);
            s.fill((byte) -99);
            return s;
        }

        @Override
        public void close() {
            arena.close();
        }
    }

    static Stream<Arguments> invalidCalls() {
        return Stream.of(
                Arguments.of("boxes null", (Consumer<Call>) c -> c.boxes = null),
                Arguments.of("pairFirst null", (Consumer<Call>) c -> c.pairFirst = null),
                Arguments.of("pairSecond null", (Consumer<Call>) c -> c.pairSecond = null),
                Arguments.of("one segment for both pair arrays", (Consumer<Call>) c -> c.pairSecond = c.pairFirst),
                Arguments.of("pair segments overlapping by one entry", (Consumer<Call>) c -> {
                    MemorySegment both = c.filled(63);
                    c.pairFirst = both.asSlice(0, 128);
                    c.pairSecond = both.asSlice(124, 128);
                }),
                Arguments.of("density inside the boxes", (Consumer<Call>) c -> c.density = c.boxes.asSlice(0, 64)),
                Arguments.of("count negative", (Consumer<Call>) c -> c.count = -1),
                Arguments.of("boxes short", (Consumer<Call>) c -> c.boxes = c.boxes.asSlice(0, 95 * 8)),
                Arguments.of("pairFirst short", (Consumer<Call>) c -> c.pairFirst = c.filled(31)),
                Arguments.of("pairSecond short", (Consumer<Call>) c -> c.pairSecond = c.filled(31)),
                Arguments.of("density short", (Consumer<Call>) c -> c.density = c.density.asSlice(0, 60)),
                Arguments.of("count beyond the boxes", (Consumer<Call>) c -> c.count = 17),
                Arguments.of("pairFirst read-only", (Consumer<Call>) c -> c.pairFirst = c.pairFirst.asReadOnly()),
                Arguments.of("density misaligned", (Consumer<Call>) c -> c.density = c.filled(17).asSlice(2, 64)));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("invalidCalls")
    void invalidCallIsRefusedAndWritesNothing(String name, Consumer<Call> change) {
        try (Call call = new Call(); BroadPhase broadPhase = new BroadPhase(2, 4, 1)) {
            byte[] first = call.pairFirst.toArray(JAVA_BYTE);
            byte[] second = call.pairSecond.toArray(JAVA_BYTE);
            byte[] density = call.density.toArray(JAVA_BYTE);
            MemorySegment[] originals = {call.pairFirst, call.pairSecond, call.density};
            change.accept(call);
            assertThrows(IllegalArgumentException.class,
                    () -> broadPhase.findPairs(call.boxes, call.count, call.pairFirst, call.pairSecond, call.density),
                    name);
            assertArrayEquals(first, originals[0].toArray(JAVA_BYTE), name);
            assertArrayEquals(second, originals[1].toArray(JAVA_BYTE), name);
            assertArrayEquals(density, originals[2].toArray(JAVA_BYTE), name);
            // Still usable after a refused call.
            try (Call valid = new Call()) {
                assertTrue(broadPhase.findPairs(valid.boxes, 16, valid.pairFirst, valid.pairSecond) > 0, name);
            }
        }
    }

    @Test
    void closedArenaAndClosedBroadPhaseAreRefused() {
        try (BroadPhase broadPhase = new BroadPhase(2, 4, 1)) {
            Call call = new Call();
            call.close();
            assertThrows(IllegalStateException.class,
                    () -> broadPhase.findPairs(call.boxes, 16, call.pairFirst, call.pairSecond));
        }
        BroadPhase closed = new BroadPhase(2, 4, 1);
        closed.close();
        try (Call call = new Call()) {
            assertThrows(IllegalStateException.class,
                    () -> closed.findPairs(call.boxes, 16, call.pairFirst, call.pairSecond, call.density));
        }
    }

    @Test
    void fewerThanTwoBoxesFindNothingAndWriteNothing() {
        try (BroadPhase broadPhase = new BroadPhase(2, 4, 1)) {
            for (int count : new int[] {0, 1}) {
                try (Call call = new Call()) {
                    byte[] first = call.pairFirst.toArray(JAVA_BYTE);
                    byte[] density = call.density.toArray(JAVA_BYTE);
                    assertEquals(0, broadPhase.findPairs(call.boxes, count, call.pairFirst, call.pairSecond, call.density));
                    assertArrayEquals(first, call.pairFirst.toArray(JAVA_BYTE));
                    assertArrayEquals(density, call.density.toArray(JAVA_BYTE));
                }
            }
        }
    }
}
