#pragma once

#include <cstdint>
#include <vector>

#include "context/aligned_vector.h"
#include "context/worker_pool.h"
#include "paths/kernels.h"
#include "pipeline/stages.h"

// The collision context: every buffer a push needs besides the caller's
// arrays, and the worker pool. Buffers only grow.
struct alignas(64) Ctx {
    quorvex::AlignedVector<uint64_t> sortKeys;  // box i's key at i
    quorvex::AlignedVector<quorvex::SortedBox> sortedBoxes;  // what the sort gives
    quorvex::AlignedVector<int32_t> minX;
    quorvex::AlignedVector<int32_t> maxX;
    quorvex::AlignedVector<int32_t> minY;
    quorvex::AlignedVector<int32_t> maxY;
    quorvex::AlignedVector<int32_t> minZ;
    quorvex::AlignedVector<int32_t> maxZ;
    quorvex::AlignedVector<int32_t> sortedToBox;
    // The bounds of each sorted position in 16-bit pairs, per axis, where
    // the path packs them (see CopyArgs); sized only for such a path.
    quorvex::AlignedVector<int32_t> packX;
    quorvex::AlignedVector<int32_t> packY;
    quorvex::AlignedVector<int32_t> packZ;
    quorvex::AlignedVector<quorvex::FixedBox> fixedBoxes;
    // The boxes in 16-bit pairs, which the preparation writes instead of
    // fixedBoxes where the path tests bounds in pairs and they fit; one
    // more than the boxes, as the copy reads 4 bytes past a box.
    quorvex::AlignedVector<quorvex::PairedBox> pairedBoxes;
    std::vector<int32_t> runStart;
    std::vector<int32_t> gridPieceRuns;  // grid runs before each piece of the grid stage
    std::vector<quorvex::RunShape> runShapes;
    std::vector<quorvex::RunPart> copyPieceRuns;  // the first and last run of each copy piece
    quorvex::AlignedVector<uint64_t> sortScratch;
    std::vector<uint32_t> sortHistograms;
    std::vector<quorvex::SortKeyRange> sortRanges;
    // Pair totals of the pair search's pieces and the slots of each, those
    // the search moved to their final place, and which of the others
    // compaction has moved.
    std::vector<int32_t> pieceTotals;
    int64_t pieceSlots = 0;
    quorvex::PlacedPieces placedPieces;
    quorvex::AlignedVector<uint32_t> piecesMoved;
    quorvex::AlignedVector<int32_t> pairCounts;
    int32_t capacity = -1;
    int32_t pairedCapacity = -1;  // of packX, packY, packZ and pairedBoxes (less one)
    // The boxes of the last push whose sorted order sortedToBox holds in
    // full; 0 while a push is under way or none has copied it.
    int32_t orderedCount = 0;
    // Pushes left in which the sort does not start from the last order,
    // after a start from it that did not pay, and the rest after the next
    // such start.
    int32_t orderRest = 0;
    int32_t orderRestNext = 1;
    // Pairs and positions of the last pair search, which sizes the pieces
    // of the next.
    int64_t searchedPairs = 0;
    int64_t searchedPositions = 0;
    // How the pair search may batch positions; only the tests change it.
    quorvex::ProbeLanes probeLanes = quorvex::ProbeLanes::WhenTheyPay;
    // Whether the bounds may go in 16-bit pairs; only the tests change it.
    quorvex::PackedBounds packedBounds = quorvex::PackedBounds::WhenTheyFit;
    // Whether the last copy found every run sorted and within 16 bits, and
    // whether it wrote the bounds in pairs (see CopyArgs).
    bool boundsFit = false;
    bool boundsPacked = false;
    // Whether this push's preparation wrote pairedBoxes instead of fixedBoxes.
    bool boxesPaired = false;
    // The kernels of the last push that ran its stages; null before one did.
    const quorvex::PathKernels* lastKernels = nullptr;
    // Declared last so that it is destroyed first: the workers are joined
    // before any buffer is freed.
    quorvex::WorkerPool pool;
};

namespace quorvex {

// Most boxes a context holds: six fixed-point coordinates per box are
// counted in int32.
inline constexpr int32_t kMaxBoxes = 357913941;

// Makes every per-box array hold at least `count` entries.
void ensureCapacity(Ctx& ctx, int32_t count);

// Makes the arrays of bounds in 16-bit pairs as large as the others.
void ensurePairedCapacity(Ctx& ctx);

}  // namespace quorvex
