package com.tolmere.quorvex.natives;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.tolmere.quorvex.testkit.Scene;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * Native failures arrive as Java exceptions and leave the context usable. The failures are
 * real: the JVM runs with a bounded address space (the {@code java.exhaustion} test), so that
 * a worker table for two billion threads cannot be allocated and worker stacks run out after
 * a few hundred threads. Without that bound these requests could succeed and swamp the
 * machine, so the tests only run when the runner declares it.
 */
@Tag("exhaustion")
class ExhaustionTest {
    static final Scene SCENE = Scene.clustered(41, 2000, 5, 4);

    @BeforeEach
    void requireBoundedAddressSpace() {
        assumeTrue(Boolean.getBoolean("quorvex.test.addressSpaceBounded"),
                "needs the bounded address space of the java.exhaustion test");
    }

    @ParameterizedTest(name = "threadCount={0}")
    @ValueSource(ints = {Integer.MAX_VALUE, 100_000})
    void nativeFailureArrivesAsJavaExceptionAndTheContextRecovers(int threadCount) {
        // Two billion workers: their table alone exceeds the address space (std::bad_alloc).
        // A hundred thousand: the table fits, the stacks do not (std::system_error).
        Class<? extends Throwable> expected =
                threadCount == Integer.MAX_VALUE ? OutOfMemoryError.class : IllegalStateException.class;
        // Before the failure: a refused thread start leaves its started workers
        // (and their stacks) in place until the context's next push.
        PushResult reference = Side.C.pushFresh(SCENE, 8, 4, 3, true);
        long cfg = JNIBackend.createCfg(8, 4, 0, threadCount);
        long ctx = JNIBackend.createCtx();
        try {
            Outputs out = new Outputs(SCENE.count, 8, true);
            Outputs before = new Outputs(SCENE.count, 8, true);
            assertThrows(expected,
                    () -> JNIBackend.push(SCENE.boxes, out.pairFirst, out.pairSecond, SCENE.count, out.density, ctx, cfg));
            // The pool is sized before any stage runs, so nothing was written.
            assertArrayEquals(before.pairFirst, out.pairFirst);
            assertArrayEquals(before.pairSecond, out.pairSecond);
            assertArrayEquals(Outputs.rawBits(before.density), Outputs.rawBits(out.density));

            JNIBackend.updateCfg(cfg, 8, 4, 0, 3);
            Side.JNI.push(SCENE, 8, true, ctx, cfg).assertSame(reference, "after the failure");
        } finally {
            JNIBackend.destroyCtx(ctx);
            JNIBackend.destroyCfg(cfg);
        }
    }
}
