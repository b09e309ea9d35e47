#include "fuzz_cases.h"
#include "fuzz_input.h"
#include "guarded_push.h"

namespace quorvex::fuzz {
namespace {

// Large enough for the radix sort and many pair-search blocks, small
// enough for thousands of runs a second.
constexpr size_t kMaxBoxes = 3000;

struct Handles {
    Cfg* cfg;
    Ctx* ctx;
    Handles(const FuzzConfig& c, int32_t threadCount)
        : cfg(createCfg(c.maxPairsPerBox, c.cellSize, c.reserved, threadCount)),
          ctx(createCtx()) {}
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;
    ~Handles() {
        destroyCtx(ctx);
        destroyCfg(cfg);
    }
};

Outcome pushFresh(const testkit::PathInfo& path, const std::vector<double>& boxes, const FuzzConfig& c,
                  int32_t threadCount) {
    Handles h(c, threadCount);
    return guardedPush(testkit::pushFunctionOf(path), boxes, h.ctx, h.cfg, c.maxPairsPerBox, c.withDensity,
                       refused(boxes.size() / 6, threadCount));
}

}  // namespace

std::string runPushCase(const uint8_t* data, size_t size) {
    Reader r(data, size);
    const FuzzConfig c = readConfig(r);
    const std::vector<double> boxes = readBoxes(r, kMaxBoxes);
    const bool inRange = coordinatesInRange(boxes);

    const std::vector<testkit::PathInfo> paths = availablePaths();
    std::vector<Outcome> single;
    for (const testkit::PathInfo& path : paths) {
        const std::string label = std::string(path.name) + " path";
        Outcome threaded = pushFresh(path, boxes, c, c.threadCount);
        if (!threaded.violation.empty()) return label + ": " + threaded.violation;
        Outcome one = pushFresh(path, boxes, c, c.threadCount < 0 ? c.threadCount : 1);
        if (!one.violation.empty()) return label + ", one thread: " + one.violation;
        const std::string d = difference(threaded, one, label + ", threadCount " +
                                                            std::to_string(c.threadCount) +
                                                            " vs 1");
        if (!d.empty()) return d;
        // The model at the path's own width: outside the valid range the
        // width decides which pairs the scan can see.
        if (!refused(boxes.size() / 6, c.threadCount)) {
            const std::string m = difference(
                one, modelOutcome(boxes, c.maxPairsPerBox, c.cellSize, c.withDensity,
                                  path.laneWidth),
                label + " vs the reference model");
            if (!m.empty()) return m;
        }
        single.push_back(std::move(one));
    }
    // Outside the valid range the paths of different widths may disagree.
    if (inRange)
        for (size_t p = 1; p < paths.size(); ++p) {
            const std::string d =
                difference(single[p], single[0], std::string(paths[p].name) + " vs baseline");
            if (!d.empty()) return d;
        }
    return "";
}

}  // namespace quorvex::fuzz
