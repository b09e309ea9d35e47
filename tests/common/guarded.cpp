/*
 * Runs a scene through one code path with output arrays framed by canaries and turns any
 * disagreement with the model, or with a second run, into a message. runOnPath gathers the
 * returned count, the arrays and the state left in the context into a PushOutcome; the two
 * comparison functions reduce that to the first difference, or "" when there is none. Which paths
 * can run is found separately, by executing sample instructions under a temporary SIGILL handler.
 * That probe uses one static jump buffer and changes the handler of the whole process, so
 * probedIsaLevel runs it once and keeps the answer.
 */
#include "guarded.h"

#include <setjmp.h>
#include <signal.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "quorvex.h"

namespace quorvex::testkit {

namespace {

// The table index is a template argument, so each path gets a function of its own whose plain
// pointer needs no captured state.
template <size_t I>
int32_t pushIndexed(const double* boxes, int32_t* pairFirst, int32_t* pairSecond, int32_t count,
                    float* density, Ctx* ctx, const Cfg* cfg) {
    return pushOnPath(codePaths()[I], boxes, pairFirst, pairSecond, count, density, ctx, cfg);
}

// ---- the instruction probe -------------------------------------------------

sigjmp_buf probeReturn;

// Returning normally would resume at the faulting instruction and raise SIGILL again, so the
// handler jumps out instead.
void onIllegalInstruction(int) { siglongjmp(probeReturn, 1); }

// Runs `instruction` with a SIGILL handler in place; false when it faulted.
bool executes(void (*instruction)()) {
    struct sigaction handler = {};
    struct sigaction previous = {};
    handler.sa_handler = onIllegalInstruction;
    sigemptyset(&handler.sa_mask);
    sigaction(SIGILL, &handler, &previous);
    // Changed only after the instruction has completed, so its value is still well defined when
    // the jump arrives from the handler.
    bool ran = false;
    // The second argument saves the signal mask. SIGILL is blocked while its handler runs, and
    // without restoring the mask the next probe to fault would end the process.
    if (sigsetjmp(probeReturn, 1) == 0) {
        instruction();
        ran = true;
    }
    sigaction(SIGILL, &previous, nullptr);
    return ran;
}

// One instruction of each set, written as assembly so that this file needs
// no instruction-set flags; each only touches register 0 of its width.
void avx2Instruction() { __asm__ volatile("vpaddd %%ymm0, %%ymm0, %%ymm0" ::: "xmm0"); }
void fmaInstruction() { __asm__ volatile("vfmadd231ps %%ymm0, %%ymm0, %%ymm0" ::: "xmm0"); }
void avx512fInstruction() { __asm__ volatile("vpaddd %%zmm0, %%zmm0, %%zmm0" ::: "xmm0"); }
void avx512dqInstruction() { __asm__ volatile("vpmullq %%zmm0, %%zmm0, %%zmm0" ::: "xmm0"); }
void avx512bwInstruction() { __asm__ volatile("vpaddb %%zmm0, %%zmm0, %%zmm0" ::: "xmm0"); }
// A 256-bit form that only EVEX encodes: AVX-512 VL.
void avx512vlInstruction() { __asm__ volatile("vpabsq %%ymm0, %%ymm0" ::: "xmm0"); }

// All four AVX-512 sets are needed: a processor with F, DQ and BW but not VL drops to the AVX2
// test.
IsaLevel probeLevel() {
    if (executes(avx512fInstruction) && executes(avx512dqInstruction) &&
        executes(avx512bwInstruction) && executes(avx512vlInstruction))
        return IsaLevel::Avx512;
    if (executes(avx2Instruction) && executes(fmaInstruction)) return IsaLevel::Avx2;
    return IsaLevel::Baseline;
}

// ---- comparisons -------------------------------------------------------------

std::string firstDifference(const char* what, const std::vector<int32_t>& got,
                            const std::vector<int32_t>& want) {
    // The common prefix is compared before the lengths, so {1, 2} against {1, 3, 4} reports entry
    // 1 and not the size.
    for (size_t i = 0; i < std::min(got.size(), want.size()); ++i)
        if (got[i] != want[i])
            return std::string(what) + "[" + std::to_string(i) + "] = " + std::to_string(got[i]) +
                   ", expected " + std::to_string(want[i]);
    if (got.size() != want.size())
        return std::string(what) + " has " + std::to_string(got.size()) + " entries, expected " +
               std::to_string(want.size());
    return "";
}

// Comparing bits makes 0.0 and -0.0 differ and lets identical NaNs match. The message prints the
// bits too, because std::to_string shows six decimals and close values can look alike.
std::string densityDifference(const std::vector<float>& got, const std::vector<float>& want) {
    if (got.size() != want.size())
        return "density has " + std::to_string(got.size()) + " entries, expected " +
               std::to_string(want.size());
    for (size_t i = 0; i < got.size(); ++i)
        if (std::bit_cast<uint32_t>(got[i]) != std::bit_cast<uint32_t>(want[i]))
            return "density[" + std::to_string(i) + "] = " + std::to_string(got[i]) + " (bits " +
                   std::to_string(std::bit_cast<uint32_t>(got[i])) + "), expected " +
                   std::to_string(want[i]) + " (bits " +
                   std::to_string(std::bit_cast<uint32_t>(want[i])) + ")";
    return "";
}

// The sorted boxes against the model's sorted records: each position's box
// and the Z cell of its key.
std::string sortedDifference(const std::vector<SortedBox>& got,
                             const std::vector<RefRecord>& want) {
    if (got.size() != want.size())
        return "sorted boxes: " + std::to_string(got.size()) + ", expected " +
               std::to_string(want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        // The model keeps the whole key; shifting drops the X part and leaves the cell that
        // SortedBox holds.
        const uint64_t cell = want[i].key >> kZCellShift;
        if (got[i].boxIndex != want[i].boxIndex || got[i].cell != cell)
            return "sorted position " + std::to_string(i) + " is box " +
                   std::to_string(got[i].boxIndex) + " cell " + std::to_string(got[i].cell) +
                   ", expected box " + std::to_string(want[i].boxIndex) + " cell " +
                   std::to_string(cell);
    }
    return "";
}

// The low half of each word is the minimum as a signed 16-bit value, the high half the bitwise
// complement of the maximum. For 0xFFF80005 the low half gives 5, and the high half is -8, whose
// complement is 7.
FixedBox unpaired(const PairedBox& p) {
    const auto low = [](int32_t v) {
        return static_cast<int32_t>(static_cast<int16_t>(v & 0xFFFF));
    };
    const auto high = [](int32_t v) { return ~(v >> 16); };
    return {low(p.x), low(p.y), low(p.z), high(p.x), high(p.y), high(p.z)};
}

// The order must stay that of RefResult::fixed: three minima, then three maxima, box by box.
std::vector<int32_t> fixedCoordinates(const std::vector<FixedBox>& boxes) {
    std::vector<int32_t> c;
    for (const FixedBox& f : boxes)
        c.insert(c.end(), {f.minX, f.minY, f.minZ, f.maxX, f.maxY, f.maxZ});
    return c;
}

}  // namespace

bool quickMode() {
    const char* v = std::getenv("QUORVEX_QUICK");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

PushFunction pushFunctionOf(const CodePath& path) {
    // The level's numeric value picks the entry, and the same number indexes codePaths() inside
    // it, so the enumerators must follow the order of that table.
    static constexpr PushFunction kByIndex[] = {pushIndexed<0>, pushIndexed<1>, pushIndexed<2>};
    static_assert(std::size(kByIndex) == 3);
    return kByIndex[static_cast<unsigned>(path.level)];
}

IsaLevel probedIsaLevel() {
    static const IsaLevel level = probeLevel();
    return level;
}

// Relies on the levels being ordered: a processor probed as Avx2 also runs the baseline.
bool pathAvailable(const PathInfo& path) { return probedIsaLevel() >= path.level; }

PushOutcome runOnPath(const PathInfo& path, const SceneCase& scene, int32_t threadCount,
                      bool withDensity, Ctx* ctx) {
    const int32_t count = scene.count();
    // A negative cap counts as 0, since converting it directly to size_t would give a huge size.
    // Both factors are widened first, so the product does not overflow 32 bits.
    const size_t slots = static_cast<size_t>(count) *
                         static_cast<size_t>(std::max(scene.maxPairsPerBox, int32_t{0}));
    GuardedArray<int32_t> first(slots), second(slots);
    GuardedArray<float> density(withDensity ? static_cast<size_t>(count) : 0);

    // Stays null when the caller supplies a context, which then remains the caller's to destroy.
    std::unique_ptr<Ctx, void (*)(Ctx*)> own(ctx == nullptr ? createCtx() : nullptr, destroyCtx);
    std::unique_ptr<Cfg, void (*)(Cfg*)> cfg(
        createCfg(scene.maxPairsPerBox, scene.cellSize, 0, threadCount), destroyCfg);
    Ctx* used = ctx == nullptr ? own.get() : ctx;

    const int32_t r = pushOnPath(path, scene.boxes.data(), first.data(), second.data(), count,
                                 withDensity ? density.data() : nullptr, used, cfg.get());
    // Keeps the copies inside the arrays whatever was returned: -1 keeps no entries, and a count
    // above the slots keeps them all. The outcome still records r itself, so a wrong count shows
    // up in the comparison.
    const size_t kept = std::min(static_cast<size_t>(std::max(r, int32_t{0})), slots);
    PushOutcome out{r,
                    first.prefix(kept),
                    second.prefix(kept),
                    density.prefix(density.size()),
                    first.guardsIntact() && second.guardsIntact() && density.guardsIntact(),
                    {},
                    {},
                    {}};
    // The arrays are non-null, so push ran its stages unless the count or
    // the thread count made it refuse.
    if (count >= 2 && threadCount >= 0) {
        // Copied now, because a context made here is destroyed on return and a caller's may be
        // pushed again.
        out.pairCounts.assign(used->pairCounts.data(), used->pairCounts.data() + count);
        out.sortedBoxes.assign(used->sortedBoxes.data(), used->sortedBoxes.data() + count);
        // This also gives the vector its size, which the indexed writes for paired boxes depend
        // on.
        out.fixedBoxes.assign(used->fixedBoxes.data(), used->fixedBoxes.data() + count);
        if (used->boxesPaired)  // the preparation wrote the boxes in 16-bit pairs instead
            for (int32_t i = 0; i < count; ++i) out.fixedBoxes[i] = unpaired(used->pairedBoxes[i]);
    }
    return out;
}

std::string differenceFromModel(const PushOutcome& got, const RefResult& model) {
    if (!got.guardsIntact) return "a guard zone was written";
    if (got.count != model.count)
        return "returned " + std::to_string(got.count) + ", model " + std::to_string(model.count);
    // All the comparisons are evaluated before the loop starts; their order here decides which
    // difference is reported.
    for (const std::string& d : {firstDifference("pairFirst", got.pairFirst, model.pairFirst),
                                 firstDifference("pairSecond", got.pairSecond, model.pairSecond),
                                 densityDifference(got.density, model.density),
                                 firstDifference("pairCounts", got.pairCounts, model.pairCounts),
                                 sortedDifference(got.sortedBoxes, model.sorted),
                                 firstDifference("fixed-point coordinates",
                                                 fixedCoordinates(got.fixedBoxes), model.fixed)})
        if (!d.empty()) return d;
    return "";
}

std::string difference(const PushOutcome& a, const PushOutcome& b) {
    if (!a.guardsIntact || !b.guardsIntact) return "a guard zone was written";
    if (a.count != b.count)
        return "returned " + std::to_string(a.count) + " and " + std::to_string(b.count);
    // State left in the context is not compared, so runs that differ only there count as equal.
    for (const std::string& d : {firstDifference("pairFirst", a.pairFirst, b.pairFirst),
                                 firstDifference("pairSecond", a.pairSecond, b.pairSecond),
                                 densityDifference(a.density, b.density)})
        if (!d.empty()) return d;
    return "";
}

// The lane width can change the pairs for coordinates beyond the range, so one path's model need
// not hold for another.
RefResult modelOf(const PathInfo& path, const SceneCase& scene, bool withDensity) {
    return referencePush(scene.boxes.data(), scene.count(), scene.maxPairsPerBox, scene.cellSize,
                         withDensity, path.laneWidth);
}

// The pointers refer to the context's own buffers, so it must outlive the result. The initializers
// are positional: swapping pairFirst and pairSecond would still compile.
SapArgs sapArgsOf(const Ctx& ctx, int32_t count, int32_t maxPairsPerBox, int32_t* pairFirst,
                  int32_t* pairSecond, int32_t* pairCounts, int32_t* pairTotal) {
    return SapArgs{ctx.minX.data(),        ctx.maxX.data(),
                   ctx.minY.data(),        ctx.maxY.data(),
                   ctx.minZ.data(),        ctx.maxZ.data(),
                   ctx.sortedToBox.data(), ctx.runStart.data(),
                   ctx.runShapes.data(),
                   static_cast<int32_t>(ctx.runStart.size()),
                   count,                  maxPairsPerBox,
                   pairFirst,              pairSecond,
                   pairCounts,             pairTotal,
                   ctx.probeLanes};
}

}  // namespace quorvex::testkit
