import static java.lang.foreign.ValueLayout.JAVA_DOUBLE;
import static java.lang.foreign.ValueLayout.JAVA_INT;

import com.tolmere.quorvex.BroadPhase;
import com.tolmere.quorvex.natives.FFMBackend;
import java.lang.foreign.Arena;
import java.lang.foreign.MemorySegment;
import java.util.Arrays;
import java.util.Random;

/**
 * A program outside the Quorvex tree, compiled for Java 22 against the installed jar alone:
 * BroadPhase on arrays, BroadPhase on native segments and FFMBackend on arrays must find the
 * same pairs.
 */
public final class SegmentConsumer {
    public static void main(String[] args) {
        int count = 5000;
        double[] scene = new double[6 * count];
        Random random = new Random(5);
        for (int i = 0; i < count; i++) {
            for (int axis = 0; axis < 3; axis++) {
                scene[6 * i + axis] = random.nextDouble() * 60;
                scene[6 * i + 3 + axis] = scene[6 * i + axis] + 0.5 + random.nextDouble() * 2;
            }
        }
        int slots = count * 8;
        try (BroadPhase broadPhase = new BroadPhase(8, 4, 3); Arena arena = Arena.ofConfined()) {
            int[] first = new int[slots];
            int[] second = new int[slots];
            int pairs = broadPhase.findPairs(scene, count, first, second);

            MemorySegment segmentFirst = arena.allocate(JAVA_INT, slots);
            MemorySegment segmentSecond = arena.allocate(JAVA_INT, slots);
            int segmentPairs = broadPhase.findPairs(arena.allocateFrom(JAVA_DOUBLE, scene), count, segmentFirst,
                    segmentSecond);

            int[] rawFirst = new int[slots];
            int[] rawSecond = new int[slots];
            long cfg = FFMBackend.createCfg(8, 4, 0, 2);
            long ctx = FFMBackend.createCtx();
            int rawPairs = FFMBackend.push(scene, rawFirst, rawSecond, count, null, ctx, cfg);
            FFMBackend.destroyCtx(ctx);
            FFMBackend.destroyCfg(cfg);

            boolean same = pairs > 0 && segmentPairs == pairs && rawPairs == pairs
                    && Arrays.equals(first, 0, pairs, segmentFirst.toArray(JAVA_INT), 0, pairs)
                    && Arrays.equals(second, 0, pairs, segmentSecond.toArray(JAVA_INT), 0, pairs)
                    && Arrays.equals(first, 0, pairs, rawFirst, 0, pairs)
                    && Arrays.equals(second, 0, pairs, rawSecond, 0, pairs);
            if (!same) {
                throw new AssertionError("arrays " + pairs + ", segments " + segmentPairs + ", FFM arrays " + rawPairs);
            }
            System.out.println(pairs + " pairs in the random scene, the same three ways");
        }
    }
}
