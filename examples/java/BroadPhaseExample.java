import com.tolmere.quorvex.BroadPhase;
import java.util.Random;

/**
 * Two hundred crates scattered over a small yard: which of them overlap, and where the yard is
 * most crowded. Run it with quorvex.jar on the class path, which carries libQuorvex.so:
 * {@code java -cp quorvex.jar BroadPhaseExample.java}.
 */
public final class BroadPhaseExample {
    public static void main(String[] args) {
        int count = 200;
        double[] boxes = new double[6 * count];
        Random random = new Random(7);
        for (int i = 0; i < count; i++) {
            double x = random.nextDouble() * 20;
            double y = random.nextDouble() * 20;
            double z = random.nextDouble() * 4;
            double[] crate = {x, y, z, x + 1, y + 1, z + 1};
            System.arraycopy(crate, 0, boxes, 6 * i, 6);
        }

        // Up to 16 partners per crate, grid cells 2 units deep (more than a crate), 4 threads.
        try (BroadPhase broadPhase = new BroadPhase(16, 2, 4)) {
            int[] first = new int[broadPhase.pairCapacity(count)];
            int[] second = new int[broadPhase.pairCapacity(count)];
            float[] density = new float[count];
            int pairs = broadPhase.findPairs(boxes, count, first, second, density);

            System.out.println(count + " crates, " + pairs + " overlapping pairs");
            for (int j = 0; j < Math.min(pairs, 5); j++) {
                System.out.println("  crate " + first[j] + " overlaps crate " + second[j]);
            }
            int densest = 0;
            for (int i = 1; i < count; i++) {
                if (density[i] > density[densest]) {
                    densest = i;
                }
            }
            System.out.printf("most crowded: crate %d at (%.1f, %.1f, %.1f), density %.3f%n", densest,
                    boxes[6 * densest], boxes[6 * densest + 1], boxes[6 * densest + 2], density[densest]);
        }
    }
}
