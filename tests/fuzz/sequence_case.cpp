#include "fuzz_cases.h"
#include "fuzz_input.h"
#include "guarded_push.h"

namespace quorvex::fuzz {
namespace {

constexpr size_t kMaxBoxes = 2000;
constexpr int kMaxSteps = 16;

// One long-lived context per path, all given the same calls.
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
            case 0:  // new scene
            case 1: {
                const size_t limit = 2 + r.byte() * kMaxBoxes / 256;
                std::vector<uint8_t> chunk;
                const size_t bytes = 1 + r.byte() * 8u;
                for (size_t i = 0; i < bytes && !r.empty(); ++i) chunk.push_back(r.byte());
                Reader sceneBytes(chunk.data(), chunk.size());
                boxes = readBoxes(sceneBytes, limit);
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
        const std::string where = "step " + std::to_string(step) + ", ";
        std::vector<Outcome> outcomes;
        const bool refuse = refused(boxes.size() / 6, c.threadCount);
        for (Lane& lane : lanes) {
            updateCfg(lane.cfg, c.maxPairsPerBox, c.cellSize, c.reserved, c.threadCount);
            Outcome kept = guardedPush(testkit::pushFunctionOf(lane.path), boxes, lane.ctx, lane.cfg,
                                       c.maxPairsPerBox, c.withDensity, refuse);
            Ctx* fresh = createCtx();
            updateCfg(freshCfg, c.maxPairsPerBox, c.cellSize, c.reserved, c.threadCount);
            const Outcome once = guardedPush(testkit::pushFunctionOf(lane.path), boxes, fresh, freshCfg,
                                             c.maxPairsPerBox, c.withDensity, refuse);
            destroyCtx(fresh);
            const std::string label = where + lane.path.name + " path";
            if (!kept.violation.empty()) failure = label + ": " + kept.violation;
            else if (!once.violation.empty()) failure = label + ", fresh context: " + once.violation;
            else failure = difference(kept, once, label + ": kept context vs fresh context");
            if (failure.empty() && !refuse)
                failure = difference(kept,
                                     modelOutcome(boxes, c.maxPairsPerBox, c.cellSize,
                                                  c.withDensity, lane.path.laneWidth),
                                     label + " vs the reference model");
            if (!failure.empty()) break;
            outcomes.push_back(std::move(kept));
        }
        if (failure.empty() && coordinatesInRange(boxes))
            for (size_t p = 1; p < outcomes.size() && failure.empty(); ++p)
                failure = difference(outcomes[p], outcomes[0],
                                     where + lanes[p].path.name + " vs baseline");
    }
    for (Lane& lane : lanes) {
        destroyCtx(lane.ctx);
        destroyCfg(lane.cfg);
    }
    destroyCfg(freshCfg);
    return failure;
}

}  // namespace quorvex::fuzz
