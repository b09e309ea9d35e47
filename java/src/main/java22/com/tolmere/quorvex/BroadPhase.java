package com.tolmere.quorvex;

import com.tolmere.quorvex.natives.FFMBackend;
import java.lang.foreign.MemorySegment;
import java.util.ArrayList;
import java.util.List;

/**
 * Broad-phase collision detection for axis-aligned boxes: finds the pairs of boxes whose
 * interiors overlap.
 *
 * <p>A {@code BroadPhase} owns one native configuration and one native context (working
 * memory and worker threads). Create it once, call {@link #findPairs} once per simulation
 * step with the current boxes, and {@link #close} it at the end, best with
 * try-with-resources:
 *
 * <pre>{@code
 * try (BroadPhase broadPhase = new BroadPhase(8, 4, 4)) {
 *     int[] first = new int[broadPhase.pairCapacity(count)];
 *     int[] second = new int[broadPhase.pairCapacity(count)];
 *     int pairs = broadPhase.findPairs(boxes, count, first, second);
 *     for (int j = 0; j < pairs; j++) {
 *         handle(first[j], second[j]);
 *     }
 * }
 * }</pre>
 *
 * <p>Boxes are six doubles each, {@code minX, minY, minZ, maxX, maxY, maxZ}; box {@code i}
 * occupies elements {@code 6*i} to {@code 6*i+5}, and {@code i} is the index the pairs refer
 * to. Coordinates are resolved to 1/64 of a world unit and must lie strictly within
 * &plusmn;{@value #COORDINATE_LIMIT}; they are not checked, since checking would read every box
 * twice.
 *
 * <p>Each box records at most {@link #maxPairsPerBox()} partners; further pairs of a box whose
 * partners fill that cap are dropped. Results are identical for every thread count and on every
 * processor.
 *
 * <p><b>Threading:</b> an instance is not thread-safe. Use each instance from one thread at a
 * time: never call {@link #findPairs}, {@link #configure} or {@link #close} on it from two
 * threads at once. Distinct instances are independent and may run on distinct threads.
 *
 * <p>On a JVM with the Foreign Function and Memory API (JDK 22 and newer) the boxes, the pairs
 * and the densities may also live in {@link MemorySegment}s: native memory of any arena, which
 * the library reads and writes in place, or heap segments (see {@link FFMBackend} for what each
 * costs). Those forms link through restricted methods: grant native access with
 * {@code --enable-native-access=ALL-UNNAMED} (class path) or
 * {@code --enable-native-access=com.tolmere.quorvex} (module path), or the JVM warns.
 *
 * <p>Arguments are checked and a violation throws {@link IllegalArgumentException}; any use
 * after {@link #close} throws {@link IllegalStateException}.
 */
public final class BroadPhase extends AbstractBroadPhase {
    /**
     * Creates a broad phase and its native configuration and context.
     *
     * @param maxPairsPerBox partners recorded per box, 0 or more; 0 finds no pairs (only
     *     densities)
     * @param cellSize Z extent of one grid cell in world units, 1 or more; choose it at least as
     *     large as the largest Z extent of any box
     * @param threadCount threads per call, the calling thread included, 1 or more
     * @throws IllegalArgumentException when a value is out of range
     * @throws OutOfMemoryError when native memory is exhausted
     */
    public BroadPhase(int maxPairsPerBox, int cellSize, int threadCount) {
        super(maxPairsPerBox, cellSize, threadCount);
    }

    /**
     * Finds the overlapping pairs among the first {@code count} boxes in memory segments,
     * without densities.
     *
     * @param boxes at least {@code 6 * count} doubles; only read
     * @param count number of boxes, 0 or more
     * @param pairFirst at least {@link #pairCapacity pairCapacity(count)} ints
     * @param pairSecond as many ints, overlapping no other segment
     * @return the number of pairs written
     * @throws IllegalArgumentException as for the form with densities
     * @throws IllegalStateException as for the form with densities
     * @see #findPairs(MemorySegment, int, MemorySegment, MemorySegment, MemorySegment)
     */
    public int findPairs(MemorySegment boxes, int count, MemorySegment pairFirst, MemorySegment pairSecond) {
        return findPairs(boxes, count, pairFirst, pairSecond, null);
    }

    /**
     * Finds the overlapping pairs among the first {@code count} boxes in memory segments, and
     * writes them as the form on arrays does: pair {@code j} is entry {@code j} of
     * {@code pairFirst} and of {@code pairSecond}, for {@code j} below the result. With fewer than
     * two boxes the result is 0 and nothing is written.
     *
     * @param boxes at least {@code 6 * count} doubles, aligned to 8 bytes; only read, and may be
     *     read-only
     * @param count number of boxes, 0 or more
     * @param pairFirst at least {@link #pairCapacity pairCapacity(count)} ints, aligned to 4
     *     bytes and writable
     * @param pairSecond as many ints, likewise
     * @param density null, or at least {@code count} floats, aligned to 4 bytes and writable
     * @return the number of pairs written
     * @throws IllegalArgumentException when a segment is null (other than {@code density}), too
     *     small, misaligned, read-only where it is written, or overlaps another, or {@code count}
     *     is negative
     * @throws IllegalStateException after {@link #close}, when a segment's arena is closed, or
     *     when a worker thread could not be started (this instance then stays usable)
     * @throws WrongThreadException when a segment's arena is confined to another thread
     * @throws OutOfMemoryError when native memory is exhausted (this instance then stays usable)
     */
    public int findPairs(MemorySegment boxes, int count, MemorySegment pairFirst, MemorySegment pairSecond,
            MemorySegment density) {
        checkOpen();
        if (boxes == null || pairFirst == null || pairSecond == null) {
            throw new IllegalArgumentException("boxes, pairFirst and pairSecond must not be null");
        }
        int slots = pairCapacity(count);
        // The parts of the segments that the call reads or writes, which must not overlap.
        List<MemorySegment> used = new ArrayList<>();
        used.add(used(boxes, "boxes", 6L * count, Double.BYTES, count));
        used.add(used(pairFirst, "pairFirst", slots, Integer.BYTES, count));
        used.add(used(pairSecond, "pairSecond", slots, Integer.BYTES, count));
        if (density != null) {
            used.add(used(density, "density", count, Float.BYTES, count));
        }
        for (int i = 0; i < used.size(); i++) {
            for (int j = i + 1; j < used.size(); j++) {
                if (used.get(i).asOverlappingSlice(used.get(j)).isPresent()) {
                    throw new IllegalArgumentException("the segments of one call must not overlap");
                }
            }
        }
        return FFMBackend.push(boxes, pairFirst, pairSecond, count, density, contextHandle(), configHandle());
    }

    private static MemorySegment used(MemorySegment segment, String name, long entries, int entryBytes, int count) {
        if (segment.byteSize() / entryBytes < entries) {
            throw new IllegalArgumentException(name + " holds " + segment.byteSize() + " bytes, " + count
                    + " boxes need " + entries + " entries of " + entryBytes);
        }
        return segment.asSlice(0, entries * entryBytes);
    }
}
