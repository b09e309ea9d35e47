#include <optional>

#include "fuzz_cases.h"
#include "fuzz_input.h"
#include "guarded_push.h"

namespace quorvex::fuzz {
namespace {

// The table's largest scenes reach the parallel stages; outside the valid
// range scenes stay small, since there every probe scans its whole run.
constexpr size_t kMaxBoxes = 6000;
constexpr size_t kMaxWildBoxes = 320;

// One context per path and thread count, and one configuration, kept for
// the whole process: the workers start once, and every input also checks
// that a context reused after any earlier input still gives what the model
// gives. A negative thread count, which push refuses, goes to the
// one-thread context, which must stay usable.
class Contexts {
public:
    explicit Contexts(size_t paths)
        : perThreadCount_(static_cast<size_t>(maxThreadsPerInput()) + 1),
          contexts_(paths * perThreadCount_),
          cfg_(createCfg(0, 0, 0, 0)) {
        for (Ctx*& ctx : contexts_) ctx = createCtx();
    }
    Contexts(const Contexts&) = delete;
    Contexts& operator=(const Contexts&) = delete;
    ~Contexts() {
        for (Ctx* ctx : contexts_) destroyCtx(ctx);
        destroyCfg(cfg_);
    }
    Ctx* get(size_t path, int32_t threadCount) {
        const size_t t = threadCount < 0 ? 1 : static_cast<size_t>(threadCount);
        return contexts_[path * perThreadCount_ + t];
    }
    Cfg* cfg() { return cfg_; }

private:
    size_t perThreadCount_;
    std::vector<Ctx*> contexts_;
    Cfg* cfg_;
};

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

// Whether the failing call also fails on a fresh context, so that a saved
// input that passes on its own does not look like a false alarm.
std::string onFreshContext(const testkit::PathInfo& path, const std::vector<double>& boxes,
                           const FuzzConfig& c, const Outcome& expected) {
    Handles h(c, c.threadCount);
    const Outcome fresh = guardedPush(testkit::pushFunctionOf(path), boxes, h.ctx, h.cfg, c.maxPairsPerBox,
                                      c.withDensity, refused(boxes.size() / 6, c.threadCount));
    const bool same = fresh.violation.empty() && difference(fresh, expected).empty();
    return same ? " (a fresh context gets it right: the fault needs earlier inputs of this process)"
                : " (a fresh context fails too)";
}

}  // namespace

std::string runPushCase(const uint8_t* data, size_t size) {
    static const std::vector<testkit::PathInfo> paths = availablePaths();
    static Contexts contexts(paths.size());

    Reader r(data, size);
    const FuzzConfig c = readConfig(r);
    const std::vector<double> boxes = readScene(r, kMaxBoxes, kMaxWildBoxes);
    const bool refuse = refused(boxes.size() / 6, c.threadCount);
    // In the valid range one model result serves every path; outside it the
    // lane width decides which pairs a scan sees.
    const bool inRange = coordinatesInRange(boxes);
    std::optional<Outcome> models[3];
    const auto model = [&](int laneWidth) -> const Outcome& {
        std::optional<Outcome>& m = models[inRange ? 0 : laneWidth / 8];
        if (!m) m = modelOutcome(boxes, c.maxPairsPerBox, c.cellSize, c.withDensity, laneWidth);
        return *m;
    };

    Cfg* cfg = contexts.cfg();
    updateCfg(cfg, c.maxPairsPerBox, c.cellSize, c.reserved, c.threadCount);
    for (size_t p = 0; p < paths.size(); ++p) {
        const testkit::PathInfo& path = paths[p];
        const auto label = [&] {
            return std::string(path.name) + " path, threadCount " +
                   std::to_string(c.threadCount) + ", " + std::to_string(boxes.size() / 6) +
                   " boxes";
        };
        const Outcome o = guardedPush(testkit::pushFunctionOf(path), boxes, contexts.get(p, c.threadCount), cfg,
                                      c.maxPairsPerBox, c.withDensity, refuse);
        if (!o.violation.empty()) return label() + ": " + o.violation;
        if (refuse) continue;
        const Outcome& expected = model(path.laneWidth);
        const std::string d = difference(o, expected);
        if (!d.empty())
            return label() + " vs the reference model: " + d +
                   onFreshContext(path, boxes, c, expected);
    }
    return "";
}

}  // namespace quorvex::fuzz
