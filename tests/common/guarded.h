#pragma once

// The harness every test group shares: caller arrays framed by canary
// zones, the library's table of code paths and which of them this processor
// executes, a push on one path through guarded arrays that keeps what it
// leaves behind, and the comparison of such a run with the model or with
// another run.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "interface/cfg.h"
#include "interface/code_paths.h"
#include "paths/records.h"
#include "pipeline/ctx.h"
#include "quorvex.h"
#include "reference_model.h"
#include "scenes.h"

namespace quorvex {

// GoogleTest prints a path by its name instead of dumping its bytes.
inline void PrintTo(const CodePath& path, std::ostream* os) { *os << path.name; }

}  // namespace quorvex

namespace quorvex::testkit {

// True when QUORVEX_QUICK=1 is set: the emulated and sanitized runs shrink
// their large scenes and sweeps.
bool quickMode();

// n entries of T between two zones of canary bytes. The entries start out as
// a fill pattern, so a test can tell whether anything was written at all.
template <class T>
class GuardedArray {
public:
    static constexpr size_t kGuardEntries = 64;
    static constexpr unsigned char kCanary = 0xC5;
    static constexpr unsigned char kFill = 0xA7;

    explicit GuardedArray(size_t n) : n_(n), storage_(n + 2 * kGuardEntries) {
        setBytes(storage_.data(), storage_.size(), kCanary);
        setBytes(data(), n, kFill);
    }

    T* data() { return storage_.data() + kGuardEntries; }
    const T* data() const { return storage_.data() + kGuardEntries; }
    size_t size() const { return n_; }
    T& operator[](size_t i) { return data()[i]; }
    const T& operator[](size_t i) const { return data()[i]; }

    bool guardsIntact() const {
        return allBytes(storage_.data(), kGuardEntries, kCanary) &&
               allBytes(data() + n_, kGuardEntries, kCanary);
    }
    // Every entry still holds the fill pattern: nothing was written.
    bool untouched() const { return allBytes(data(), n_, kFill); }

    // The first k entries, as an ordinary vector.
    std::vector<T> prefix(size_t k) const { return std::vector<T>(data(), data() + k); }

private:
    static void setBytes(T* p, size_t entries, unsigned char value) {
        auto* b = reinterpret_cast<unsigned char*>(p);
        for (size_t i = 0; i < entries * sizeof(T); ++i) b[i] = value;
    }
    static bool allBytes(const T* p, size_t entries, unsigned char value) {
        const auto* b = reinterpret_cast<const unsigned char*>(p);
        for (size_t i = 0; i < entries * sizeof(T); ++i)
            if (b[i] != value) return false;
        return true;
    }

    size_t n_;
    std::vector<T> storage_;
};

// A context that destroys itself.
using CtxPtr = std::unique_ptr<Ctx, void (*)(Ctx*)>;
inline CtxPtr newCtx() { return CtxPtr(createCtx(), destroyCtx); }

using PathInfo = CodePath;

using PushFunction = int32_t (*)(const double*, int32_t*, int32_t*, int32_t, float*, Ctx*,
                                 const Cfg*);

// `push` held to one entry of the table, as a plain function.
PushFunction pushFunctionOf(const CodePath& path);

// The library's table of paths: baseline (4 lanes), avx2 (8), avx512 (16).
inline std::span<const CodePath> allPaths() { return codePaths(); }

// The highest level whose instructions this processor and its operating
// system execute, found without the library: one instruction of each set
// (AVX2 and FMA; AVX-512 F, DQ, BW and VL) is run under a SIGILL handler,
// so a set the processor lacks, or whose registers the system does not
// save, faults. Holds on virtual machines and under emulation alike.
IsaLevel probedIsaLevel();

// The processor executes this path's instructions.
bool pathAvailable(const PathInfo& path);

// Skips the calling test when the processor cannot run the path.
#define QUORVEX_SKIP_UNLESS_AVAILABLE(path)                                       \
    do {                                                                          \
        if (!::quorvex::testkit::pathAvailable(path))                             \
            GTEST_SKIP() << "the processor lacks the " << (path).name << " path"; \
    } while (0)

struct PushOutcome {
    int32_t count;
    std::vector<int32_t> pairFirst;   // entries 0 .. count - 1
    std::vector<int32_t> pairSecond;  // entries 0 .. count - 1
    std::vector<float> density;       // one per box with density, else empty
    bool guardsIntact;                // no array written outside its entries
    // What the push left in its context (empty when it refused): the pair
    // count of each sorted position, the box and Z cell of each sorted
    // position and the fixed-point boxes in input order.
    std::vector<int32_t> pairCounts;
    std::vector<SortedBox> sortedBoxes;
    std::vector<FixedBox> fixedBoxes;
};

// Runs `path` on the scene with guarded arrays: pair arrays of
// count * max(maxPairsPerBox, 0) entries, density of count floats or null.
// With a null ctx a fresh context is made and destroyed around the call.
PushOutcome runOnPath(const PathInfo& path, const SceneCase& scene, int32_t threadCount,
                      bool withDensity, Ctx* ctx = nullptr);

// "" when the run gave what the model says (the count, the pairs, the
// density bits, no guard written, and each position's pair count, the sort
// records and the fixed-point boxes), else the first difference.
std::string differenceFromModel(const PushOutcome& got, const RefResult& model);

// "" when two runs returned the same count, pairs and density bits and
// wrote no guard, else the first difference.
std::string difference(const PushOutcome& a, const PushOutcome& b);

// The model of `scene` at the path's own group width.
RefResult modelOf(const PathInfo& path, const SceneCase& scene, bool withDensity);

// The pair search's inputs as the driver hands them over, from a context
// that a push has prepared, with the caller's slot arrays and counters.
SapArgs sapArgsOf(const Ctx& ctx, int32_t count, int32_t maxPairsPerBox, int32_t* pairFirst,
                  int32_t* pairSecond, int32_t* pairCounts, int32_t* pairTotal);

}  // namespace quorvex::testkit
