package com.tolmere.quorvex.natives;

import static java.lang.foreign.ValueLayout.JAVA_BYTE;
import static java.lang.foreign.ValueLayout.JAVA_DOUBLE;
import static java.lang.foreign.ValueLayout.JAVA_FLOAT;
import static java.lang.foreign.ValueLayout.JAVA_INT;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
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

/** The FFM backend against the plain C push of the same loaded library, and its checks of segments. */
class FFMBackendTest {
    /** Where the memory of one push lives. */
    enum Memory {
        /** Native segments of a confined arena. */
        NATIVE,
        /** Segments over Java arrays. */
        HEAP_SEGMENTS,
        /** The Java arrays themselves, through the form on arrays. */
        ARRAYS
    }

    /** Pushes a scene into fresh canary-filled outputs held in {@code memory}. */
    static PushResult push(Memory memory, Scene scene, int cap, boolean withDensity, long ctx, long cfg) {
        Outputs out = new Outputs(scene.count, cap, withDensity);
        if (memory == Memory.ARRAYS) {
            int pairs = FFMBackend.push(scene.boxes, out.pairFirst, out.pairSecond, scene.count, out.density, ctx, cfg);
            return PushResult.of(pairs, out);
        }
        if (memory == Memory.HEAP_SEGMENTS) {
            int pairs = FFMBackend.push(MemorySegment.ofArray(scene.boxes), MemorySegment.ofArray(out.pairFirst),
                    MemorySegment.ofArray(out.pairSecond), scene.count,
                    withDensity ? MemorySegment.ofArray(out.density) : null, ctx, cfg);
            return PushResult.of(pairs, out);
        }
        try (Arena arena = Arena.ofConfined()) {
            MemorySegment first = arena.allocateFrom(JAVA_INT, out.pairFirst);
            MemorySegment second = arena.allocateFrom(JAVA_INT, out.pairSecond);
            MemorySegment density = withDensity ? arena.allocateFrom(JAVA_FLOAT, out.density) : null;
            int pairs = FFMBackend.push(arena.allocateFrom(JAVA_DOUBLE, scene.boxes), first, second, scene.count,
                    density, ctx, cfg);
            MemorySegment.copy(first, JAVA_INT, 0, out.pairFirst, 0, out.pairFirst.length);
            MemorySegment.copy(second, JAVA_INT, 0, out.pairSecond, 0, out.pairSecond.length);
            if (withDensity) {
                MemorySegment.copy(density, JAVA_FLOAT, 0, out.density, 0, out.density.length);
            }
            return PushResult.of(pairs, out);
        }
    }

    static PushResult pushFresh(Memory memory, Scene scene, int cap, int cellSize, int threads, boolean withDensity) {
        long cfg = FFMBackend.createCfg(cap, cellSize, 0, threads);
        long ctx = FFMBackend.createCtx();
        try {
            return push(memory, scene, cap, withDensity, ctx, cfg);
        } finally {
            FFMBackend.destroyCtx(ctx);
            FFMBackend.destroyCfg(cfg);
        }
    }

    /** The scenes and configurations of the JNI tests, in each kind of memory. */
    static Stream<Arguments> scenesConfigsAndMemory() {
        List<Arguments> cases = new ArrayList<>();
        JNIBackendTest.scenesAndConfigs().forEach(c -> {
            for (Memory memory : Memory.values()) {
                List<Object> values = new ArrayList<>(Arrays.asList(c.get()));
                values.add(memory);
                cases.add(Arguments.of(values.toArray()));
            }
        });
        return cases.stream();
    }

    @ParameterizedTest(name = "{0} maxPairsPerBox={1} cellSize={2} threadCount={3} {4}")
    @MethodSource("scenesConfigsAndMemory")
    void pushEqualsThePlainPush(Scene scene, int cap, int cellSize, int threads, Memory memory) {
        String context = scene + " " + Arrays.toString(new int[] {cap, cellSize, threads}) + " " + memory;
        PushResult expected = Side.C.pushFresh(scene, cap, cellSize, threads, true);
        pushFresh(memory, scene, cap, cellSize, threads, true).assertSame(expected, context);
        if (threads >= 0 && cellSize > 0) {
            // The scenes are built to overlap; an empty result would compare vacuously.
            assertTrue(expected.pairCount > 0, context + ": no pairs found");
        }
    }

    @Test
    void densityNullGivesTheSamePairsAndHandlesCrossTheBackends() {
        Scene scene = Scene.clustered(61, 2500, 4, 3);
        PushResult expected = Side.C.pushFresh(scene, 6, 4, 3, true);
        long cfg = JNIBackend.createCfg(6, 4, 0, 3);
        long ctx = Side.C.createCtx();
        try {
            for (Memory memory : Memory.values()) {
                push(memory, scene, 6, true, ctx, cfg).assertSame(expected, memory.toString());
                push(memory, scene, 6, false, ctx, cfg).assertSamePairs(expected, memory + " without density");
            }
        } finally {
            Side.C.destroyCtx(ctx);
            JNIBackend.destroyCfg(cfg);
        }
    }

    /** The segments of one push in native memory, each filled so that any write shows. */
    static final class Call implements AutoCloseable {
        static final int CAP = 4;
        static final Scene FIXTURE = Scene.uniform(11, 64, 12, 3);

        final Arena arena = Arena.ofConfined();
        MemorySegment boxes = arena.allocateFrom(JAVA_DOUBLE, FIXTURE.boxes);
        int count = FIXTURE.count;
        MemorySegment pairFirst;
        MemorySegment pairSecond;
        MemorySegment density;
        final long ctx = FFMBackend.createCtx();
        final long cfg = FFMBackend.createCfg(CAP, 4, 0, 2);

        Call() {
            Outputs out = new Outputs(count, CAP, true);
            pairFirst = arena.allocateFrom(JAVA_INT, out.pairFirst);
            pairSecond = arena.allocateFrom(JAVA_INT, out.pairSecond);
            density = arena.allocateFrom(JAVA_FLOAT, out.density);
        }

        int push() {
            return FFMBackend.push(boxes, pairFirst, pairSecond, count, density, ctx, cfg);
        }

        /** A copy of {@code segment} in an arena of its own that is already closed. */
        MemorySegment closed(MemorySegment segment) {
            Arena other = Arena.ofShared();
            MemorySegment copy = other.allocate(segment.byteSize(), 8).copyFrom(segment);
            other.close();
            return copy;
        }

        /** A copy of {@code segment} that starts {@code offset} bytes past an aligned address. */
        MemorySegment shifted(MemorySegment segment, long offset) {
            return arena.allocate(segment.byteSize() + offset, 8).asSlice(offset).copyFrom(segment);
        }

        /** A copy of {@code segment} in an arena confined to a thread that has ended. */
        MemorySegment ofAnotherThread(MemorySegment segment) {
            MemorySegment contents = MemorySegment.ofArray(segment.toArray(JAVA_BYTE));
            MemorySegment[] copy = new MemorySegment[1];
            // Its memory stays until the JVM exits: only the ended owner could close it.
            Thread owner = new Thread(
                    () -> copy[0] = Arena.ofConfined().allocate(segment.byteSize(), 8).copyFrom(contents));
            owner.start();
            try {
                owner.join();
            } catch (InterruptedException e) {
                throw new IllegalStateException(e);
            }
            return copy[0];
        }

        @Override
        public void close() {
            FFMBackend.destroyCtx(ctx);
            FFMBackend.destroyCfg(cfg);
            arena.close();
        }
    }

    static Arguments row(String name, Class<? extends Throwable> expected, Consumer<Call> change) {
        return Arguments.of(name, expected, change);
    }

    static Stream<Arguments> refusedSegments() {
        Class<IllegalArgumentException> argument = IllegalArgumentException.class;
        Class<IllegalStateException> state = IllegalStateException.class;
        return Stream.of(
                row("boxes one double short", argument, c -> c.boxes = c.boxes.asSlice(0, c.boxes.byteSize() - 8)),
                row("pairFirst one entry short", argument,
                        c -> c.pairFirst = c.pairFirst.asSlice(0, c.pairFirst.byteSize() - 4)),
                row("pairSecond one entry short", argument,
                        c -> c.pairSecond = c.pairSecond.asSlice(0, c.pairSecond.byteSize() - 4)),
                row("density one entry short", argument, c -> c.density = c.density.asSlice(0, c.density.byteSize() - 4)),
                row("count beyond the boxes", argument, c -> c.count++),
                row("cap grown beyond the pair segments", argument,
                        c -> FFMBackend.updateCfg(c.cfg, Call.CAP + 1, 4, 0, 2)),
                row("pairFirst read-only", argument, c -> c.pairFirst = c.pairFirst.asReadOnly()),
                row("pairSecond read-only", argument, c -> c.pairSecond = c.pairSecond.asReadOnly()),
                row("density read-only", argument, c -> c.density = c.density.asReadOnly()),
                row("boxes of a closed arena", state, c -> c.boxes = c.closed(c.boxes)),
                row("pairFirst of a closed arena", state, c -> c.pairFirst = c.closed(c.pairFirst)),
                row("pairSecond of a closed arena", state, c -> c.pairSecond = c.closed(c.pairSecond)),
                row("density of a closed arena", state, c -> c.density = c.closed(c.density)),
                row("boxes misaligned by 4 bytes", argument, c -> c.boxes = c.shifted(c.boxes, 4)),
                row("pairFirst misaligned by 2 bytes", argument, c -> c.pairFirst = c.shifted(c.pairFirst, 2)),
                row("pairSecond misaligned by 1 byte", argument, c -> c.pairSecond = c.shifted(c.pairSecond, 1)),
                row("density misaligned by 2 bytes", argument, c -> c.density = c.shifted(c.density, 2)),
                row("boxes in a byte array, aligned only to bytes", argument,
                        c -> c.boxes = MemorySegment.ofArray(c.boxes.toArray(JAVA_BYTE))),
                row("pairFirst of an arena confined to another thread", WrongThreadException.class,
                        c -> c.pairFirst = c.ofAnotherThread(c.pairFirst)));
    }

    /** The contents of every output segment the test thread may read, as raw bytes. */
    static List<byte[]> readableOutputs(Call call) {
        List<byte[]> contents = new ArrayList<>();
        for (MemorySegment s : new MemorySegment[] {call.pairFirst, call.pairSecond, call.density}) {
            boolean readable = s != null && s.scope().isAlive() && s.isAccessibleBy(Thread.currentThread());
            contents.add(readable ? s.toArray(JAVA_BYTE) : null);
        }
        return contents;
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("refusedSegments")
    void refusedSegmentThrowsAndNothingIsWritten(String name, Class<? extends Throwable> expected,
            Consumer<Call> change) {
        try (Call call = new Call()) {
            change.accept(call);
            List<byte[]> before = readableOutputs(call);
            assertThrows(expected, call::push, name);
            List<byte[]> after = readableOutputs(call);
            for (int i = 0; i < before.size(); i++) {
                assertArrayEquals(before.get(i), after.get(i), name + ": output " + i + " was written");
            }
        }
    }

    @Test
    void unchangedFixtureWritesPairsAndDensity() {
        // The refused rows are only meaningful if the same call, unchanged, writes.
        try (Call call = new Call()) {
            byte[] first = call.pairFirst.toArray(JAVA_BYTE);
            assertTrue(call.push() > 0, "the fixture has overlaps");
            assertNotEquals(Arrays.toString(first), Arrays.toString(call.pairFirst.toArray(JAVA_BYTE)));
            for (float d : call.density.toArray(JAVA_FLOAT)) {
                assertNotEquals(Outputs.DENSITY_CANARY_BITS, Float.floatToRawIntBits(d));
            }
        }
    }

    @Test
    void readOnlyBoxesAndSegmentsFromOtherArenasServe() {
        PushResult expected = Side.C.pushFresh(Call.FIXTURE, Call.CAP, 4, 2, true);
        try (Call call = new Call(); Arena shared = Arena.ofShared()) {
            call.boxes = call.boxes.asReadOnly();
            call.pairSecond = shared.allocate(call.pairSecond.byteSize(), 4).copyFrom(call.pairSecond);
            call.density = Arena.global().allocate(call.density.byteSize(), 4).copyFrom(call.density);
            int pairs = call.push();
            assertEquals(expected.pairCount, pairs);
            assertArrayEquals(expected.pairFirst, Arrays.copyOf(call.pairFirst.toArray(JAVA_INT), pairs));
            assertArrayEquals(expected.pairSecond, Arrays.copyOf(call.pairSecond.toArray(JAVA_INT), pairs));
            assertArrayEquals(expected.densityBits, call.density.toArray(JAVA_INT));
        }
    }

    static Stream<Arguments> refusedAsByThePlainPush() {
        return Stream.of(
                Arguments.of("boxes null", (Consumer<Call>) c -> c.boxes = null),
                Arguments.of("pairFirst null", (Consumer<Call>) c -> c.pairFirst = null),
                Arguments.of("pairSecond null", (Consumer<Call>) c -> c.pairSecond = null),
                Arguments.of("count 1", (Consumer<Call>) c -> c.count = 1),
                Arguments.of("count 0, empty segments", (Consumer<Call>) c -> {
                    c.count = 0;
                    c.boxes = MemorySegment.NULL;
                    c.pairFirst = c.pairFirst.asSlice(0, 0);
                }),
                Arguments.of("count negative", (Consumer<Call>) c -> c.count = -7),
                Arguments.of("threadCount negative", (Consumer<Call>) c -> FFMBackend.updateCfg(c.cfg, Call.CAP, 4, 0, -1)));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("refusedAsByThePlainPush")
    void refusalOfThePlainPushGivesZeroAndNothingIsWritten(String name, Consumer<Call> change) {
        try (Call call = new Call()) {
            change.accept(call);
            List<byte[]> before = readableOutputs(call);
            assertEquals(0, call.push(), name);
            List<byte[]> after = readableOutputs(call);
            for (int i = 0; i < before.size(); i++) {
                assertArrayEquals(before.get(i), after.get(i), name + ": output " + i + " was written");
            }
        }
    }

    @Test
    void zeroHandlesGiveZero() {
        try (Call call = new Call()) {
            assertEquals(0, FFMBackend.push(call.boxes, call.pairFirst, call.pairSecond, call.count, null, 0, call.cfg));
            assertEquals(0, FFMBackend.push(call.boxes, call.pairFirst, call.pairSecond, call.count, null, call.ctx, 0));
            assertEquals(0, FFMBackend.push((double[]) null, new int[4], new int[4], 2, null, call.ctx, call.cfg));
        }
    }

    @Test
    void arraysTooShortThrowAndNothingIsWritten() {
        Scene scene = Call.FIXTURE;
        long cfg = FFMBackend.createCfg(Call.CAP, 4, 0, 1);
        long ctx = FFMBackend.createCtx();
        try {
            Outputs out = new Outputs(scene.count, Call.CAP, true);
            int[] shortFirst = Arrays.copyOf(out.pairFirst, out.pairFirst.length - 1);
            float[] shortDensity = Arrays.copyOf(out.density, scene.count - 1);
            double[] shortBoxes = Arrays.copyOf(scene.boxes, scene.boxes.length - 1);
            assertThrows(IllegalArgumentException.class, () -> FFMBackend.push(scene.boxes, shortFirst,
                    out.pairSecond, scene.count, out.density, ctx, cfg));
            assertThrows(IllegalArgumentException.class, () -> FFMBackend.push(scene.boxes, out.pairFirst,
                    out.pairSecond, scene.count, shortDensity, ctx, cfg));
            assertThrows(IllegalArgumentException.class, () -> FFMBackend.push(shortBoxes, out.pairFirst,
                    out.pairSecond, scene.count, out.density, ctx, cfg));
            Outputs untouched = new Outputs(scene.count, Call.CAP, true);
            assertArrayEquals(untouched.pairFirst, out.pairFirst);
            assertArrayEquals(untouched.pairSecond, out.pairSecond);
            assertArrayEquals(Outputs.rawBits(untouched.density), Outputs.rawBits(out.density));
        } finally {
            FFMBackend.destroyCtx(ctx);
            FFMBackend.destroyCfg(cfg);
        }
    }
}
