#pragma once

// Runs one push on caller arrays framed by canaries and checks what the
// contract promises about them: nothing written outside the arrays, nothing
// at all when push refuses, and pairs that name real, distinct boxes.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "guarded.h"
#include "quorvex.h"
#include "reference_model.h"

namespace quorvex::fuzz {

// The paths this processor can run.
inline std::vector<testkit::PathInfo> availablePaths() {
    std::vector<testkit::PathInfo> paths;
    for (const testkit::PathInfo& p : testkit::allPaths())
        if (testkit::pathAvailable(p)) paths.push_back(p);
    return paths;
}

struct Outcome {
    int32_t total = 0;
    std::vector<int32_t> pairFirst, pairSecond;  // entries [0, total)
    std::vector<uint32_t> densityBits;           // empty without density
    std::string violation;                       // "" when the contract held
};

constexpr size_t kGuard = 16;

// An array of n entries with kGuard canary entries on each side, the
// entries themselves preset to a pattern so that "untouched" can be seen.
template <class T>
class Guarded {
public:
    explicit Guarded(size_t n) : storage_(n + 2 * kGuard), n_(n) {
        std::memset(storage_.data(), 0xA5, storage_.size() * sizeof(T));
    }
    T* data() { return storage_.data() + kGuard; }
    const T* data() const { return storage_.data() + kGuard; }
    size_t size() const { return n_; }
    bool guardsIntact() const { return patternFrom(0, kGuard) && patternFrom(kGuard + n_, kGuard); }
    bool untouched() const { return patternFrom(0, storage_.size()); }

private:
    bool patternFrom(size_t first, size_t count) const {
        const auto* b = reinterpret_cast<const unsigned char*>(storage_.data() + first);
        for (size_t i = 0; i < count * sizeof(T); ++i)
            if (b[i] != 0xA5) return false;
        return true;
    }
    std::vector<T> storage_;
    size_t n_;
};

inline Outcome guardedPush(testkit::PushFunction fn, const std::vector<double>& boxes, Ctx* ctx, Cfg* cfg,
                           int32_t maxPairsPerBox, bool withDensity, bool expectRefusal) {
    const auto count = static_cast<int32_t>(boxes.size() / 6);
    const int64_t slots = maxPairsPerBox > 0 ? int64_t{count} * maxPairsPerBox : 0;
    Guarded<int32_t> first(static_cast<size_t>(slots)), second(static_cast<size_t>(slots));
    Guarded<float> density(withDensity ? static_cast<size_t>(count) : 0);
    Outcome o;
    o.total = fn(boxes.data(), first.data(), second.data(), count,
                 withDensity ? density.data() : nullptr, ctx, cfg);
    const auto fail = [&o](const std::string& what) {
        if (o.violation.empty()) o.violation = what;
    };
    if (!first.guardsIntact() || !second.guardsIntact()) fail("write outside the pair arrays");
    if (!density.guardsIntact()) fail("write outside the density array");
    if (expectRefusal || maxPairsPerBox <= 0) {
        if (o.total != 0) fail("result " + std::to_string(o.total) + " where 0 is due");
        if (!first.untouched() || !second.untouched()) fail("pair arrays written");
    }
    if (expectRefusal && !density.untouched()) fail("density written by a refused push");
    if (o.total < 0 || o.total > slots) {
        fail("result " + std::to_string(o.total) + " outside [0, " + std::to_string(slots) + "]");
        return o;
    }
    o.pairFirst.assign(first.data(), first.data() + o.total);
    o.pairSecond.assign(second.data(), second.data() + o.total);
    for (int32_t j = 0; j < o.total; ++j) {
        const int32_t a = o.pairFirst[static_cast<size_t>(j)];
        const int32_t b = o.pairSecond[static_cast<size_t>(j)];
        if (a < 0 || a >= count || b < 0 || b >= count || a == b) {
            fail("pair " + std::to_string(j) + " = (" + std::to_string(a) + ", " +
                 std::to_string(b) + ") of " + std::to_string(count) + " boxes");
            break;
        }
    }
    if (withDensity && !expectRefusal) {
        o.densityBits.resize(static_cast<size_t>(count));
        std::memcpy(o.densityBits.data(), density.data(), static_cast<size_t>(count) * 4);
    }
    return o;
}

// What the reference model says this path must return.
inline Outcome modelOutcome(const std::vector<double>& boxes, int32_t maxPairsPerBox,
                            int32_t cellSize, bool withDensity, int laneWidth) {
    const testkit::RefResult ref =
        testkit::referencePush(boxes.data(), static_cast<int32_t>(boxes.size() / 6),
                               maxPairsPerBox, cellSize, withDensity, laneWidth);
    Outcome o;
    o.total = ref.count;
    o.pairFirst = ref.pairFirst;
    o.pairSecond = ref.pairSecond;
    o.densityBits.resize(ref.density.size());
    if (!ref.density.empty())
        std::memcpy(o.densityBits.data(), ref.density.data(), ref.density.size() * sizeof(float));
    return o;
}

// "" when equal, else where the two first differ.
inline std::string difference(const Outcome& a, const Outcome& b) {
    if (a.total != b.total)
        return "pair count " + std::to_string(a.total) + " vs " + std::to_string(b.total);
    for (size_t j = 0; j < a.pairFirst.size(); ++j)
        if (a.pairFirst[j] != b.pairFirst[j] || a.pairSecond[j] != b.pairSecond[j])
            return "pair " + std::to_string(j) + " (" + std::to_string(a.pairFirst[j]) + ", " +
                   std::to_string(a.pairSecond[j]) + ") vs (" + std::to_string(b.pairFirst[j]) +
                   ", " + std::to_string(b.pairSecond[j]) + ")";
    if (a.densityBits.size() != b.densityBits.size()) return "density presence";
    for (size_t i = 0; i < a.densityBits.size(); ++i)
        if (a.densityBits[i] != b.densityBits[i])
            return "density of box " + std::to_string(i) + " bits " +
                   std::to_string(a.densityBits[i]) + " vs " + std::to_string(b.densityBits[i]);
    return "";
}

// Whether push must refuse this call: fewer than two boxes or a negative
// thread count (the other refusals need sizes a fuzzer cannot reach).
inline bool refused(size_t count, int32_t threadCount) { return count < 2 || threadCount < 0; }

}  // namespace quorvex::fuzz
