package com.tolmere.quorvex.natives;

import com.tolmere.quorvex.testkit.Scene;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;
import java.util.LinkedHashSet;
import java.util.Set;

/**
 * The program that {@link LoadingTest} runs in JVMs of their own: it loads the library as any
 * user's program does (by the first use of {@link JNIBackend}), pushes one scene and prints
 * <ul>
 * <li>{@code result <digest>}: the outcome of the push (see {@link #describe});
 * <li>{@code mapped <file> exists=<bool>}: for each file named libQuorvex.so that the process
 *     has mapped, whether its directory still exists at that point;
 * </ul>
 * or, when the library cannot be loaded, {@code error <message>}, and exits with 3.
 */
public final class LoadProbe {
    static final Scene SCENE = Scene.clustered(71, 1500, 4, 3);
    static final int CAP = 8;

    private LoadProbe() {}

    public static void main(String[] args) throws IOException {
        long cfg;
        try {
            cfg = JNIBackend.createCfg(CAP, 4, 0, 2);
        } catch (UnsatisfiedLinkError e) {
            System.out.println("error " + e.getMessage());
            System.exit(3);
            return;
        }
        long ctx = JNIBackend.createCtx();
        Outputs out = new Outputs(SCENE.count, CAP, true);
        int pairs = JNIBackend.push(SCENE.boxes, out.pairFirst, out.pairSecond, SCENE.count, out.density, ctx, cfg);
        JNIBackend.destroyCtx(ctx);
        JNIBackend.destroyCfg(cfg);
        System.out.println("result " + describe(pairs, Arrays.copyOf(out.pairFirst, pairs),
                Arrays.copyOf(out.pairSecond, pairs), Outputs.rawBits(out.density)));

        Set<String> mapped = new LinkedHashSet<>();
        for (String line : Files.readAllLines(Paths.get("/proc/self/maps"))) {
            if (line.contains("libQuorvex.so")) {
                mapped.add(line.substring(line.indexOf('/')));
            }
        }
        for (String file : mapped) {
            Path dir = Paths.get(file.replace(" (deleted)", "")).getParent();
            System.out.println("mapped " + file + " exists=" + Files.isDirectory(dir));
        }
    }

    /** A line that two pushes share exactly when their results are the same. */
    static String describe(int pairs, int[] pairFirst, int[] pairSecond, int[] densityBits) {
        return "pairs=" + pairs + " first=" + Arrays.hashCode(pairFirst) + " second=" + Arrays.hashCode(pairSecond)
                + " density=" + Arrays.hashCode(densityBits);
    }
}
