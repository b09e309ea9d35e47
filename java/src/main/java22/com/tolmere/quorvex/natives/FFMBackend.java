package com.tolmere.quorvex.natives;

import static java.lang.foreign.ValueLayout.ADDRESS;
import static java.lang.foreign.ValueLayout.JAVA_INT;

import java.lang.foreign.FunctionDescriptor;
import java.lang.foreign.Linker;
import java.lang.foreign.MemorySegment;
import java.lang.foreign.SymbolLookup;
import java.lang.invoke.MethodHandle;

/**
 * The push of {@code libQuorvex.so} through the Foreign Function and Memory API, on memory
 * segments or on Java arrays, with no copy either way: the library reads and writes the
 * caller's memory in place. It calls the C entry point {@code tryPush}, which reports every
 * native failure as a status, so no C++ exception can reach the JVM.
 *
 * <p>Handles are those of {@link JNIBackend}, the same native pointers: a configuration or
 * context made by either class serves both. The handle operations here are {@code JNIBackend}'s,
 * whose bindings turn exhausted native memory into {@link OutOfMemoryError}.
 *
 * <p>Memory: native segments (of any arena) are passed as they are. Heap segments and Java
 * arrays are passed with the linker's critical option, which lets the library address the heap
 * directly; for the length of such a call the JVM reaches no safepoint, so its other threads
 * wait for the garbage collector as they would for a JNI critical region. Hosts that keep their
 * boxes off the heap avoid that wait.
 *
 * <p>Checks: what the C push checks comes back as it does there: a null {@code boxes},
 * {@code pairFirst} or {@code pairSecond}, a handle of 0, a {@code count} below 2, a negative
 * {@code threadCount} or a count the library cannot serve give 0, and nothing is written. What
 * only Java can see is refused with an exception before the library is called, and nothing is
 * written either: a segment whose arena is closed ({@link IllegalStateException}), a read-only
 * segment for an output, a segment not aligned to its element ({@code 8} bytes for the boxes,
 * {@code 4} for the others; a heap segment counts the alignment of its array's elements), or,
 * with a {@code count} of 2 or more, a segment smaller than the call needs
 * ({@link IllegalArgumentException} each). The segments must not overlap; that is not checked.
 *
 * <p>Native access: linking is a restricted operation. From JDK 22 on the JVM warns about it
 * unless native access is granted: run with {@code --enable-native-access=ALL-UNNAMED} (class
 * path) or {@code --enable-native-access=com.tolmere.quorvex} (module path).
 *
 * <p>Threading: as for {@link JNIBackend}; a context serves one call at a time.
 */
public final class FFMBackend {
    // The statuses of tryPush, as quorvex.h declares them.
    private static final int INVALID_ARGUMENT = -1;
    private static final int OUT_OF_MEMORY = -2;
    private static final int THREAD_START_REFUSED = -3;

    // Cfg is four int32; maxPairsPerBox comes first.
    private static final long CFG_BYTES = 16;

    private static final MethodHandle PUSH;
    private static final MethodHandle PUSH_ON_HEAP;

    static {
        NativeLibrary.ensureLoaded();
        PUSH = linkTryPush();
        PUSH_ON_HEAP = linkTryPush(Linker.Option.critical(true));
    }

    // Linking is restricted: the JVM takes the signature on trust, and this is quorvex.h's.
    @SuppressWarnings("restricted")
    private static MethodHandle linkTryPush(Linker.Option... options) {
        MemorySegment tryPush = SymbolLookup.loaderLookup().find("tryPush")
                .orElseThrow(() -> new UnsatisfiedLinkError("Quorvex: the loaded libQuorvex.so has no tryPush"));
        FunctionDescriptor signature =
                FunctionDescriptor.of(JAVA_INT, ADDRESS, ADDRESS, ADDRESS, JAVA_INT, ADDRESS, ADDRESS, ADDRESS);
        return Linker.nativeLinker().downcallHandle(tryPush, signature, options);
    }

    private FFMBackend() {}

    /**
     * Creates a configuration: {@link JNIBackend#createCfg}.
     *
     * @param maxPairsPerBox partners recorded per box (the cap); 0 or less records no pair
     * @param cellSize Z extent of one grid cell in world units
     * @param reserved read by nothing
     * @param threadCount threads per push, the caller included; 0 acts as 1, a negative value
     *     makes every push return 0
     * @return the new configuration's handle, never 0
     * @throws OutOfMemoryError when native memory is exhausted
     */
    public static long createCfg(int maxPairsPerBox, int cellSize, int reserved, int threadCount) {
        return JNIBackend.createCfg(maxPairsPerBox, cellSize, reserved, threadCount);
    }

    /**
     * Overwrites the four values of a configuration: {@link JNIBackend#updateCfg}.
     *
     * @param cfg configuration handle, or 0 (then nothing happens)
     * @param maxPairsPerBox as for {@link #createCfg}
     * @param cellSize as for {@link #createCfg}
     * @param reserved as for {@link #createCfg}
     * @param threadCount as for {@link #createCfg}
     */
    public static void updateCfg(long cfg, int maxPairsPerBox, int cellSize, int reserved, int threadCount) {
        JNIBackend.updateCfg(cfg, maxPairsPerBox, cellSize, reserved, threadCount);
    }

    /**
     * Frees a configuration: {@link JNIBackend#destroyCfg}.
     *
     * @param cfg configuration handle, or 0 (then nothing happens)
     */
    public static void destroyCfg(long cfg) {
        JNIBackend.destroyCfg(cfg);
    }

    /**
     * Creates an empty context: {@link JNIBackend#createCtx}.
     *
     * @return the new context's handle, never 0
     * @throws OutOfMemoryError when native memory is exhausted
     */
    public static long createCtx() {
        return JNIBackend.createCtx();
    }

    /**
     * Stops the context's workers and frees it: {@link JNIBackend#destroyCtx}.
     *
     * @param ctx context handle, or 0 (then nothing happens)
     */
    public static void destroyCtx(long ctx) {
        JNIBackend.destroyCtx(ctx);
    }

    /**
     * Finds the pairs of boxes whose interiors overlap and writes them to the front of
     * {@code pairFirst} and {@code pairSecond}, on memory segments. See the class description
     * for what is checked.
     *
     * @param boxes {@code 6 * count} doubles: minX, minY, minZ, maxX, maxY, maxZ per box, each
     *     strictly within &plusmn;33,554,432; only read, and may be read-only
     * @param pairFirst {@code count * maxPairsPerBox} ints; receives, for each pair, the box that
     *     comes first in the sort order
     * @param pairSecond as many ints; receives its partner. Entries past the result are scratch
     * @param count number of boxes
     * @param density null, or {@code count} floats: receives one local density value per box
     * @param ctx context handle
     * @param cfg configuration handle
     * @return the number of pairs written
     * @throws IllegalArgumentException when a segment is too small, misaligned, or read-only
     *     where it is written
     * @throws IllegalStateException when a segment's arena is closed, when a worker thread could
     *     not be started, or on any other native failure; the context stays usable
     * @throws WrongThreadException when a segment's arena is confined to another thread
     * @throws OutOfMemoryError when native memory is exhausted; the context stays usable
     */
    public static int push(MemorySegment boxes, MemorySegment pairFirst, MemorySegment pairSecond, int count,
            MemorySegment density, long ctx, long cfg) {
        if (boxes == null || pairFirst == null || pairSecond == null || ctx == 0 || cfg == 0) {
            return 0;
        }
        check(boxes, "boxes", Double.BYTES, false);
        check(pairFirst, "pairFirst", Integer.BYTES, true);
        check(pairSecond, "pairSecond", Integer.BYTES, true);
        if (density != null) {
            check(density, "density", Float.BYTES, true);
        }
        if (count >= 2) {
            long slots = Math.max(0, (long) count * maxPairsPerBox(cfg));
            checkHolds(boxes, "boxes", 6L * count, Double.BYTES);
            checkHolds(pairFirst, "pairFirst", slots, Integer.BYTES);
            checkHolds(pairSecond, "pairSecond", slots, Integer.BYTES);
            if (density != null) {
                checkHolds(density, "density", count, Float.BYTES);
            }
        }
        boolean onHeap = !boxes.isNative() || !pairFirst.isNative() || !pairSecond.isNative()
                || (density != null && !density.isNative());
        MemorySegment densityOrNull = density == null ? MemorySegment.NULL : density;
        MemorySegment context = MemorySegment.ofAddress(ctx);
        MemorySegment config = MemorySegment.ofAddress(cfg);
        int status;
        try {
            // One call site per handle: a constant handle is what the JIT inlines.
            status = onHeap
                    ? (int) PUSH_ON_HEAP.invokeExact(boxes, pairFirst, pairSecond, count, densityOrNull, context, config)
                    : (int) PUSH.invokeExact(boxes, pairFirst, pairSecond, count, densityOrNull, context, config);
        } catch (RuntimeException | Error e) {
            throw e;
        } catch (Throwable t) {
            // invokeExact declares Throwable; a downcall throws nothing checked.
            throw new IllegalStateException(t);
        }
        return result(status);
    }

    /**
     * The push on Java arrays, each passed in place as a heap segment. A null array or handle or
     * a {@code count} below 2 gives 0; an array too short for the call throws, as a segment too
     * small does.
     *
     * @param boxes {@code 6 * count} doubles, as for the form on segments; only read
     * @param pairFirst at least {@code count * maxPairsPerBox} entries
     * @param pairSecond as many entries
     * @param count number of boxes
     * @param density null, or at least {@code count} entries
     * @param ctx context handle
     * @param cfg configuration handle
     * @return the number of pairs written
     * @throws IllegalArgumentException when an array is too short
     * @throws IllegalStateException when a worker thread could not be started, or on any other
     *     native failure; the context stays usable
     * @throws OutOfMemoryError when native memory is exhausted; the context stays usable
     */
    public static int push(double[] boxes, int[] pairFirst, int[] pairSecond, int count, float[] density, long ctx,
            long cfg) {
        if (boxes == null || pairFirst == null || pairSecond == null) {
            return 0;
        }
        return push(MemorySegment.ofArray(boxes), MemorySegment.ofArray(pairFirst), MemorySegment.ofArray(pairSecond),
                count, density == null ? null : MemorySegment.ofArray(density), ctx, cfg);
    }

    // A restricted view: the handle is taken on trust, as the C push takes its pointer.
    @SuppressWarnings("restricted")
    private static int maxPairsPerBox(long cfg) {
        return MemorySegment.ofAddress(cfg).reinterpret(CFG_BYTES).get(JAVA_INT, 0);
    }

    private static void check(MemorySegment segment, String name, long alignment, boolean written) {
        if (!segment.scope().isAlive()) {
            throw new IllegalStateException("Quorvex: the arena of " + name + " is closed");
        }
        if (written && segment.isReadOnly()) {
            throw new IllegalArgumentException("Quorvex: " + name + " is read-only");
        }
        if (segment.address() % alignment != 0 || elementBytes(segment) < alignment) {
            throw new IllegalArgumentException("Quorvex: " + name + " is not aligned to " + alignment + " bytes");
        }
    }

    /** Native memory is as aligned as its address; a heap segment no more than its array's elements. */
    private static long elementBytes(MemorySegment segment) {
        Object array = segment.heapBase().orElse(null);
        if (array == null) {
            return Long.MAX_VALUE;
        }
        if (array instanceof double[] || array instanceof long[]) {
            return 8;
        }
        if (array instanceof int[] || array instanceof float[]) {
            return 4;
        }
        return array instanceof byte[] ? 1 : 2;
    }

    private static void checkHolds(MemorySegment segment, String name, long entries, long entryBytes) {
        if (segment.byteSize() / entryBytes < entries) {
            throw new IllegalArgumentException("Quorvex: " + name + " holds " + segment.byteSize()
                    + " bytes, the call needs " + entries + " entries of " + entryBytes);
        }
    }

    /** The status of tryPush as JNIBackend reports it. */
    private static int result(int status) {
        if (status >= 0) {
            return status;
        }
        if (status == INVALID_ARGUMENT) {
            return 0;
        }
        if (status == OUT_OF_MEMORY) {
            throw new OutOfMemoryError("Quorvex: native memory exhausted");
        }
        throw new IllegalStateException(status == THREAD_START_REFUSED
                ? "Quorvex: worker thread start refused"
                : "Quorvex: native failure");
    }
}
