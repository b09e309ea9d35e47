#pragma once

// Scenes and results shared by the reliability tests.

#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <vector>

#include "guarded.h"
#include "quorvex.h"

namespace quorvex::reliability {

// QUORVEX_QUICK=1 shrinks the work of every test (sanitizer legs).
using testkit::quickMode;

struct SceneShape {
    int32_t count;
    double extent;     // boxes lie in [0, extent)^3
    double maxSize;    // largest box edge
    uint32_t seed;
};

// `count` boxes of random size in a cube; about as dense as the extent and
// maxSize make them.
inline std::vector<double> makeScene(const SceneShape& shape) {
    std::mt19937 rng(shape.seed);
    std::uniform_real_distribution<double> pos(0.0, shape.extent);
    std::uniform_real_distribution<double> size(0.01, shape.maxSize);
    std::vector<double> boxes(6 * static_cast<size_t>(shape.count));
    for (int32_t i = 0; i < shape.count; ++i) {
        double* b = &boxes[6 * static_cast<size_t>(i)];
        for (int axis = 0; axis < 3; ++axis) {
            b[axis] = pos(rng);
            b[axis + 3] = b[axis] + size(rng);
        }
    }
    return boxes;
}

struct PushResult {
    int32_t total = 0;
    std::vector<int32_t> pairFirst;   // entries [0, total)
    std::vector<int32_t> pairSecond;  // entries [0, total)
    std::vector<float> density;       // empty without density

    bool operator==(const PushResult& o) const {
        // Density compared bit for bit: the paths must agree exactly.
        return total == o.total && pairFirst == o.pairFirst && pairSecond == o.pairSecond &&
               density.size() == o.density.size() &&
               (density.empty() ||
                std::memcmp(density.data(), o.density.data(), density.size() * sizeof(float)) == 0);
    }
};

// Caller arrays for one push of `count` boxes.
struct PushBuffers {
    std::vector<int32_t> pairFirst, pairSecond;
    std::vector<float> density;

    PushBuffers(int32_t count, int32_t maxPairsPerBox, bool withDensity)
        : pairFirst(static_cast<size_t>(count) * static_cast<size_t>(maxPairsPerBox)),
          pairSecond(pairFirst.size()),
          density(withDensity ? static_cast<size_t>(count) : 0) {}

    int32_t run(const std::vector<double>& boxes, Ctx* ctx, const Cfg* cfg) {
        const auto count = static_cast<int32_t>(boxes.size() / 6);
        return push(boxes.data(), pairFirst.data(), pairSecond.data(), count,
                    density.empty() ? nullptr : density.data(), ctx, cfg);
    }

    PushResult result(int32_t total) const {
        PushResult r;
        r.total = total;
        r.pairFirst.assign(pairFirst.begin(), pairFirst.begin() + total);
        r.pairSecond.assign(pairSecond.begin(), pairSecond.begin() + total);
        r.density = density;
        return r;
    }
};

// Failure output: the count and where the arrays first differ is enough.
inline void PrintTo(const PushResult& r, std::ostream* os) {
    *os << "{total " << r.total << ", pairs";
    for (size_t i = 0; i < r.pairFirst.size() && i < 4; ++i)
        *os << " (" << r.pairFirst[i] << "," << r.pairSecond[i] << ")";
    *os << (r.pairFirst.size() > 4 ? " ..." : "") << ", " << r.density.size() << " densities}";
}

inline PushResult pushOnce(const std::vector<double>& boxes, Ctx* ctx, const Cfg* cfg,
                           int32_t maxPairsPerBox, bool withDensity) {
    PushBuffers buffers(static_cast<int32_t>(boxes.size() / 6), maxPairsPerBox, withDensity);
    return buffers.result(buffers.run(boxes, ctx, cfg));
}

// What a context that never saw a push returns for this call.
inline PushResult pushFresh(const std::vector<double>& boxes, int32_t maxPairsPerBox,
                            int32_t cellSize, int32_t threadCount, bool withDensity) {
    Cfg* cfg = createCfg(maxPairsPerBox, cellSize, 0, threadCount);
    Ctx* ctx = createCtx();
    PushResult r = pushOnce(boxes, ctx, cfg, maxPairsPerBox, withDensity);
    destroyCtx(ctx);
    destroyCfg(cfg);
    return r;
}

}  // namespace quorvex::reliability
