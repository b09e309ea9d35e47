package com.tolmere.quorvex.natives;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.Arrays;

/**
 * What a push promises to its caller: the pair count, the pairs at the front of the two pair
 * arrays, and the density values (as raw bits, since results are bit-exact).
 */
final class PushResult {
    final int pairCount;
    final int[] pairFirst;
    final int[] pairSecond;
    final int[] densityBits;

    private PushResult(int pairCount, int[] pairFirst, int[] pairSecond, int[] densityBits) {
        this.pairCount = pairCount;
        this.pairFirst = pairFirst;
        this.pairSecond = pairSecond;
        this.densityBits = densityBits;
    }

    static PushResult of(int pairCount, Outputs out) {
        return new PushResult(pairCount, Arrays.copyOf(out.pairFirst, pairCount),
                Arrays.copyOf(out.pairSecond, pairCount), Outputs.rawBits(out.density));
    }

    /** Whether some density entry still holds the canary, i.e. was not written. */
    boolean densityHasCanary() {
        return densityBits != null && Arrays.stream(densityBits).anyMatch(b -> b == Outputs.DENSITY_CANARY_BITS);
    }

    void assertSamePairs(PushResult expected, String context) {
        assertEquals(expected.pairCount, pairCount, () -> context + ": pair count");
        assertArrayEquals(expected.pairFirst, pairFirst, () -> context + ": pairFirst");
        assertArrayEquals(expected.pairSecond, pairSecond, () -> context + ": pairSecond");
    }

    void assertSame(PushResult expected, String context) {
        assertSamePairs(expected, context);
        assertArrayEquals(expected.densityBits, densityBits, () -> context + ": density bits");
    }
}
