#pragma once

// The pair search shared by every code path: the block loop, the two
// candidate ranges per position, and the two ways of scanning a range. A
// path includes this file and supplies its steps: a struct with its lane
// width, its probe (the bounds broadcast to its lanes), the loading of a
// group of candidates, the overlap test of a loaded group against a probe,
// the packing of a group's partners, the writing of packed partners into the
// slot block, and the literal group step. Everything here has internal
// linkage, so each path's copy is compiled for that path's instruction set
// alone.
//
// A grid run is sorted when every minX is at least the largest earlier one
// minus one, which holds whenever every coordinate is in range. There no
// candidate after a past one can overlap the probe, so the pairs do not
// depend on how the range is cut into groups: a batch of consecutive
// positions of the run (the path's kBatch, or up to its kWideBatch where
// they lie close together in X) is scanned together, each aligned
// group loaded once and tested against each of them with the lanes outside
// its range masked off, and the next run's scan starts where a cursor that
// follows the positions says. A path may also test each candidate against
// as many consecutive positions at once as it has lanes, the positions in
// the lanes, where partners are few. In a run that is not sorted the cut
// shows, and the literal scan keeps it, one position at a time: scalar head
// up to a multiple of the width, aligned groups, scalar tail.
//
// Where every coordinate of a push fits 16 bits, a path may take the bounds
// in 16-bit pairs (see packedBounds), one compare per axis: its steps then
// also supply the loading and the tests of those, and every run is sorted.
//
// Partners are packed into a buffer of each position's own, without a branch
// per group. Under a cap the buffer always holds, they are written at the
// end of the batch, each position's after those of the one before, so that
// a block range's pairs come out packed and in order. Above it they go to
// the position's slot block, at the end of the position or whenever the
// buffer fills. A position writes only the slots of the block range: a
// short end writes whole vectors past its partners, which the next
// position overwrites or which lie past the pairs of the range.

#include <cstddef>
#include <cstdint>
#include <new>

#include "paths/generic/inline.h"
#include "paths/kernels.h"

namespace quorvex {
namespace {

// Partners a probe holds before it writes them into its slot block. A group
// stores a whole vector at the first free entry; the buffer is written out
// before fewer than a vector's entries are left.
inline constexpr int32_t kFoundCapacity = kPartnerBuffer;

// The scanning position p: its bounds and the partners it found but has not
// yet written into its slot block.
struct ProbeBase {
    int32_t minX, minY, minZ, maxX, maxY, maxZ;
    int32_t pos;      // p
    int32_t start;    // the first candidate of the range being scanned
    int32_t held;     // partners in the buffer
    int32_t quick;    // while held <= quick, a group's partners need no check
    int32_t written;  // partners already in the slot block
    int32_t* found;   // the buffer
    int64_t first;    // where the partners go in the caller's pair arrays
    int64_t limit;    // the end of the entries this position may write

    ProbeBase() = default;
    // `paired`: the path's probe takes the bounds in 16-bit pairs instead,
    // and minY to maxZ are not set and never read (so a probe is built in
    // place, never copied).
    QUORVEX_INLINE ProbeBase(const SapArgs& a, int32_t p, int32_t* buffer, bool paired = false)
        : minX(a.minX[p]), maxX(paired ? packedHigh(a.packX[p]) : a.maxX[p]),
          pos(p), start(p + 1), held(0), quick(-1), written(0), found(buffer),
          first(static_cast<int64_t>(p) * a.maxPairsPerBox), limit(first + a.maxPairsPerBox) {
        if (!paired) {
            minY = a.minY[p];
            minZ = a.minZ[p];
            maxY = a.maxY[p];
            maxZ = a.maxZ[p];
        }
    }

    int32_t count() const { return written + held; }
    bool room(const SapArgs& a) const { return count() < a.maxPairsPerBox; }
    // The first entry not yet written, in the caller's pair arrays.
    int64_t nextSlot() const { return first + written; }
};

// The largest number of held partners at which a group of L may be packed
// with no look at the cap or at the buffer: afterwards there is still room
// below the cap and in the buffer for another group.
template <int32_t L>
QUORVEX_INLINE void refreshQuick(ProbeBase& probe, const SapArgs& a) {
    const int32_t byCap = a.maxPairsPerBox - probe.written - L - 1;
    constexpr int32_t byBuffer = kFoundCapacity - 2 * L;
    probe.quick = byCap < byBuffer ? byCap : byBuffer;
}

// The lowest `room` set bits of `bits`; none when room <= 0.
inline uint32_t lowestLanes(uint32_t bits, int32_t room) {
    uint32_t kept = 0;
    for (; room > 0 && bits != 0; --room) {
        const uint32_t lowest = bits & (0u - bits);
        kept |= lowest;
        bits ^= lowest;
    }
    return kept;
}

// Writes the held partners [from, held) into the slot blocks one by one and
// counts every held partner written: the end of each path's flush.
QUORVEX_INLINE void writeHeld(ProbeBase& probe, const SapArgs& a, int32_t from) {
    const int64_t at = probe.nextSlot();
    const int32_t own = a.sortedToBox[probe.pos];
    for (int32_t i = from; i < probe.held; ++i) {
        a.pairFirst[at + i] = own;
        a.pairSecond[at + i] = probe.found[i];
    }
    probe.written += probe.held;
    probe.held = 0;
}

// The entries a position writes in one go at its end when it holds no more
// partners than that: the start of its buffer, whatever lies past the held
// partners included, in whole vectors and with no branch on their number.
// The entries past the held ones are overwritten by the next position or lie
// past the pairs the push returns.
inline constexpr int32_t kShortFlush = 16;

// Writes out the partners a position holds at its end.
template <class Steps>
QUORVEX_INLINE void flushEnd(typename Steps::Probe& probe, const SapArgs& a) {
    const int64_t at = probe.nextSlot();
    if (probe.held <= kShortFlush && at + kShortFlush <= probe.limit) {
        Steps::writeShort(a.pairFirst + at, a.pairSecond + at, a.sortedToBox[probe.pos],
                          probe.found, probe.held);
        probe.written += probe.held;
        probe.held = 0;
    } else if (probe.held > 0) {
        Steps::flush(probe, a);
    }
}

// After partners were added to the buffer: writes them out when the buffer
// is nearly full; false once the slot block is full.
template <class Steps>
QUORVEX_INLINE bool keepScanning(typename Steps::Probe& probe, const SapArgs& a) {
    if (probe.held > kFoundCapacity - Steps::kWidth) Steps::flush(probe, a);
    refreshQuick<Steps::kWidth>(probe, a);
    return probe.room(a);
}

// The partners of the set lanes of a loaded group, the lowest ones while the
// cap leaves room; false once the slot block is full.
template <class Steps, class Group>
QUORVEX_INLINE bool recordGroup(typename Steps::Probe& probe, const SapArgs& a, const Group& group,
                                uint32_t lanes) {
    if (__builtin_expect(probe.held <= probe.quick, 1)) {
        Steps::pack(probe, group, lanes);
        return true;
    }
    const int32_t room = a.maxPairsPerBox - probe.count();
    if (__builtin_popcount(lanes) > room) lanes = lowestLanes(lanes, room);
    Steps::pack(probe, group, lanes);
    return keepScanning<Steps>(probe, a);
}

// One candidate at a time; false ends the scan.
template <class Steps>
QUORVEX_INLINE bool scalarStep(typename Steps::Probe& probe, const SapArgs& a, int32_t q) {
    if (a.minX[q] > probe.maxX) return false;  // past: no later candidate can overlap
    if (!probe.room(a)) return false;
    if (a.minX[q] < probe.maxX && probe.minX < a.maxX[q] && a.minY[q] < probe.maxY &&
        probe.minY < a.maxY[q] && a.minZ[q] < probe.maxZ && probe.minZ < a.maxZ[q]) {
        probe.found[probe.held++] = a.sortedToBox[q];
        keepScanning<Steps>(probe, a);
    }
    return true;
}

// The literal scan of [from, to) for one position: head up to a multiple of
// the width, aligned groups, scalar tail.
template <class Steps>
QUORVEX_INLINE void scanLiteral(typename Steps::Probe& probe, const SapArgs& a, int32_t from,
                                int32_t to) {
    constexpr int32_t L = Steps::kWidth;
    const int32_t aligned = (from + (L - 1)) & ~(L - 1);
    const int32_t headEnd = aligned < to ? aligned : to;
    int32_t q = from;
    for (; q < headEnd; ++q)
        if (!scalarStep<Steps>(probe, a, q)) return;
    for (; q + L <= to; q += L)
        if (!Steps::literalGroup(probe, a, q)) return;
    for (; q < to; ++q)
        if (!scalarStep<Steps>(probe, a, q)) return;
}

// The lanes of a group at g from position `from` on.
template <int32_t L>
QUORVEX_INLINE uint32_t lanesFrom(int32_t from, int32_t g) {
    constexpr uint32_t kAll = (1u << L) - 1;
    const int32_t skip = from - g;
    if (skip <= 0) return kAll;
    return skip >= L ? 0 : kAll & (kAll << skip);
}

// The lanes of `valid` in a loaded group that overlap the probe.
template <class Steps, bool kNarrow, class Group>
QUORVEX_INLINE uint32_t groupHits(const Group& group, const typename Steps::Probe& probe,
                                  uint32_t valid) {
    if constexpr (kNarrow)
        return Steps::narrowHits(group, probe, valid);
    else
        return Steps::hits(group, probe, valid);
}

// How the candidates' bounds are tested: as they are (each path's test,
// narrow where it has one and the coordinates allow), or in 16-bit pairs
// where the path has them and every coordinate of the runs fits.
enum class Bounds { Full, Narrow, Packed };

// The group of candidates at g, loaded for the test `kBounds` names.
template <class Steps, Bounds kBounds>
QUORVEX_INLINE auto loadGroup(const SapArgs& a, int32_t g) {
    if constexpr (kBounds == Bounds::Packed)
        return Steps::loadPacked(a, g);
    else
        return Steps::load(a, g);
}

// Tests a loaded group against each probe of `active`, with the lanes that
// validFor(probe) gives; a probe whose slot block fills leaves `active`.
template <class Steps, bool kNarrow, class Group, class ValidFor>
QUORVEX_INLINE void testGroup(typename Steps::Probe* probes, uint32_t& active, const SapArgs& a,
                              const Group& group, ValidFor validFor) {
    for (uint32_t rest = active; rest != 0; rest &= rest - 1) {
        // A batch of one needs no bit scan, which the baseline path's
        // instruction set lacks in its trailing-zero form.
        const int32_t k = Steps::kBatch == 1 ? 0 : __builtin_ctz(rest);
        typename Steps::Probe& probe = probes[k];
        const uint32_t lanes = groupHits<Steps, kNarrow>(group, probe, validFor(probe));
        if (!recordGroup<Steps>(probe, a, group, lanes)) active &= ~(1u << k);
    }
}

// The probes of a batch that scan a range (see scanSorted).
struct ScanSet {
    uint32_t active;
    int32_t farthest;  // the largest maxX of the probes scanning, or more
    int32_t latest;    // the largest start of the probes scanning, or more
    // Where not kNoStep, probe k starts at stepFrom + k.
    int32_t stepFrom = kNoStep;
    static constexpr int32_t kNoStep = INT32_MIN;
};

// The probes of the batch that have room and start before `to`.
template <class Probe>
QUORVEX_INLINE ScanSet scanSetOf(const Probe* probes, int32_t count, const SapArgs& a,
                                 int32_t to) {
    ScanSet set{0, INT32_MIN, INT32_MIN};
    for (int32_t k = 0; k < count; ++k)
        if (probes[k].room(a) && probes[k].start < to) {
            set.active |= 1u << k;
            set.farthest = probes[k].maxX > set.farthest ? probes[k].maxX : set.farthest;
            set.latest = probes[k].start > set.latest ? probes[k].start : set.latest;
        }
    return set;
}

template <class Steps, Bounds kBounds>
QUORVEX_INLINE int32_t scanSorted(typename Steps::Probe* probes, int32_t count, const SapArgs& a,
                                  int32_t from, int32_t to) {
    ScanSet set = scanSetOf(probes, count, a, to);
    return scanSorted<Steps, kBounds>(probes, set, a, from, to);
}

// The scan of [from, to) inside a sorted run for the probes that still have
// room, each from its own start on: aligned groups, each loaded once, up to
// the group whose last candidate is past for every probe, tested as kBounds
// says (Narrow: every coordinate of the probes and the candidates lies
// within +-2^30, so differences of two do not overflow; Packed: every one
// fits 16 bits).
//
// `set` gives the probes that scan: those of its `active` (each with room
// and its start before `to`), a maxX at least each one's and a start at
// least each one's. Afterwards `active` holds those that still have room.
template <class Steps, Bounds kBounds>
QUORVEX_INLINE int32_t scanSorted(typename Steps::Probe* probes, ScanSet& set, const SapArgs& a,
                                  int32_t from, int32_t to) {
    constexpr int32_t L = Steps::kWidth;
    constexpr uint32_t kAll = (1u << L) - 1;
    // Locals, which the stores of partners cannot change.
    uint32_t active = set.active;
    const int32_t farthest = set.farthest;
    const int32_t latest = set.latest;
    const int32_t stepFrom = set.stepFrom;
    if (active == 0) return 0;
    constexpr bool kNarrow = kBounds == Bounds::Narrow;
    const int32_t first = from & ~(L - 1);
    int32_t g = first;
    for (;;) {
        const int32_t left = to - g;
        const auto group = loadGroup<Steps, kBounds>(a, g);
        if (g >= latest && left >= L) {
            // Every lane lies in the range and at or after every start.
            testGroup<Steps, kNarrow>(probes, active, a, group,
                                      [](const typename Steps::Probe&) { return kAll; });
        } else {
            const uint32_t inRange = left >= L ? kAll : (1u << left) - 1;
            // Probes that start past the group have no lane in it.
            uint32_t testing = active;
            if (stepFrom != ScanSet::kNoStep) {
                const int32_t in = g + L - stepFrom;  // probes k < in start before g + L
                if (in < 32) testing &= in <= 0 ? 0u : (1u << in) - 1;
            }
            const uint32_t later = active & ~testing;
            testGroup<Steps, kNarrow>(probes, testing, a, group,
                                      [inRange, g](const typename Steps::Probe& probe) {
                                          return inRange & lanesFrom<L>(probe.start, g);
                                      });
            active = testing | later;
        }
        if (active == 0 || left <= L || a.minX[g + L - 1] > farthest) {
            set.active = active;
            return g + L - first;
        }
        g += L;
    }
}

// The shape of run r as the path uses it: a path without a narrow test
// never takes the narrow scan, one without a test of 16-bit pairs, or
// without the pairs, never the packed one.
template <class Steps>
QUORVEX_INLINE RunShape runShape(const SapArgs& a, int32_t r) {
    RunShape shape = a.runShapes[r];
    shape.narrow &= Steps::kNarrowTest;
    shape.small &= Steps::kPackedTest && a.packX != nullptr;
    return shape;
}

// Where the scan of a sorted next run starts: an aligned group g that moves
// forward with the positions, and a value that no minX before g exceeds. A
// candidate q with minX[q] <= probeMinX - reach has maxX[q] <= probeMinX and
// cannot overlap the probe, so it may be skipped.
struct RunCursor {
    int32_t g;
    int64_t bound;

    void reset(int32_t start, int32_t width) {
        g = start & ~(width - 1);
        bound = INT64_MIN;
    }
};

// The first position that probes whose smallest minimum X is probeMinX must
// test in the sorted run [start, end). A whole group is skipped when its
// last minX is two units below the limit: every earlier minX of a sorted run
// is at most one above it, and the later positions' minX, in a sorted own
// run, at most one below this one. Positions further back than that (an own
// run that is not sorted) send the cursor back to the start.
template <int32_t L>
QUORVEX_INLINE int32_t cursorStart(RunCursor& c, const SapArgs& a, int32_t start, int32_t end,
                                   int64_t reach, int32_t probeMinX) {
    const int64_t limit = int64_t{probeMinX} - reach;
    if (c.bound > limit) c.reset(start, L);
    while (c.g + L < end && int64_t{a.minX[c.g + L - 1]} + 2 <= limit) {
        c.g += L;
        c.bound = limit - 1;
    }
    return c.g > start ? c.g : start;
}

// The probes' candidates in [from, to), whichever way the run allows; each
// probe starts at `start` or later. In a sorted run `set` says which probes
// scan, as scanSorted takes it; in one that is not, every probe with room
// and a start before `to` scans. Afterwards the `active` of `set` keeps
// only the probes that still have room.
template <class Steps>
QUORVEX_INLINE int32_t scanRange(typename Steps::Probe* probes, int32_t count, ScanSet& set,
                                 const SapArgs& a, int32_t from, int32_t to, bool sorted,
                                 bool narrow, bool small) {
    if (!sorted) {
        for (int32_t k = 0; k < count; ++k)
            if (probes[k].room(a) && probes[k].start < to)
                scanLiteral<Steps>(probes[k], a, probes[k].start, to);
        for (int32_t k = 0; k < count; ++k)
            if (!probes[k].room(a)) set.active &= ~(1u << k);
        return 0;
    }
    if constexpr (Steps::kPackedTest)
        if (small) return scanSorted<Steps, Bounds::Packed>(probes, set, a, from, to);
    if constexpr (Steps::kNarrowTest)
        if (narrow) return scanSorted<Steps, Bounds::Narrow>(probes, set, a, from, to);
    return scanSorted<Steps, Bounds::Full>(probes, set, a, from, to);
}

// Gives `partner` to each probe of `lanes`, a probe in the lanes of a path's
// handing out; a probe keeps the first partners up to the cap, the entry
// past a full probe's partners being overwritten. Returns the probes given
// to.
template <class Probe>
QUORVEX_INLINE int32_t giveToLanes(Probe* probes, const SapArgs& a, uint32_t lanes,
                                   int32_t partner) {
    int32_t given = 0;
    const int32_t cap = a.maxPairsPerBox;
    for (; lanes != 0; lanes &= lanes - 1) {
        Probe& pr = probes[__builtin_ctz(lanes)];
        const int32_t held = pr.held;
        pr.found[held] = partner;
        pr.held = held + (held < cap ? 1 : 0);
        ++given;
    }
    return given;
}

// Where a scan of candidates in lanes ended: at `next`, the end of the
// range or the first candidate past every probe (done), or the first
// candidate after a chunk whose hits were too many to hand out one by one
// (not done).
struct LaneScan {
    int32_t next;
    bool done;
};

// Tests the candidates of [q, end) against the `count` probes in the lanes
// of `pr`, with the lanes validFor(q) gives, handing out the hits of each
// chunk, until one is past them all, or, on a path that leaves the lanes at
// a thick chunk, until a chunk had more than one hit in every two
// candidates for a full set of lanes.
template <class Steps, class LaneProbes, class ValidFor>
QUORVEX_INLINE LaneScan scanCandidates(typename Steps::Probe* probes, int32_t count,
                                       const LaneProbes& pr, const SapArgs& a, int32_t q,
                                       int32_t end, int32_t farthest, ValidFor validFor) {
    constexpr int32_t kStep = Steps::kPastCheckEvery;
    // Candidates tested before their hits are handed to the probes.
    constexpr int32_t kLaneChunk = Steps::kLaneChunk;
    static_assert(kLaneChunk % 32 == 0);  // whole vectors of hits for every path
    alignas(64) typename Steps::LaneHits hits[kLaneChunk];
    const auto hitsOf = [&](int32_t c) {
        return static_cast<typename Steps::LaneHits>(Steps::laneHits(pr, a, c, validFor(c)));
    };
    while (q < end) {
        const int32_t q0 = q;
        const int32_t stop = end - q < kLaneChunk ? end : q + kLaneChunk;
        bool past = false;
        while (q < stop) {
            // The candidates of a step up to its last are tested without a
            // look at their minX: in a sorted run one after a past candidate
            // cannot overlap a probe either. The last one ends the scan
            // where it is past.
            const int32_t last = (stop - q < kStep ? stop : q + kStep) - 1;
            if (last - q == kStep - 1) {
                // A whole step: a fixed count of candidates, with no branch.
#pragma GCC unroll 16
                for (int32_t i = 0; i < kStep - 1; ++i) hits[q + i - q0] = hitsOf(q + i);
                q = last;
            }
            for (; q < last; ++q) hits[q - q0] = hitsOf(q);
            if (a.minX[last] > farthest) {
                past = true;
                break;
            }
            hits[last - q0] = hitsOf(last);
            ++q;
        }
        const int32_t handed = Steps::handOut(probes, a, hits, q0, q - q0);
        if (past) return {q, true};
        if (Steps::kLanesLeaveThickChunk && handed * Steps::kProbeLanes * 2 > (q - q0) * count)
            return {q, q >= end};
    }
    return {q, true};
}

// The probes in lanes for the test kBounds names (Full or Narrow: each
// path's own; Packed: the bounds in 16-bit pairs).
template <class Steps, Bounds kBounds>
QUORVEX_INLINE auto lanesOf(const SapArgs& a, int32_t p, int32_t count) {
    if constexpr (kBounds == Bounds::Packed)
        return Steps::packedLaneProbes(a, p, count);
    else
        return Steps::laneProbes(a, p, count);
}

// The pairs of `count` consecutive positions (at most the path's
// kProbeLanes) of a sorted run whose next run, if any, is sorted too, each
// narrow where the path's test needs it, or small where kBounds is Packed
// (then tested on 16-bit pairs): the rest of the own run, where
// candidate q is a partner only of the positions before it, then the next
// run from `from`. Every candidate up to the first one past all the probes
// is tested, which in a sorted run finds what a scan per position finds. The
// partners go to the probes' buffers; the cap leaves them room to hold all.
// On a path that leaves the lanes where the hits come thick, the rest is
// then scanned group by group. Returns the candidates loaded. Out of line:
// inlined into the batch loop, it made the batches scanned in groups 1% to
// 2.5% slower on one thread (AVX2, flat and uniform scenes).
template <class Steps, Bounds kBounds>
__attribute__((noinline)) int32_t scanLanes(typename Steps::Probe* probes, int32_t count,
                                            const SapArgs& a, int32_t runEnd, int32_t from,
                                            int32_t nextEnd) {
    constexpr int32_t kLanes = Steps::kProbeLanes;
    const int32_t p = probes[0].pos;
    const uint32_t live = count >= kLanes ? (1u << kLanes) - 1 : (1u << count) - 1;
    // The lanes a candidate of the next run may hit: where the path's lanes
    // past the batch can never hit, all of them.
    const uint32_t all = Steps::kSpareLanesMiss ? (1u << kLanes) - 1 : live;
    const auto pr = lanesOf<Steps, kBounds>(a, p, count);
    int32_t farthest = INT32_MIN;  // the largest maxX of the probes
    for (int32_t k = 0; k < count; ++k)
        farthest = probes[k].maxX > farthest ? probes[k].maxX : farthest;
    const LaneScan own =
        scanCandidates<Steps>(probes, count, pr, a, p + 1, runEnd, farthest, [p, live](int32_t q) {
            const int32_t after = q - p;  // the lanes before q
            return after >= kLanes ? live : live & ((1u << after) - 1);
        });
    int32_t tested = own.next - (p + 1);
    if (!own.done) {
        for (int32_t k = 0; k < count; ++k)
            probes[k].start = own.next > p + k + 1 ? own.next : p + k + 1;
        tested += scanSorted<Steps, kBounds>(probes, count, a, own.next, runEnd);
    }
    if (from >= nextEnd) return tested;
    for (int32_t k = 0; k < count; ++k) probes[k].start = from;
    if (own.done) {
        const LaneScan next = scanCandidates<Steps>(probes, count, pr, a, from, nextEnd, farthest,
                                                    [=](int32_t) { return all; });
        tested += next.next - from;
        if (next.done) return tested;
        from = next.next;
        for (int32_t k = 0; k < count; ++k) probes[k].start = from;
    }
    return tested + scanSorted<Steps, kBounds>(probes, count, a, from, nextEnd);
}

// Whether the batch after this one puts its probes in lanes: only where
// partners are few for the candidates tested, since each partner found so
// is handed out on its own. The search turns to them after a batch in which
// a full set of lanes would have found fewer than one partner in four
// candidates, and leaves them after one with more than one in two. A batch
// that tests fewer than the path's kLanesFrom candidates keeps the groups.
// `batchPairs` is the sum of the batch's counts.
template <class Steps>
QUORVEX_INLINE bool lanesPayAfter(int32_t batchPairs, int32_t count, int32_t tested,
                                  bool inLanes) {
    if (Steps::kLanesFrom > 0 && tested < Steps::kLanesFrom) return false;
    return int64_t{batchPairs} * Steps::kProbeLanes * (inLanes ? 2 : 4) < int64_t{tested} * count;
}

// The first line of position q's slot blocks, fetched for writing while
// the positions before it are scanned: one line each, the pairs a position
// usually has.
inline constexpr int32_t kSlotsAhead = 16;

QUORVEX_INLINE void prefetchSlots(const SapArgs& a, int32_t q) {
    if (q >= a.count) return;
    const int64_t at = static_cast<int64_t>(q) * a.maxPairsPerBox;
    __builtin_prefetch(a.pairFirst + at, 1);
    __builtin_prefetch(a.pairSecond + at, 1);
}

// The grid run of position p: the last one that starts at or before it.
QUORVEX_INLINE int32_t runAt(const SapArgs& a, int32_t p) {
    int32_t lo = 0, hi = a.runStartEntries - 1;  // runStart[lo] <= p < runStart[hi]
    while (hi - lo > 1) {
        const int32_t mid = lo + (hi - lo) / 2;
        (a.runStart[mid] <= p ? lo : hi) = mid;
    }
    return lo;
}

// Positions [begin, end): the rest of the own grid run, then the whole next
// run while the cap leaves room; returns the sum of their counts. Starts on
// a line, as its loops start on 32 bytes (see the build of the paths).
template <class Steps>
__attribute__((aligned(64))) inline int32_t searchPositions(const SapArgs& a, int32_t begin,
                                                            int32_t end) {
    using Probe = typename Steps::Probe;
    constexpr int32_t L = Steps::kWidth;
    constexpr int32_t kBatch = Steps::kBatch;
    constexpr int32_t kWideBatch = Steps::kWideBatch;
    static_assert(kWideBatch >= kBatch && kWideBatch <= 32);  // one bit each in `active`
    // Where the path has one, a wider batch for runs that allow it: the
    // probes in the lanes, each candidate tested against all of them.
    constexpr int32_t kLanes = Steps::kProbeLanes;
    constexpr int32_t kMost = kLanes > kWideBatch ? kLanes : kWideBatch;
    // The partner buffers and the probes, at offsets of their own. One line
    // more than the buffer between buffers: 4 KB apart, the starts that
    // every position uses would share one set of the first-level cache. The
    // probes lie kProbesInPage bytes into a page from where the buffers
    // start, past the lines the buffers' starts take in a page: nearer them,
    // the stores of partners slowed the loads of the probes' fields. (At 0
    // and 1 KB into a page from the buffers' start, the pair search of
    // 100,000 hotspot boxes on one thread of a Zen 3 host took 1.18 and 1.05
    // times as long as at 2 to 3.5 KB.) A path of one probe at a time keeps
    // its probe apart, in registers: in the buffers, its fields were loaded
    // again for every group, and the baseline path's pair search of 10,000
    // hotspot boxes took 1.2 times as long.
    constexpr bool kInBuffers = kMost > 1;
    constexpr std::size_t kFoundBytes = sizeof(int32_t) * kMost * (kFoundCapacity + 16);
    constexpr std::size_t kProbesInPage = 2560;
    constexpr std::size_t kGap =
        kInBuffers ? (kProbesInPage + 4096 - kFoundBytes % 4096) % 4096 : 64;
    // So the probes follow the gap with no padding.
    constexpr std::size_t kProbesAlign = alignof(Probe) > 64 ? alignof(Probe) : 64;
    static_assert(kGap > 0 && kGap % kProbesAlign == 0 && kFoundBytes % kProbesAlign == 0);
    struct Buffers {
        alignas(64) int32_t found[kMost][kFoundCapacity + 16];
        char gap[kGap];
        alignas(kProbesAlign) Probe probes[kInBuffers ? kMost : 1];
    };
    Buffers buffers;
    auto& found = buffers.found;
    // A short write reads the start of a buffer past its held partners:
    // entries that a group or an earlier position wrote, or these zeros.
    for (auto& buffer : found)
        for (int32_t i = 0; i < kShortFlush; ++i) buffer[i] = 0;
    int32_t sum = 0;
    const bool packed = writesPacked(a.maxPairsPerBox);
    int64_t packedEnd =
        a.packedFrom >= 0 ? a.packedFrom : static_cast<int64_t>(begin) * a.maxPairsPerBox;
    // Packed, the positions' pairs follow one another up to the end of the
    // slots of [begin, end).
    const int64_t packedLimit = static_cast<int64_t>(end) * a.maxPairsPerBox;
    // Shapes of the own run and the next one; positions come in ascending
    // order, so runs do too.
    int32_t ownRun = -1, nextRun = -1;
    RunShape own{0, false, false, false}, next{0, false, false, false};
    RunCursor cursor{0, 0};
    // Whether the next batch puts its probes in lanes (see lanesPayAfter;
    // measured per batch for sixteen lanes: uniform scene one partner in
    // seven candidates, flat one in three, hotspots one or more, with
    // batches of one in three next to the hotspots that the lanes made
    // slower). A piece starts with groups.
    bool lanesPay = a.probeLanes == ProbeLanes::Always;
    // The run of p, followed forward from begin's.
    int32_t r = runAt(a, begin);
    for (int32_t p = begin; p < end;) {
        while (a.runStart[r + 1] <= p) ++r;
        if (r != ownRun) {
            own = r == nextRun ? next : runShape<Steps>(a, r);
            ownRun = r;
        }
        const int32_t runEnd = a.runStart[r + 1];
        const bool hasNext = r + 2 < a.runStartEntries && runEnd < a.runStart[r + 2];
        const int32_t nextEnd = hasNext ? a.runStart[r + 2] : runEnd;
        if (hasNext && nextRun != r + 1) {
            nextRun = r + 1;
            next = runShape<Steps>(a, nextRun);
            cursor.reset(runEnd, L);
        }
        bool inLanes = false;
        if constexpr (kLanes > 0)
            inLanes = lanesPay && packed && own.sorted && (own.narrow || !Steps::kNarrowTest) &&
                      (!hasNext || (next.sorted && (next.narrow || !Steps::kNarrowTest)));
        const int32_t last = runEnd < end ? runEnd : end;
        const int32_t most = inLanes ? kLanes : kWideBatch;
        int32_t count = last - p < most ? last - p : most;
        if (!inLanes && count > kBatch) {
            // Positions past the first kBatch join while their minX lies
            // within twice the run's widest extent of the first one's: there
            // the candidates of one probe are mostly those of the others.
            const int64_t near = int64_t{a.minX[p]} + 2 * own.reach;
            int32_t k = kBatch;
            while (k < count && a.minX[p + k] <= near) ++k;
            count = k;
        }
        if (count < 1) __builtin_unreachable();  // p < last
        Probe alone[kInBuffers ? 1 : kMost];
        Probe* probes = kInBuffers ? buffers.probes : alone;
        int32_t lowest = INT32_MAX;     // the smallest minX of the batch
        int32_t farthest = INT32_MIN;   // the largest maxX of the batch
        for (int32_t k = 0; k < count; ++k) {
            if (!packed) prefetchSlots(a, p + k + kSlotsAhead);
            new (&probes[k]) Probe(a, p + k, found[k]);
            refreshQuick<L>(probes[k], a);
            lowest = probes[k].minX < lowest ? probes[k].minX : lowest;
            farthest = probes[k].maxX > farthest ? probes[k].maxX : farthest;
        }
        const int32_t from =
            hasNext && next.sorted ? cursorStart<L>(cursor, a, runEnd, nextEnd, next.reach, lowest)
                                   : runEnd;
        int32_t tested = 0;  // candidates loaded for the batch
        if (inLanes) {
            if constexpr (kLanes > 0) {
                // In lanes both runs are narrow where the path has a narrow test.
                constexpr Bounds kOwn = Steps::kNarrowTest ? Bounds::Narrow : Bounds::Full;
                bool done = false;
                if constexpr (Steps::kPackedTest)
                    if (own.small && (!hasNext || next.small)) {
                        tested = scanLanes<Steps, Bounds::Packed>(probes, count, a, runEnd, from,
                                                                  nextEnd);
                        done = true;
                    }
                if (!done) tested = scanLanes<Steps, kOwn>(probes, count, a, runEnd, from, nextEnd);
            }
        } else {
            // Every probe has room; each starts after itself, so the last
            // one of its run has nothing to scan in it.
            const uint32_t batch = count == 32 ? ~0u : (1u << count) - 1;
            const bool runEnds = p + count == runEnd;
            ScanSet set{runEnds ? batch >> 1 : batch, farthest,
                        runEnds ? p + count - 1 : p + count, p + 1};
            tested = scanRange<Steps>(probes, count, set, a, p + 1, runEnd, own.sorted, own.narrow,
                                      own.small);
            if (hasNext) {
                for (int32_t k = 0; k < count; ++k) probes[k].start = runEnd;
                if (runEnds) set.active |= 1u << (count - 1);
                set.latest = runEnd;
                set.stepFrom = ScanSet::kNoStep;
                tested += scanRange<Steps>(probes, count, set, a, from, nextEnd, next.sorted,
                                           own.narrow && next.narrow, own.small && next.small);
            }
        }
        const int32_t before = sum;
        for (int32_t k = 0; k < count; ++k) {
            Probe& probe = probes[k];
            if (packed) {  // nothing written yet
                probe.first = packedEnd;
                probe.limit = packedLimit;
            }
            flushEnd<Steps>(probe, a);
            a.pairCounts[p + k] = probe.written;
            sum += probe.written;
            packedEnd += probe.written;
        }
        if constexpr (kLanes > 0)
            if (a.probeLanes == ProbeLanes::WhenTheyPay)
                lanesPay = lanesPayAfter<Steps>(sum - before, count, tested, inLanes);
        p += count;
    }
    return sum;
}

// Positions [64 firstBlock, min(64 lastBlock, count)), their sum added to
// the total once and returned.
template <class Steps>
inline int32_t sapBlocksWith(const SapArgs& a, int32_t firstBlock, int32_t lastBlock) {
    const int64_t blockEnd = static_cast<int64_t>(lastBlock) * kSapBlock;
    const int32_t end = blockEnd < a.count ? static_cast<int32_t>(blockEnd) : a.count;
    const int32_t begin = firstBlock * kSapBlock;
    int32_t sum = 0;
    if (a.maxPairsPerBox > 0)
        sum = searchPositions<Steps>(a, begin, end);
    else  // no slot: nothing is ever written
        for (int32_t p = begin; p < end; ++p) a.pairCounts[p] = 0;
    __atomic_fetch_add(a.pairTotal, sum, __ATOMIC_SEQ_CST);
    return sum;
}

}  // namespace
}  // namespace quorvex
