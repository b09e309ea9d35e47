package com.tolmere.quorvex.testkit;

import java.util.SplittableRandom;

/**
 * A named, reproducible set of boxes (six doubles each: minX, minY, minZ, maxX, maxY, maxZ)
 * for the tests and the benchmark. Every factory is a pure function of its arguments.
 */
public final class Scene {
    /** Name with the generator's arguments, so that a failing case can be replayed. */
    public final String name;
    /** Number of boxes. */
    public final int count;
    /** The boxes, exactly {@code 6 * count} doubles. */
    public final double[] boxes;

    private Scene(String name, double[] boxes) {
        this.name = name;
        this.count = boxes.length / 6;
        this.boxes = boxes;
    }

    @Override
    public String toString() {
        return name;
    }

    /** Boxes scattered uniformly over a cube of side {@code extent} centred on the origin. */
    public static Scene uniform(long seed, int count, double extent, double maxSize) {
        SplittableRandom random = new SplittableRandom(seed);
        double[] b = new double[6 * count];
        for (int i = 0; i < count; i++) {
            for (int axis = 0; axis < 3; axis++) {
                double min = (random.nextDouble() - 0.5) * extent;
                b[6 * i + axis] = min;
                b[6 * i + 3 + axis] = min + random.nextDouble(1.0 / 64, maxSize);
            }
        }
        return new Scene("uniform(seed=" + seed + ", count=" + count + ", extent=" + extent
                + ", maxSize=" + maxSize + ")", b);
    }

    /** Boxes heaped around a few centres, so that many boxes reach their partner cap. */
    public static Scene clustered(long seed, int count, int clusters, double spread) {
        SplittableRandom random = new SplittableRandom(seed);
        double[][] centres = new double[clusters][3];
        for (double[] c : centres) {
            for (int axis = 0; axis < 3; axis++) {
                c[axis] = (random.nextDouble() - 0.5) * 200;
            }
        }
        double[] b = new double[6 * count];
        for (int i = 0; i < count; i++) {
            double[] c = centres[random.nextInt(clusters)];
            for (int axis = 0; axis < 3; axis++) {
                // Irwin-Hall: a bell around the centre from three uniforms.
                double bell = random.nextDouble() + random.nextDouble() + random.nextDouble() - 1.5;
                double min = c[axis] + bell * spread;
                b[6 * i + axis] = min;
                b[6 * i + 3 + axis] = min + random.nextDouble(0.5, 2.0);
            }
        }
        return new Scene("clustered(seed=" + seed + ", count=" + count + ", clusters=" + clusters
                + ", spread=" + spread + ")", b);
    }

    /** {@code count} copies of one box: every pair overlaps. */
    public static Scene identical(int count) {
        double[] b = new double[6 * count];
        for (int i = 0; i < count; i++) {
            System.arraycopy(new double[] {-1.5, 2.25, 0.5, 1.0, 3.0, 1.75}, 0, b, 6 * i, 6);
        }
        return new Scene("identical(count=" + count + ")", b);
    }

    /**
     * Unit cubes on an integer lattice, touching face to face (touching is no overlap), with
     * every {@code stride}-th cube grown by 1/64 so that it overlaps its neighbours.
     */
    public static Scene lattice(int side, int stride) {
        int count = side * side * side;
        double[] b = new double[6 * count];
        for (int i = 0; i < count; i++) {
            double grow = i % stride == 0 ? 1.0 / 64 : 0;
            double[] min = {i % side, (i / side) % side, i / (side * side)};
            for (int axis = 0; axis < 3; axis++) {
                b[6 * i + axis] = min[axis] - grow;
                b[6 * i + 3 + axis] = min[axis] + 1 + grow;
            }
        }
        return new Scene("lattice(side=" + side + ", stride=" + stride + ")", b);
    }
}
