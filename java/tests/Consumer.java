import com.tolmere.quorvex.BroadPhase;
import com.tolmere.quorvex.natives.JNIBackend;
import java.util.Arrays;
import java.util.Random;

/**
 * A program outside the Quorvex tree, compiled against the installed jar alone: three boxes of
 * which two overlap, then a random scene through BroadPhase and through the raw bindings, which
 * must agree.
 */
public final class Consumer {
    public static void main(String[] args) {
        double[] boxes = {
            0, 0, 0, 2, 2, 2,
            1, 1, 1, 3, 3, 3,
            10, 0, 0, 11, 1, 1,
        };
        try (BroadPhase broadPhase = new BroadPhase(8, 4, 2)) {
            int[] first = new int[broadPhase.pairCapacity(3)];
            int[] second = new int[broadPhase.pairCapacity(3)];
            int pairs = broadPhase.findPairs(boxes, 3, first, second);
            for (int j = 0; j < pairs; j++) {
                System.out.println("box " + first[j] + " overlaps box " + second[j]);
            }
        }

        int count = 5000;
        double[] scene = new double[6 * count];
        Random random = new Random(3);
        for (int i = 0; i < count; i++) {
            for (int axis = 0; axis < 3; axis++) {
                scene[6 * i + axis] = random.nextDouble() * 60;
                scene[6 * i + 3 + axis] = scene[6 * i + axis] + 0.5 + random.nextDouble() * 2;
            }
        }
        int[] first = new int[count * 8];
        int[] second = new int[count * 8];
        int pairs;
        try (BroadPhase broadPhase = new BroadPhase(8, 4, 3)) {
            pairs = broadPhase.findPairs(scene, count, first, second);
        }
        long cfg = JNIBackend.createCfg(8, 4, 0, 1);
        long ctx = JNIBackend.createCtx();
        int[] rawFirst = new int[count * 8];
        int[] rawSecond = new int[count * 8];
        int rawPairs = JNIBackend.push(scene, rawFirst, rawSecond, count, null, ctx, cfg);
        JNIBackend.destroyCtx(ctx);
        JNIBackend.destroyCfg(cfg);
        if (pairs == 0 || rawPairs != pairs || !Arrays.equals(first, 0, pairs, rawFirst, 0, pairs)
                || !Arrays.equals(second, 0, pairs, rawSecond, 0, pairs)) {
            throw new AssertionError("BroadPhase found " + pairs + " pairs, JNIBackend " + rawPairs);
        }
        System.out.println(pairs + " pairs in the random scene, the same both ways");
    }
}
