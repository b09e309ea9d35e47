// The sort stage: orders the boxes by their sort keys.

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "pipeline/stages.h"

namespace quorvex {
namespace {

// The radix sort of larger inputs sorts a shorter key. The range of each key
// field (the Z cell above bit 36, the X key below) is known beforehand; the
// key less the field minima, the two fields packed side by side, orders the
// records exactly as the key does and usually spans 20 to 30 bits instead of
// 64. When it fits beside the box index in 64 bits, the records are packed
// into 8-byte words, which many records sort most significant digit first
// and few on the caller as one bucket (see WordSort); otherwise stable LSD
// passes over 8-bit digits move whole records. Each piece keeps its own
// counts, so a pass needs no meeting of participants, only the end of the
// loop before it. The last pass writes each record's box and Z cell, in
// order, for the stages after the sort.

constexpr uint64_t kSortPieces = 64;
// Records per piece, about (see scatterPieceSize); below three of these (two
// with kSharedSortParticipants or more) the sort runs on the caller.
constexpr uint64_t kSortGrain = 4096;
constexpr int kFieldShift = kZCellShift;
constexpr uint64_t kLowField = (uint64_t{1} << kFieldShift) - 1;

inline int bitWidth(uint64_t v) { return v == 0 ? 0 : 64 - __builtin_clzll(v); }

}  // namespace

SortKeyRange keyRangeOf(const uint64_t* keys, uint64_t b, uint64_t e) {
    SortKeyRange r;
    for (uint64_t i = b; i < e; ++i) r.addKey(keys[i], static_cast<int32_t>(i));
    return r;
}

namespace {

// The short key: both fields less their minima, the high one above the
// bits the low one needs. Keys compare as their short keys do.
struct ShortKey {
    uint64_t highMin, lowMin;
    int lowBits, bits;

    explicit ShortKey(const SortKeyRange& r)
        : highMin(r.highMin), lowMin(r.lowMin), lowBits(bitWidth(r.lowMax - r.lowMin)),
          bits(lowBits + bitWidth(r.highMax - r.highMin)) {}
    uint64_t of(uint64_t key) const {
        return (((key >> kFieldShift) - highMin) << lowBits) | ((key & kLowField) - lowMin);
    }
    // The Z cell, the key's high field, of a short key.
    uint32_t cellOf(uint64_t shortKey) const {
        return static_cast<uint32_t>((shortKey >> lowBits) + highMin);
    }
};

// A sorted word: the short key above the box index.
struct PackedWords {
    using Item = uint64_t;
    ShortKey shortKey;
    int indexBits;
    Item pack(uint64_t key, uint64_t boxIndex) const {
        return (shortKey.of(key) << indexBits) | boxIndex;
    }
    SortedBox unpack(Item w) const {
        return {static_cast<int32_t>(w & ((uint64_t{1} << indexBits) - 1)),
                shortKey.cellOf(w >> indexBits)};
    }
};

// A record whose key field holds the short key, when index and short key
// need more than 64 bits together.
struct WideRecords {
    using Item = SortRecord;
    ShortKey shortKey;
    Item pack(uint64_t key, uint64_t boxIndex) const {
        return {static_cast<int32_t>(boxIndex), shortKey.of(key)};
    }
    SortedBox unpack(const Item& r) const { return {r.boxIndex, shortKey.cellOf(r.key)}; }
    unsigned digit(const Item& r, int pass) const {
        return static_cast<unsigned>(r.key >> (8 * pass)) & 255u;
    }
};

struct Pieces {
    uint64_t n, size, count;
    int passes;
    uint32_t* counts;  // piece k: 256 entries from k * 256
    uint32_t* at(uint64_t k) const { return counts + k * 256; }
};

// Turns the counts of one digit into each piece's first destination per
// digit value: all records of a lower value first, then by piece order,
// which keeps equal digits in their order (the sort is stable).
void countsToOffsets(const Pieces& pieces) {
    uint32_t total = 0;
    for (unsigned v = 0; v < 256; ++v)
        for (uint64_t k = 0; k < pieces.count; ++k) {
            uint32_t& c = pieces.at(k)[v];
            const uint32_t here = c;
            c = total;
            total += here;
        }
}

// Packs the keys into `items`, counting the first digit on the way, then
// runs the passes; the last one unpacks into `sorted`. `spare` is the other
// buffer the passes alternate with. A piece's counts of a later digit are
// those of its items in the order the pass before left.
template <class Codec>
void radixPasses(const Codec& codec, const uint64_t* keys, SortedBox* sorted,
                 typename Codec::Item* items, typename Codec::Item* spare, const Pieces& pieces,
                 WorkerPool& pool) {
    using Item = typename Codec::Item;
    auto pack = [&](uint64_t k, uint64_t b, uint64_t e) {
        uint32_t* c = pieces.at(k);
        std::fill_n(c, 256, 0u);
        for (uint64_t i = b; i < e; ++i) {
            const Item item = codec.pack(keys[i], i);
            items[i] = item;
            ++c[codec.digit(item, 0)];
        }
    };
    parallelPieces(pool, 0, pieces.n, pieces.size, pack);
    Item* src = items;
    Item* dst = spare;
    for (int pass = 0; pass < pieces.passes; ++pass) {
        if (pass > 0) {
            auto count = [&](uint64_t k, uint64_t b, uint64_t e) {
                uint32_t* c = pieces.at(k);
                std::fill_n(c, 256, 0u);
                for (uint64_t i = b; i < e; ++i) ++c[codec.digit(src[i], pass)];
            };
            parallelPieces(pool, 0, pieces.n, pieces.size, count);
        }
        countsToOffsets(pieces);
        const bool last = pass + 1 == pieces.passes;
        auto move = [&](uint64_t k, uint64_t b, uint64_t e) {
            uint32_t offsets[256];
            std::memcpy(offsets, pieces.at(k), sizeof offsets);
            if (last) {
                for (uint64_t i = b; i < e; ++i)
                    sorted[offsets[codec.digit(src[i], pass)]++] = codec.unpack(src[i]);
            } else {
                for (uint64_t i = b; i < e; ++i) dst[offsets[codec.digit(src[i], pass)]++] = src[i];
            }
        };
        parallelPieces(pool, 0, pieces.n, pieces.size, move);
        std::swap(src, dst);
    }
}

// The sort of packed words, most significant digit first: one parallel pass
// scatters the words by the top bits of their short key (4 to 8, see
// topDigitBits) into buckets, then each bucket is finished by one
// participant inside its caches (LSD passes over the bits below, in digits
// of up to 11 bits), with no line of memory shared between participants. A
// bucket too large for that is split again the same way. Only key bits are
// sorted on, never the index, and every pass is stable, so equal keys keep
// their input order.

// Packed words go by the top digit first from this many on where the caller
// sorts alone. Fewer fit the caches whole, where LSD passes over all of them
// measured faster (at 10,000 records, half the time). With workers they go
// so from above callerWordsLimit: against LSD passes shared over the
// pieces, the push on 15 threads measured 1.15 to 1.30 times as fast at
// 14,000 boxes, 1.14 to 1.19 at 30,000 and 1.06 to 1.09 at 60,000.
constexpr uint64_t kTopDigitFirstFrom = 65536;

// Packed words up to this many are sorted on the caller alone, as one
// bucket: from one counting read, in as few passes as pay. Up to three
// pieces of the parallel passes, or two with kSharedSortParticipants
// participants or more. On a Zen 3 host, with the pieces of the parallel
// passes cut as many for every participant, the push of 9,000 to 12,000
// boxes on 11 to 15 threads measured 1.01 to 1.12 times as fast by the top
// digit first, on 8 threads 0.96 to 1.04, and on 2 and 4 threads of 10,000
// boxes 0.89 to 1.04. With no workers, every input below kTopDigitFirstFrom
// is sorted alone (30,000 to 60,000 boxes: 5% to 7% faster).
constexpr uint64_t kSharedSortParticipants = 10;

inline uint64_t callerWordsLimit(uint64_t participants) {
    return (participants >= kSharedSortParticipants ? 2 : 3) * kSortGrain;
}

// Buckets of at most this many words are finished by one participant: both
// halves fit its second-level cache.
constexpr uint64_t kLocalLimit = 32768;
// Words per piece of the loop that finishes the buckets: at most
// kLocalGrain, fewer down to kLocalLeast where that gives each participant
// about kLocalShare pieces. (Against 4,096 everywhere, on 15 threads of a
// Zen 3 host the push of 15,000 flat boxes took 0.84 to 0.86 times as long,
// of 30,000 uniform boxes 0.94 to 0.95, of 100,000 boxes 0.96 to 0.99.)
constexpr uint64_t kLocalGrain = 4096;
constexpr uint64_t kLocalLeast = 1024;
constexpr uint64_t kLocalShare = 4;
// Below this many words a bucket is finished by insertion.
constexpr uint64_t kInsertionLimit = 48;
constexpr int kMaxDigitBits = 11;
constexpr int kMaxLocalPasses = 6;  // enough for 64 bits in digits of 11

// The top digit's width: 8 bits, or the key bits left, and fewer where a
// piece of the scatter holds too few words to give each bucket an average
// of kShareWords (two lines), down to kLeastTopDigitBits. Wider digits
// measured slower on many threads: the pieces' shares of a bucket shrink to
// a line or two, which neighbouring pieces then write at once. (With every
// piece's shares kept to two lines or more, on 14 and 15 threads of a Zen 3
// host the push of 10,000 flat boxes measured 1.07 to 1.10 times as fast,
// of 10,000 uniform boxes 1.02 to 1.05; from 40,000 boxes on, where the
// digit narrows by a bit or not at all, 0.98 to 1.03.)
constexpr int kTopDigitBits = 8;
constexpr int kLeastTopDigitBits = 4;
constexpr uint64_t kShareWords = 16;
inline int topDigitBits(int top, uint64_t pieceSize) {
    int bits = std::min(kTopDigitBits, top);
    while (bits > kLeastTopDigitBits && (pieceSize >> bits) < kShareWords) --bits;
    return bits;
}

struct WordSort {
    PackedWords codec;
    const uint64_t* keys;  // box i's at i
    SortedBox* sorted;     // the output
    std::vector<uint32_t>& counts;
    WorkerPool& pool;
    // Streamed: the output is written past the caches.
    Stores stores;

    uint64_t keyOf(uint64_t w) const { return w >> codec.indexBits; }

    // Writes the sorted boxes of the words from[s, e) into sorted[s, e).
    void writeSorted(const uint64_t* from, uint64_t s, uint64_t e) const {
        const PackedWords local = codec;  // in registers, not reread after each store
        SortedBox* const out = sorted;
        if (stores == Stores::Cached) {
            for (uint64_t i = s; i < e; ++i) out[i] = local.unpack(from[i]);
            return;
        }
        for (uint64_t i = s; i < e; ++i) {
            const SortedBox b = local.unpack(from[i]);
            // The box index, then the cell above it.
            _mm_stream_si64(reinterpret_cast<long long*>(out + i),
                            static_cast<long long>(uint64_t{b.cell} << 32 |
                                                   static_cast<uint32_t>(b.boxIndex)));
        }
        _mm_sfence();  // seen with what this thread writes next
    }

    // Sorts from[s, e) into sorted[s, e) by the short key bits below `top`
    // (the bits above agree in the whole range); `to` is free over [s, e).
    // With `counted`, each piece's counts of the top digit are already in
    // `counts` (see sortRange).
    void sortRange(uint64_t* from, uint64_t* to, uint64_t s, uint64_t e, int top,
                   bool counted) const;
    // One bucket on the calling thread: from[s, e) into sorted[s, e), by
    // the key bits below `bits`.
    void finishBucket(uint64_t* from, uint64_t* to, uint64_t s, uint64_t e, int bits) const;
    // All n records on the calling thread, taken in the order `last` of box
    // indices; false, with nothing written, where that order is too
    // far from sorted (see kNearReach).
    // `moves` counts the words passed.
    bool sortFromOrder(const int32_t* last, uint64_t n, uint64_t* kept, uint64_t* aside,
                       uint64_t& moves) const;
};

// The pieces of the scatter over `words`, and of the counting before it: at
// most kSortPieces, and otherwise about kSortGrain words each, as many for
// every participant, since the loop ends with the participant that runs
// the most. (Against kSortGrain words exactly, on 15 threads of a Zen 3 host
// the push of 15,000 to 100,000 boxes took 0.95 to 0.99 times as long.)
inline uint64_t scatterPieceSize(uint64_t words, uint64_t participants) {
    const uint64_t rounds = (words + kSortGrain * participants - 1) / (kSortGrain * participants);
    const uint64_t even = (words + rounds * participants - 1) / (rounds * participants);
    return std::max((words + kSortPieces - 1) / kSortPieces, even);
}

inline uint64_t finishPieceSize(uint64_t words, uint64_t participants) {
    const uint64_t share = (words + kLocalShare * participants - 1) / (kLocalShare * participants);
    return std::min(kLocalGrain, std::max(kLocalLeast, share));
}

void WordSort::sortRange(uint64_t* from, uint64_t* to, uint64_t s, uint64_t e, int top,
                         bool counted) const {
    const uint64_t m = e - s;
    const uint64_t pieceSize = scatterPieceSize(m, participants(pool));
    const uint64_t pieceCount = (m + pieceSize - 1) / pieceSize;
    const int digitBits = topDigitBits(top, pieceSize);
    const unsigned values = 1u << digitBits;
    const int shift = top - digitBits;
    auto digit = [this, shift, values](uint64_t w) {
        return static_cast<unsigned>(keyOf(w) >> shift) & (values - 1);
    };
    if (counts.size() < pieceCount * values) counts.resize(pieceCount * values);
    uint32_t* c = counts.data();
    if (!counted) {
        auto count = [&](uint64_t k, uint64_t b, uint64_t end) {
            uint32_t* here = c + k * values;
            std::fill_n(here, values, 0u);
            for (uint64_t i = b; i < end; ++i) ++here[digit(from[i])];
        };
        parallelPieces(pool, s, e, pieceSize, count);
    }
    // Bucket v is [bucket[v], bucket[v + 1]); each piece's share of it
    // follows the shares of the pieces before.
    uint64_t bucket[(1u << kTopDigitBits) + 1];
    uint64_t total = s;
    for (unsigned v = 0; v < values; ++v) {
        bucket[v] = total;
        for (uint64_t k = 0; k < pieceCount; ++k) {
            uint32_t& share = c[k * values + v];
            const uint32_t here = share;
            share = static_cast<uint32_t>(total - s);
            total += here;
        }
    }
    bucket[values] = e;
    auto scatter = [&](uint64_t k, uint64_t b, uint64_t end) {
        uint32_t* offsets = c + k * values;
        uint64_t* out = to + s;
        for (uint64_t i = b; i < end; ++i) out[offsets[digit(from[i])]++] = from[i];
    };
    parallelPieces(pool, s, e, pieceSize, scatter);

    // With no key bits below the digit, a bucket holds one key and only
    // needs writing out.
    if (shift == 0) {
        auto unpack = [&](uint64_t, uint64_t b, uint64_t end) { writeSorted(to, b, end); };
        parallelPieces(pool, s, e, pieceSizeFor(m, kLocalGrain), unpack);
        return;
    }
    // Every bucket whose first word lies in a piece is finished by that
    // piece, unless it is too large for one participant.
    auto finish = [&](uint64_t, uint64_t b, uint64_t end) {
        for (auto v = std::lower_bound(bucket, bucket + values, b) - bucket;
             v < values && bucket[v] < end; ++v)
            if (bucket[v + 1] > bucket[v] && bucket[v + 1] - bucket[v] <= kLocalLimit)
                finishBucket(to, from, bucket[v], bucket[v + 1], shift);
    };
    parallelPieces(pool, s, e, pieceSizeFor(m, finishPieceSize(m, participants(pool))), finish);
    for (unsigned v = 0; v < values; ++v)
        if (bucket[v + 1] - bucket[v] > kLocalLimit)
            sortRange(to, from, bucket[v], bucket[v + 1], shift, false);
}

namespace {

// Adds the digits of every key of from[s, e) to the counts of P passes at
// once, each digit `digitBits` wide from the lowest up.
template <int P>
void countDigits(const uint64_t* from, uint64_t s, uint64_t e, int indexBits, int digitBits,
                 uint32_t mask, uint32_t (*counts)[1u << kMaxDigitBits]) {
    for (uint64_t i = s; i < e; ++i) {
        const uint64_t k = from[i] >> indexBits;
        for (int p = 0; p < P; ++p) ++counts[p][(k >> (digitBits * p)) & mask];
    }
}

}  // namespace

void WordSort::finishBucket(uint64_t* from, uint64_t* to, uint64_t s, uint64_t e,
                            int bits) const {
    // A local copy, which the stores cannot change, so that the loops keep
    // it in a register.
    const int indexBits = codec.indexBits;
    const uint64_t m = e - s;
    if (m <= kInsertionLimit) {
        // Stable: a word moves only past words of greater key.
        for (uint64_t i = s + 1; i < e; ++i) {
            const uint64_t w = from[i];
            uint64_t j = i;
            for (; j > s && (from[j - 1] >> indexBits) > (w >> indexBits); --j)
                from[j] = from[j - 1];
            from[j] = w;
        }
        writeSorted(from, s, e);
        return;
    }
    // The fewest passes whose digits fit kMaxDigitBits, fewer when the
    // counts of a wider digit would cost more than the pass they save.
    int passes = (bits + kMaxDigitBits - 1) / kMaxDigitBits;
    while (passes < kMaxLocalPasses && (uint64_t{1} << ((bits + passes - 1) / passes)) > 2 * m)
        ++passes;
    const int digitBits = (bits + passes - 1) / passes;
    const uint32_t mask = (1u << digitBits) - 1;
    // The counts of every digit in one read.
    uint32_t counts[kMaxLocalPasses][1u << kMaxDigitBits];
    for (int p = 0; p < passes; ++p) std::fill_n(counts[p], mask + 1, 0u);
    switch (passes) {  // the bits above `bits` agree
        case 1: countDigits<1>(from, s, e, indexBits, digitBits, mask, counts); break;
        case 2: countDigits<2>(from, s, e, indexBits, digitBits, mask, counts); break;
        case 3: countDigits<3>(from, s, e, indexBits, digitBits, mask, counts); break;
        case 4: countDigits<4>(from, s, e, indexBits, digitBits, mask, counts); break;
        case 5: countDigits<5>(from, s, e, indexBits, digitBits, mask, counts); break;
        default: countDigits<kMaxLocalPasses>(from, s, e, indexBits, digitBits, mask, counts);
    }
    // Every pass moves words within the bucket, which stays in this
    // thread's caches; the sorted boxes are written once, in order, at the end.
    // (Writing them in the last pass instead, out of order and twice as
    // wide, made the sort of 1,000,000 boxes take half as long again.)
    for (int p = 0; p < passes; ++p) {
        const int shift = indexBits + digitBits * p;
        uint32_t* offsets = counts[p];
        // A digit that is the same in every word moves nothing.
        if (offsets[(from[s] >> shift) & mask] == m) continue;
        uint32_t total = 0;
        for (uint32_t v = 0; v <= mask; ++v) {
            const uint32_t here = offsets[v];
            offsets[v] = total;
            total += here;
        }
        uint64_t* const moved = to + s;
        for (uint64_t i = s; i < e; ++i) moved[offsets[(from[i] >> shift) & mask]++] = from[i];
        std::swap(from, to);
    }
    writeSorted(from, s, e);
}

// A sort on one thread may start from the order of the last sort of as
// many records. From one push to the next most boxes move little, so their
// records taken in that order are nearly sorted. Each word is inserted
// behind the earlier words greater than it when it passes at most
// kNearReach of them; a word that would pass more, and one that kNearReach
// later words have passed (a box that moved far ahead), is set aside. The
// words set aside are sorted and merged in. Words compare as key then box
// index, which is the order of the stable sort, whatever order they come
// in. With more than one word in kAsideShare set aside, or more words
// passed than taken, the records are sorted afresh; the first kOrderTrial
// words are given that much leeway.
//
// Against the sort by the top digit first, on one thread of a Zen 3 host,
// it made the push of 100,000 boxes 1.07 to 1.15 times as fast on the flat
// scene and 1.05 on the uniform one. Against the sort of all the records as
// one bucket, which one thread does below 65,536 of them, the push of 30,000
// flat boxes was 1.01 to 1.03 times as fast, of 10,000 flat boxes 1.00 to
// 1.02, of 10,000 uniform boxes the same. Where many boxes pass others, as
// in the hotspot scene (about one word passed per record), sorting afresh is
// the faster (there this sort of 100,000 boxes took 1.1 times as long, of
// 10,000 boxes 1.5 times), so a start that passes more words than one per
// kPaidMoves records reports that it did not pay, and the driver sorts
// afresh for a while. On more threads it is not used: the records it
// gathers one by one lie in the caches of the participants that prepared
// them.
constexpr uint64_t kNearReach = 8;
constexpr uint64_t kAsideShare = 16;
constexpr uint64_t kOrderTrial = 4096;
// Records ahead whose line is fetched while a word is inserted.
constexpr uint64_t kOrderAhead = 16;
// Records from which one participant starts from the last order.
constexpr uint64_t kOrderFrom = 4096;
// The start from the last order paid where it passed at most one word per
// kPaidMoves records.
constexpr uint64_t kPaidMoves = 2;

// Out of line: inlined into radixSort, the loop kept its tail and its
// pointers on the stack, and on one thread of a Zen 3 host this sort of
// 100,000 records took 1.12 (uniform scene) to 1.16 (flat) times as long.
__attribute__((noinline)) bool WordSort::sortFromOrder(const int32_t* last, uint64_t n,
                                                       uint64_t* kept, uint64_t* aside,
                                                       uint64_t& movesOut) const {
    // The codec's fields as locals, which the stores below cannot change,
    // so that the loops keep them in registers.
    const uint64_t highMin = codec.shortKey.highMin, lowMin = codec.shortKey.lowMin;
    const int lowBits = codec.shortKey.lowBits, indexBits = codec.indexBits;
    const uint64_t* const in = keys;
    auto pack = [=](int32_t box) {
        const uint64_t key = in[box];
        const uint64_t shortKey =
            (((key >> kFieldShift) - highMin) << lowBits) | ((key & kLowField) - lowMin);
        return (shortKey << indexBits) | static_cast<uint32_t>(box);
    };
    uint64_t held = 1, setAside = 0;
    uint64_t tail = pack(last[0]);  // the last kept word
    kept[0] = tail;
    uint64_t passed = 0;  // words inserted before the tail since it came
    uint64_t moves = 0;   // words passed in all
    for (uint64_t i = 1; i < n; ++i) {
        if (i + kOrderAhead < n) __builtin_prefetch(in + last[i + kOrderAhead]);
        const uint64_t w = pack(last[i]);
        if (w > tail) {
            kept[held++] = w;
            tail = w;
            passed = 0;
            continue;
        }
        uint64_t j = held - 1;  // kept[j] > w
        while (j > 0 && held - j < kNearReach && kept[j - 1] > w) --j;
        if (j > 0 && kept[j - 1] > w) {
            aside[setAside++] = w;
        } else {
            for (uint64_t k = held; k > j; --k) kept[k] = kept[k - 1];
            kept[j] = w;
            moves += held - j;
            ++held;
            if (++passed > kNearReach) {
                aside[setAside++] = tail;
                --held;
                tail = kept[held - 1];
                passed = 0;
            }
        }
        // Judged as the words come, so that an order far from sorted is
        // given up after a few thousand of them.
        if (setAside * kAsideShare > i + kOrderTrial || moves > i + kOrderTrial) return false;
    }
    movesOut = moves;
    std::sort(aside, aside + setAside);
    // Both lists end in a word above every other (no word has all 64 bits
    // set, see radixSort), so the merge needs no look at their ends. With
    // nothing set aside, kept[n] is aside[0], the same mark. The sorted
    // boxes go out with plain stores: this runs only on one participant, for
    // which the driver never asks for streamed ones.
    kept[held] = ~uint64_t{0};
    aside[setAside] = ~uint64_t{0};
    const uint64_t indexMask = (uint64_t{1} << indexBits) - 1;
    SortedBox* const out = sorted;
    uint64_t a = 0, b = 0;
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t x = kept[a], y = aside[b];
        const bool fromAside = y < x;
        const uint64_t w = fromAside ? y : x;
        a += fromAside ? 0 : 1;
        b += fromAside ? 1 : 0;
        out[i] = {static_cast<int32_t>(w & indexMask),
                  static_cast<uint32_t>((w >> indexBits >> lowBits) + highMin)};
    }
    return true;
}

OrderTrial radixSort(const uint64_t* keys, uint64_t n, const SortKeyRange& all,
                     SortBuffers buffers, WorkerPool& pool, SortedBox* sorted, Stores stores,
                     const int32_t* lastOrder) {
    const uint64_t pieceSize = scatterPieceSize(n, participants(pool));
    const uint64_t pieceCount = (n + pieceSize - 1) / pieceSize;
    const ShortKey shortKey(all);
    if (shortKey.bits == 0) {  // one key: the order stays
        for (uint64_t i = 0; i < n; ++i)
            sorted[i] = sortedBoxOf({static_cast<int32_t>(i), keys[i]});
        return OrderTrial::None;
    }
    std::vector<uint32_t>& counts = buffers.histograms;
    const int indexBits = bitWidth(all.indices);
    const bool packs = shortKey.bits + indexBits <= 64;
    // Two halves of n words each, or room for twice n records.
    AlignedVector<uint64_t>& scratch = buffers.scratch;
    if (scratch.size() < (packs ? 2 : 4) * n) scratch.resize((packs ? 2 : 4) * n);

    const bool single = participants(pool) == 1;
    // One participant starts from the last order where there is one, if
    // every word lies below the end mark of its merge (see sortFromOrder).
    OrderTrial trial = OrderTrial::None;
    if (packs && lastOrder != nullptr && single && n >= kOrderFrom &&
        shortKey.bits + indexBits < 64) {
        const WordSort sort{PackedWords{shortKey, indexBits}, keys, sorted, counts, pool, stores};
        uint64_t* words = scratch.data();
        uint64_t moves = 0;
        const bool done = sort.sortFromOrder(lastOrder, n, words, words + n, moves);
        trial = done && moves * kPaidMoves <= n ? OrderTrial::Paid : OrderTrial::Unpaid;
        if (done) return trial;
    }
    const bool alone =
        n <= callerWordsLimit(participants(pool)) || (single && n < kTopDigitFirstFrom);
    if (packs && alone) {
        // Too few to share: the caller packs them and sorts them as one bucket.
        const WordSort sort{PackedWords{shortKey, indexBits}, keys, sorted, counts, pool, stores};
        uint64_t* words = scratch.data();
        const PackedWords local = sort.codec;
        for (uint64_t i = 0; i < n; ++i) words[i] = local.pack(keys[i], i);
        sort.finishBucket(words, words + n, 0, n, shortKey.bits);
        return trial;
    }
    if (packs) {
        // Packing counts the top digit on the way, over the pieces the
        // first scatter cuts, at the width the scatter takes from their size.
        const WordSort sort{PackedWords{shortKey, indexBits}, keys, sorted, counts, pool, stores};
        const int digitBits = topDigitBits(shortKey.bits, pieceSize);
        const int shift = shortKey.bits - digitBits + indexBits;
        const uint32_t values = 1u << digitBits;
        if (counts.size() < pieceCount * values) counts.resize(pieceCount * values);
        uint64_t* words = scratch.data();
        uint32_t* c = counts.data();
        auto pack = [&](uint64_t k, uint64_t b, uint64_t e) {
            uint32_t* here = c + k * values;
            std::fill_n(here, values, 0u);
            const PackedWords local = sort.codec;  // in registers, not reread after each store
            for (uint64_t i = b; i < e; ++i) {
                const uint64_t w = local.pack(keys[i], i);
                words[i] = w;
                ++here[(w >> shift) & (values - 1)];
            }
        };
        parallelPieces(pool, 0, n, pieceSize, pack);
        sort.sortRange(words, words + n, 0, n, shortKey.bits, true);
        return trial;
    }
    const int passes = (shortKey.bits + 7) / 8;
    if (counts.size() < pieceCount * 256) counts.resize(pieceCount * 256);
    const Pieces pieces{n, pieceSize, pieceCount, passes, counts.data()};
    // The passes alternate between the two halves of the scratch, and the
    // last one writes the sorted boxes.
    auto* wide = reinterpret_cast<SortRecord*>(scratch.data());
    radixPasses(WideRecords{shortKey}, keys, sorted, wide, wide + n, pieces, pool);
    return trial;
}

// The introsort of small inputs. Its order of equal keys is part of the
// results (pair order, and which pairs a cap drops), so the library owns it
// rather than taking whatever its C++ library's std::sort does: median of
// three moved to the front, a two-ended partition, heapsort past the depth
// limit, runs of at most 16 records left to one final insertion sort.

inline bool keyLess(const SortRecord& a, const SortRecord& b) { return a.key < b.key; }

// Moves the hole at `hole` up towards `top` until `value` fits there.
void siftUp(SortRecord* first, int64_t hole, int64_t top, SortRecord value) {
    int64_t parent = (hole - 1) / 2;
    while (hole > top && keyLess(first[parent], value)) {
        first[hole] = first[parent];
        hole = parent;
        parent = (hole - 1) / 2;
    }
    first[hole] = value;
}

// Sends the hole at `hole` down to a leaf along the larger children, then
// places `value` on the way back up.
void adjustHeap(SortRecord* first, int64_t hole, int64_t len, SortRecord value) {
    const int64_t top = hole;
    int64_t child = hole;
    while (child < (len - 1) / 2) {
        child = 2 * (child + 1);
        if (keyLess(first[child], first[child - 1])) --child;
        first[hole] = first[child];
        hole = child;
    }
    if ((len & 1) == 0 && child == (len - 2) / 2) {
        child = 2 * (child + 1);
        first[hole] = first[child - 1];
        hole = child - 1;
    }
    siftUp(first, hole, top, value);
}

void heapSort(SortRecord* first, SortRecord* last) {
    const int64_t len = last - first;
    for (int64_t parent = (len - 2) / 2; parent >= 0; --parent)
        adjustHeap(first, parent, len, first[parent]);
    while (last - first > 1) {
        --last;
        const SortRecord value = *last;
        *last = *first;
        adjustHeap(first, 0, last - first, value);
    }
}

// Median of the second, middle and last keys swapped to the front, then the
// two-ended partition around it. Returns where the upper part begins.
SortRecord* partitionAroundMedian(SortRecord* first, SortRecord* last) {
    SortRecord* a = first + 1;
    SortRecord* b = first + (last - first) / 2;
    SortRecord* c = last - 1;
    SortRecord* median;
    if (keyLess(*a, *b))
        median = keyLess(*b, *c) ? b : (keyLess(*a, *c) ? c : a);
    else
        median = keyLess(*a, *c) ? a : (keyLess(*b, *c) ? c : b);
    std::swap(*first, *median);
    SortRecord* left = first + 1;
    SortRecord* right = last;
    for (;;) {
        while (keyLess(*left, *first)) ++left;
        --right;
        while (keyLess(*first, *right)) --right;
        if (!(left < right)) return left;
        std::swap(*left, *right);
        ++left;
    }
}

void introsortLoop(SortRecord* first, SortRecord* last, int depthLimit) {
    while (last - first > 16) {
        if (depthLimit == 0) {
            heapSort(first, last);
            return;
        }
        --depthLimit;
        SortRecord* cut = partitionAroundMedian(first, last);
        introsortLoop(cut, last, depthLimit);
        last = cut;
    }
}

// Each record goes behind the last earlier one whose key is not greater.
void insertionSort(SortRecord* first, SortRecord* last) {
    for (SortRecord* i = first + 1; i < last; ++i) {
        const SortRecord moving = *i;
        SortRecord* j = i;
        for (; j > first && keyLess(moving, *(j - 1)); --j) *j = *(j - 1);
        *j = moving;
    }
}

int floorLog2(uint64_t n) {
    int r = 0;
    for (; n > 1; n >>= 1) ++r;
    return r;
}

}  // namespace

void introsortByKey(SortRecord* records, uint64_t n) {
    if (n < 2) return;
    introsortLoop(records, records + n, 2 * floorLog2(n));
    insertionSort(records, records + n);
}

OrderTrial sortByKey(const uint64_t* keys, uint64_t n, const SortKeyRange& range,
                     SortBuffers buffers, WorkerPool& pool, SortedBox* sorted, Stores stores,
                     const int32_t* lastOrder) {
    if (n <= kSmallSortLimit) {
        SortRecord records[kSmallSortLimit];
        for (uint64_t i = 0; i < n; ++i) records[i] = {static_cast<int32_t>(i), keys[i]};
        introsortByKey(records, n);
        for (uint64_t i = 0; i < n; ++i) sorted[i] = sortedBoxOf(records[i]);
        return OrderTrial::None;
    }
    return radixSort(keys, n, range, buffers, pool, sorted, stores, lastOrder);
}

void sortByKey(const uint64_t* keys, uint64_t n, SortBuffers buffers, WorkerPool& pool,
               SortedBox* sorted, Stores stores) {
    if (n <= kSmallSortLimit) {
        sortByKey(keys, n, SortKeyRange{}, buffers, pool, sorted, stores);
        return;
    }
    const uint64_t pieceSize = scatterPieceSize(n, participants(pool));
    const uint64_t pieceCount = (n + pieceSize - 1) / pieceSize;
    std::vector<SortKeyRange>& ranges = buffers.ranges;
    if (ranges.size() < pieceCount) ranges.resize(pieceCount);
    auto measure = [&](uint64_t k, uint64_t b, uint64_t e) { ranges[k] = keyRangeOf(keys, b, e); };
    parallelPieces(pool, 0, n, pieceSize, measure);
    SortKeyRange all;
    for (uint64_t k = 0; k < pieceCount; ++k) all.add(ranges[k]);
    sortByKey(keys, n, all, buffers, pool, sorted, stores);
}

}  // namespace quorvex
