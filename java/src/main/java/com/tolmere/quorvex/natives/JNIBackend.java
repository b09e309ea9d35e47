package com.tolmere.quorvex.natives;

/**
 * The six native entry points of {@code libQuorvex.so}, one for each function
 * of the C interface, with the same arguments and the same behaviour.
 *
 * <p>Handles are native addresses carried as {@code long}; {@code 0} is the
 * null handle. A configuration or context made here may be used by the C
 * entry points of the same loaded library and the other way round.
 *
 * <p>This is the raw layer: it checks nothing that the native side does not.
 * Most callers want {@link com.tolmere.quorvex.BroadPhase}, which owns its
 * handles and checks its arguments.
 *
 * <p>The library is loaded when this class is initialised, by the first of
 * these routes that applies:
 * <ol>
 * <li>the file named by the system property {@value #LIBRARY_PATH_PROPERTY}
 *     (a path to the file itself, as for {@link System#load}; a relative one
 *     is taken from the working directory);
 * <li>{@code libQuorvex.so} in a directory of {@code java.library.path};
 * <li>the copy that {@code quorvex.jar} carries for Linux on x86-64, copied
 *     into a new directory that only this user can enter, loaded from there
 *     and deleted at once (the loaded library needs no file).
 * </ol>
 * A route that applies but fails ends the search with an
 * {@link UnsatisfiedLinkError} that names the file; when none applies, the
 * error names all three. On any other operating system or processor the
 * error says so before any route is tried. From JDK 24 on, loading a native
 * library warns unless native access is granted: run with
 * {@code --enable-native-access=ALL-UNNAMED} (class path) or
 * {@code --enable-native-access=com.tolmere.quorvex} (module path).
 *
 * <p>Threading: a context serves one call at a time. Never call {@link #push}
 * or {@link #destroyCtx} on the same context from two threads at once, and
 * never call {@link #updateCfg} on a configuration while a {@code push} that
 * was given it runs. Distinct contexts may be used from distinct threads.
 */
public final class JNIBackend {
    /** System property naming the library file to load instead of the one on the library path or in the jar. */
    public static final String LIBRARY_PATH_PROPERTY = "quorvex.library.path";

    static {
        NativeLibrary.ensureLoaded();
    }

    private JNIBackend() {}

    /**
     * Creates a configuration holding the four values exactly as given.
     *
     * @param maxPairsPerBox partners recorded per box (the cap); 0 or less records no pair
     * @param cellSize Z extent of one grid cell in world units
     * @param reserved read by nothing
     * @param threadCount threads per push, the caller included; 0 acts as 1, a negative
     *     value makes every push return 0
     * @return the new configuration's handle, never 0
     * @throws OutOfMemoryError when native memory is exhausted
     */
    public static native long createCfg(int maxPairsPerBox, int cellSize, int reserved, int threadCount);

    /**
     * Overwrites the four values of a configuration; they take effect at the next push that
     * is given it. Does nothing when {@code cfg} is 0.
     *
     * @param cfg configuration handle, or 0
     * @param maxPairsPerBox as for {@link #createCfg}
     * @param cellSize as for {@link #createCfg}
     * @param reserved as for {@link #createCfg}
     * @param threadCount as for {@link #createCfg}
     */
    public static native void updateCfg(long cfg, int maxPairsPerBox, int cellSize, int reserved, int threadCount);

    /**
     * Frees a configuration. Does nothing when {@code cfg} is 0.
     *
     * @param cfg configuration handle, or 0
     */
    public static native void destroyCfg(long cfg);

    /**
     * Creates an empty context. It starts no thread; the first push starts its workers.
     *
     * @return the new context's handle, never 0
     * @throws OutOfMemoryError when native memory is exhausted
     */
    public static native long createCtx();

    /**
     * Stops and joins the context's workers and frees it. Does nothing when {@code ctx} is 0.
     *
     * @param ctx context handle, or 0
     */
    public static native void destroyCtx(long ctx);

    /**
     * Finds the pairs of boxes whose interiors overlap and writes them to the front of
     * {@code pairFirst} and {@code pairSecond}.
     *
     * <p>The arrays are used in place for the whole call (pinned, not copied) and must not be
     * the same array. The call returns 0 and changes no array when {@code pairSecond},
     * {@code pairFirst} or {@code boxes} is null, a handle is 0, {@code count} is below 2, or,
     * with {@code count} of 2 or more, an array is shorter than: {@code boxes} 6 &times;
     * {@code count}, each pair array {@code count} &times; {@code maxPairsPerBox} (when that is
     * positive), {@code density} {@code count}.
     *
     * @param boxes six doubles per box: minX, minY, minZ, maxX, maxY, maxZ, each strictly
     *     within &plusmn;33,554,432; only read
     * @param pairFirst receives, for each pair, the box that comes first in the sort order
     * @param pairSecond receives its partner; entries past the result are scratch
     * @param count number of boxes
     * @param density null, or receives one local density value per box
     * @param ctx context handle
     * @param cfg configuration handle
     * @return the number of pairs written
     * @throws OutOfMemoryError when native memory is exhausted
     * @throws IllegalStateException when a worker thread could not be started, or on any
     *     other native failure; the context stays usable
     */
    public static native int push(double[] boxes, int[] pairFirst, int[] pairSecond, int count,
            float[] density, long ctx, long cfg);
}
