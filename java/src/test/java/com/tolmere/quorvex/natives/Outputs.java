package com.tolmere.quorvex.natives;

import java.util.Arrays;

/** Output arrays for one push, filled with canaries that no push writes by chance. */
final class Outputs {
    static final int PAIR_CANARY = -0x5a5a5a5b;
    static final int DENSITY_CANARY_BITS = 0x7fc0dead;

    final int[] pairFirst;
    final int[] pairSecond;
    final float[] density;

    Outputs(int count, int maxPairsPerBox, boolean withDensity) {
        this(Math.max(0, Math.multiplyExact(count, maxPairsPerBox)), withDensity ? count : -1);
    }

    /** Pair arrays of {@code slots} entries each; a density array of {@code densityLength}, none when negative. */
    Outputs(int slots, int densityLength) {
        pairFirst = new int[slots];
        pairSecond = new int[slots];
        Arrays.fill(pairFirst, PAIR_CANARY);
        Arrays.fill(pairSecond, PAIR_CANARY);
        if (densityLength >= 0) {
            density = new float[densityLength];
            Arrays.fill(density, Float.intBitsToFloat(DENSITY_CANARY_BITS));
        } else {
            density = null;
        }
    }

    /** The raw bits of each entry, so that canary NaNs compare exactly; null stays null. */
    static int[] rawBits(float[] values) {
        if (values == null) {
            return null;
        }
        int[] bits = new int[values.length];
        for (int i = 0; i < bits.length; i++) {
            bits[i] = Float.floatToRawIntBits(values[i]);
        }
        return bits;
    }
}
