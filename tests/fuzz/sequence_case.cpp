#include <optional>

#include "fuzz_cases.h"
#include "fuzz_input.h"
#include "guarded_push.h"

namespace quorvex::fuzz {
namespace {

constexpr size_t kMaxBoxes = 3000;
constexpr size_t kMaxWildBoxes = 320;
constexpr int kMaxSteps = 16;

// One context per path, created for this input and given every call of it.
struct Lane {
    testkit::PathInfo path;
    Ctx* ctx;
    Cfg* cfg;
};

}  // namespace

std::string runSequenceCase(const uint8_t* data, size_t size) {
    Reader r(data, size);
    FuzzConfig c = readConfig(r);
    std::vector<Lane> lanes;
    for (const testkit::PathInfo& p : availablePaths())
        lanes.push_back({p, createCtx(), createCfg(c.maxPairsPerBox, c.cellSize, c.reserved,
                                                   c.threadCount)});
    Cfg* freshCfg = createCfg(0, 0, 0, 1);
    std::vector<double> boxes;
    std::string failure;

    for (int step = 0; step < kMaxSteps && failure.empty() && !r.empty(); ++step) {
        const uint8_t op = r.byte();
        switch (op % 5) {
            case 0:  // new scene, from the next 4 * n bytes
            case 1: {
                Reader scene = r.sub(4 * size_t{r.byte()});
                boxes = readScene(scene, kMaxBoxes, kMaxWildBoxes);
                break;
            }
            case 2:  // the whole configuration
                c = readConfig(r);
                break;
            case 3:  // only the thread count
                c.threadCount = readThreadCount(r);
                break;
            default:  // density on or off, same scene
                c.withDensity = !c.withDensity;
                break;
        }
        const bool refuse = refused(boxes.size() / 6, c.threadCount);
        // One model result for every path in the valid range, one per lane
        // width outside it.
        const bool inRange = coordinatesInRange(boxes);
        std::optional<Outcome> models[3];
        const auto model = [&](int laneWidth) -> const Outcome& {
            std::optional<Outcome>& m = models[inRange ? 0 : laneWidth / 8];
            if (!m)
                m = modelOutcome(boxes, c.maxPairsPerBox, c.cellSize, c.withDensity, laneWidth);
            return *m;
        };
        updateCfg(freshCfg, c.maxPairsPerBox, c.cellSize, c.reserved, c.threadCount);
        for (size_t p = 0; p < lanes.size() && failure.empty(); ++p) {
            Lane& lane = lanes[p];
            // "" when the push kept the contract and equals the model.
            const auto check = [&](const Outcome& o, const char* context) {
                std::string what = o.violation;
                if (what.empty() && !refuse) {
                    const std::string d = difference(o, model(lane.path.laneWidth));
                    if (!d.empty()) what = "vs the reference model: " + d;
                }
                if (what.empty()) return what;
                return "step " + std::to_string(step) + ", " + lane.path.name + " path, " +
                       context + ", threadCount " + std::to_string(c.threadCount) + ", " +
                       std::to_string(boxes.size() / 6) + " boxes: " + what;
            };
            updateCfg(lane.cfg, c.maxPairsPerBox, c.cellSize, c.reserved, c.threadCount);
            failure = check(guardedPush(testkit::pushFunctionOf(lane.path), boxes, lane.ctx, lane.cfg,
                                        c.maxPairsPerBox, c.withDensity, refuse),
                            "kept context");
            // The paths take turns with a context made and destroyed around
            // one push, its workers started and joined with it.
            if (!failure.empty() || p != static_cast<size_t>(step) % lanes.size()) continue;
            Ctx* fresh = createCtx();
            const Outcome once = guardedPush(testkit::pushFunctionOf(lane.path), boxes, fresh, freshCfg,
                                             c.maxPairsPerBox, c.withDensity, refuse);
            destroyCtx(fresh);
            failure = check(once, "fresh context");
        }
    }
    for (Lane& lane : lanes) {
        destroyCtx(lane.ctx);
        destroyCfg(lane.cfg);
    }
    destroyCfg(freshCfg);
    return failure;
}

}  // namespace quorvex::fuzz
