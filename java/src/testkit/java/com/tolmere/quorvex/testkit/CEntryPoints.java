package com.tolmere.quorvex.testkit;

import com.tolmere.quorvex.natives.JNIBackend;
import java.io.File;

/**
 * The six operations of {@link JNIBackend} through the plain C entry points of the same loaded
 * library, with the arrays copied instead of pinned: the reference against which the JNI
 * bindings are measured. Handles are shared with {@link JNIBackend}.
 *
 * <p>The peer library is loaded from the file named by the system property {@value
 * #LIBRARY_PATH_PROPERTY}, after {@code libQuorvex.so} itself.
 */
public final class CEntryPoints {
    /** System property naming the peer library file. */
    public static final String LIBRARY_PATH_PROPERTY = "quorvex.testkit.library.path";

    static {
        // The peer binds to the libQuorvex.so that JNIBackend loads, so that
        // both sides of a test work on one copy of the library.
        try {
            Class.forName(JNIBackend.class.getName(), true, CEntryPoints.class.getClassLoader());
        } catch (ClassNotFoundException e) {
            throw new ExceptionInInitializerError(e);
        }
        String path = System.getProperty(LIBRARY_PATH_PROPERTY);
        if (path == null || path.isEmpty()) {
            throw new ExceptionInInitializerError(LIBRARY_PATH_PROPERTY + " is not set");
        }
        System.load(new File(path).getAbsolutePath());
    }

    private CEntryPoints() {}

    /** {@code createCfg} of the C interface. */
    public static native long createCfg(int maxPairsPerBox, int cellSize, int reserved, int threadCount);

    /** {@code updateCfg} of the C interface. */
    public static native void updateCfg(long cfg, int maxPairsPerBox, int cellSize, int reserved, int threadCount);

    /** {@code destroyCfg} of the C interface. */
    public static native void destroyCfg(long cfg);

    /** {@code createCtx} of the C interface. */
    public static native long createCtx();

    /** {@code destroyCtx} of the C interface. */
    public static native void destroyCtx(long ctx);

    /**
     * {@code push} of the C interface on native copies of the arrays; each non-null output array
     * is then overwritten whole from its copy. A null array is passed on as a null pointer.
     */
    public static native int push(double[] boxes, int[] pairFirst, int[] pairSecond, int count,
            float[] density, long ctx, long cfg);

    /**
     * Runs {@code warmups} untimed pushes of the C interface, then times one push per entry of
     * {@code samples} (nanoseconds), on native memory that the caller owns and names by its
     * addresses (a density address of 0 is no density); nothing is copied.
     *
     * @return the pair count of the last push
     */
    public static native int timePushesAt(long boxes, long pairFirst, long pairSecond, int count, long density,
            long ctx, long cfg, int warmups, long[] samples);
}
