#include "guarded.h"

#include <algorithm>
#include <memory>

#include "quorvex.h"

namespace quorvex::testkit {

const std::array<PathInfo, 3>& allPaths() {
    static const std::array<PathInfo, 3> paths = {{
        {"Baseline", IsaLevel::Baseline, 4, pushBaseline},
        {"Avx2", IsaLevel::Avx2, 8, pushAvx2},
        {"Avx512", IsaLevel::Avx512, 16, pushAvx512},
    }};
    return paths;
}

bool pathAvailable(const PathInfo& path) { return detectIsaLevel() >= path.level; }

PushOutcome runOnPath(const PathInfo& path, const SceneCase& scene, int32_t threadCount,
                      bool withDensity, Ctx* ctx) {
    const int32_t count = scene.count();
    const size_t slots = static_cast<size_t>(count) *
                         static_cast<size_t>(std::max(scene.maxPairsPerBox, int32_t{0}));
    GuardedArray<int32_t> first(slots), second(slots);
    GuardedArray<float> density(withDensity ? static_cast<size_t>(count) : 0);

    std::unique_ptr<Ctx, void (*)(Ctx*)> own(ctx == nullptr ? createCtx() : nullptr, destroyCtx);
    std::unique_ptr<Cfg, void (*)(Cfg*)> cfg(
        createCfg(scene.maxPairsPerBox, scene.cellSize, 0, threadCount), destroyCfg);
    Ctx* used = ctx == nullptr ? own.get() : ctx;

    const int32_t r = path.push(scene.boxes.data(), first.data(), second.data(), count,
                                withDensity ? density.data() : nullptr, used, cfg.get());
    const size_t kept = std::min(static_cast<size_t>(std::max(r, int32_t{0})), slots);
    return {r,
            first.prefix(kept),
            second.prefix(kept),
            density.prefix(density.size()),
            first.guardsIntact() && second.guardsIntact() && density.guardsIntact()};
}

}  // namespace quorvex::testkit
