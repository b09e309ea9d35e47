#include "guarded.h"

#include <algorithm>
#include <memory>

#include "quorvex.h"

namespace quorvex::testkit {

namespace {

template <size_t I>
int32_t pushIndexed(const double* boxes, int32_t* pairFirst, int32_t* pairSecond, int32_t count,
                    float* density, Ctx* ctx, const Cfg* cfg) {
    return pushOnPath(codePaths()[I], boxes, pairFirst, pairSecond, count, density, ctx, cfg);
}

}  // namespace

PushFunction pushFunctionOf(const CodePath& path) {
    static constexpr PushFunction kByIndex[] = {pushIndexed<0>, pushIndexed<1>, pushIndexed<2>};
    static_assert(std::size(kByIndex) == 3);
    return kByIndex[static_cast<unsigned>(path.level)];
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

    const int32_t r = pushOnPath(path, scene.boxes.data(), first.data(), second.data(), count,
                                withDensity ? density.data() : nullptr, used, cfg.get());
    const size_t kept = std::min(static_cast<size_t>(std::max(r, int32_t{0})), slots);
    return {r,
            first.prefix(kept),
            second.prefix(kept),
            density.prefix(density.size()),
            first.guardsIntact() && second.guardsIntact() && density.guardsIntact()};
}

}  // namespace quorvex::testkit
