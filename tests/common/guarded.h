#pragma once

// Caller arrays with canary zones on both sides, the three code paths as a
// table, and a helper that runs one path on a scene through such arrays.

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

#include <span>

#include "interface/cfg.h"
#include "interface/code_paths.h"
#include "pipeline/ctx.h"
#include "scenes.h"

namespace quorvex {

// GoogleTest prints a path by its name instead of dumping its bytes.
inline void PrintTo(const CodePath& path, std::ostream* os) { *os << path.name; }

}  // namespace quorvex

namespace quorvex::testkit {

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

using PathInfo = CodePath;

using PushFunction = int32_t (*)(const double*, int32_t*, int32_t*, int32_t, float*, Ctx*,
                                 const Cfg*);

// `push` held to one entry of the table, as a plain function.
PushFunction pushFunctionOf(const CodePath& path);

// The library's table of paths: baseline (4 lanes), avx2 (8), avx512 (16).
inline std::span<const CodePath> allPaths() { return codePaths(); }

// The processor (as detected) can run this path.
bool pathAvailable(const PathInfo& path);

struct PushOutcome {
    int32_t count;
    std::vector<int32_t> pairFirst;   // entries 0 .. count - 1
    std::vector<int32_t> pairSecond;  // entries 0 .. count - 1
    std::vector<float> density;       // one per box with density, else empty
    bool guardsIntact;                // no array written outside its entries
};

// Runs `path` on the scene with guarded arrays: pair arrays of
// count * max(maxPairsPerBox, 0) entries, density of count floats or null.
// With a null ctx a fresh context is made and destroyed around the call.
PushOutcome runOnPath(const PathInfo& path, const SceneCase& scene, int32_t threadCount,
                      bool withDensity, Ctx* ctx = nullptr);

}  // namespace quorvex::testkit
