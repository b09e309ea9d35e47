package com.tolmere.quorvex.natives;

import static java.lang.foreign.ValueLayout.JAVA_BYTE;
import static java.lang.foreign.ValueLayout.JAVA_DOUBLE;
import static java.lang.foreign.ValueLayout.JAVA_FLOAT;
import static java.lang.foreign.ValueLayout.JAVA_INT;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.lang.foreign.Arena;
import java.lang.foreign.MemorySegment;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * The statuses of tryPush arrive through the FFM backend as the JNI bindings raise them, for
 * real native failures in the bounded address space of the {@code java.ffm_exhaustion} test
 * (see {@link ExhaustionTest}).
 */
@Tag("exhaustion")
class FFMExhaustionTest {
    @BeforeEach
    void requireBoundedAddressSpace() {
        assumeTrue(Boolean.getBoolean("quorvex.test.addressSpaceBounded"),
                "needs the bounded address space of the java.ffm_exhaustion test");
    }

    @ParameterizedTest(name = "threadCount={0}")
    @ValueSource(ints = {Integer.MAX_VALUE, 100_000})
    void nativeFailureArrivesAsJavaExceptionAndTheContextRecovers(int threadCount) {
        Class<? extends Throwable> expected =
                threadCount == Integer.MAX_VALUE ? OutOfMemoryError.class : IllegalStateException.class;
        PushResult reference = Side.C.pushFresh(ExhaustionTest.SCENE, 8, 4, 3, true);
        int count = ExhaustionTest.SCENE.count;
        long cfg = FFMBackend.createCfg(8, 4, 0, threadCount);
        long ctx = FFMBackend.createCtx();
        try (Arena arena = Arena.ofConfined()) {
            Outputs out = new Outputs(count, 8, true);
            MemorySegment boxes = arena.allocateFrom(JAVA_DOUBLE, ExhaustionTest.SCENE.boxes);
            MemorySegment first = arena.allocateFrom(JAVA_INT, out.pairFirst);
            MemorySegment second = arena.allocateFrom(JAVA_INT, out.pairSecond);
            MemorySegment density = arena.allocateFrom(JAVA_FLOAT, out.density);
            byte[][] before = {first.toArray(JAVA_BYTE), second.toArray(JAVA_BYTE), density.toArray(JAVA_BYTE)};
            assertThrows(expected, () -> FFMBackend.push(boxes, first, second, count, density, ctx, cfg));
            // The pool is sized before any stage runs, so nothing was written.
            assertArrayEquals(before[0], first.toArray(JAVA_BYTE));
            assertArrayEquals(before[1], second.toArray(JAVA_BYTE));
            assertArrayEquals(before[2], density.toArray(JAVA_BYTE));

            FFMBackend.updateCfg(cfg, 8, 4, 0, 3);
            FFMBackendTest.push(FFMBackendTest.Memory.NATIVE, ExhaustionTest.SCENE, 8, true, ctx, cfg)
                    .assertSame(reference, "after the failure");
        } finally {
            FFMBackend.destroyCtx(ctx);
            FFMBackend.destroyCfg(cfg);
        }
    }
}
