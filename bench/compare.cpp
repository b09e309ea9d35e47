// quorvex_compare: times Quorvex and the peer broad phases on the same
// scenes in one process, checks that every one finds the same pair set, and
// prints the median step time of each and its ratio to Quorvex.
//
//   quorvex_compare [--smoke] [--require-all] [--scenes a,b] [--sizes n,m]
//                   [--threads t] [--limit seconds]
//
// Exit status: 0 all checks passed, 1 a check failed, 77 (smoke run only)
// a peer library was not built in, unless --require-all or the environment
// variable QUORVEX_REQUIRE_ALL=1 asks for a failure instead.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "memory_floor.h"
#include "pair_check.h"
#include "peers.h"
#include "quorvex.h"
#include "scenes.h"
#include "sweep.h"

namespace quorvex::bench {
namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    bool smoke = false;
    bool requireAll = false;
    std::vector<SceneKind> scenes{std::begin(kSceneKinds), std::end(kSceneKinds)};
    std::vector<int32_t> sizes{std::begin(kSceneSizes), std::end(kSceneSizes)};
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    // A peer whose step is predicted to take longer than this is skipped.
    double limitSeconds = 20.0;
    // Timed steps of one method stop once they have used this much.
    double budgetSeconds = 6.0;
};

// Brute force is quadratic: it confirms the grid ground truth up to here.
constexpr int32_t kBruteForceLimit = 10000;

int32_t repetitions(int32_t count, bool smoke) {
    if (smoke) return 2;
    if (count <= 1000) return 21;
    if (count <= 10000) return 11;
    if (count <= 100000) return 5;
    return 3;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t h = v.size() / 2;
    return v.size() % 2 == 1 ? v[h] : (v[h - 1] + v[h]) / 2;
}

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

class ScalarSweepPeer final : public Peer {
public:
    const char* name() const override { return "scalar-sweep"; }
    void setup(const double*, int32_t) override {}
    void step(const double* boxes, int32_t count, PairList& pairs) override {
        sweep_.run(boxes, count, pairs);
    }

private:
    ScalarSweep sweep_;
};

struct Result {
    std::string method;
    unsigned threads;
    bool isQuorvex;
    int32_t reps;
    double medianSeconds;  // negative when skipped
    size_t pairs;
    std::string check;  // "ok", or what went wrong, or why it was skipped
};

// One scene at one size: the frames, the reference pair sets, the results.
class Cell {
public:
    Cell(const Options& options, SceneKind kind, int32_t count)
        : options_(options), scene_(makeScene(kind, count)),
          reps_(repetitions(count, options.smoke)), boxes_(6 * static_cast<size_t>(count)) {}

    const Scene& scene() const { return scene_; }
    int32_t reps() const { return reps_; }
    std::vector<Result>& results() { return results_; }

    const double* frame(int32_t step) {
        scene_.frame(step, boxes_.data());
        return boxes_.data();
    }

    // The grid ground truth of one frame, computed once.
    const PairTable& reference(int32_t step) {
        auto it = references_.find(step);
        if (it != references_.end()) return it->second;
        if (references_.size() >= 2) references_.erase(references_.begin());
        std::string problem;
        const double* b = frame(step);
        PairTable t = tabulate(scene_.count, gridPairs(b, scene_.count, options_.threads), problem);
        return references_.emplace(step, std::move(t)).first->second;
    }

    // Confirms the grid ground truth by brute force on small scenes.
    std::string bruteForceCheck() {
        if (scene_.count > kBruteForceLimit) return "not run above 10,000 boxes";
        std::string problem;
        const PairTable brute =
            tabulate(scene_.count, bruteForcePairs(frame(0), scene_.count, options_.threads), problem);
        const std::string diff = difference(brute, reference(0));
        return diff.empty() ? "ok" : "grid differs from brute force: " + diff;
    }

    std::string check(int32_t step, const PairTable& actual, const std::string& problem) {
        if (!problem.empty()) return problem;
        const std::string diff = difference(reference(step), actual);
        return diff.empty() ? "ok" : diff;
    }

private:
    const Options& options_;
    Scene scene_;
    int32_t reps_;
    std::vector<double> boxes_;
    std::map<int32_t, PairTable> references_;
    std::vector<Result> results_;
};

// Quorvex through its public entry point, as a host calls it, on each of
// the thread counts measured. The thread counts take turns step by step, and
// a cell times them in rounds, one before the peers and one after each peer,
// so that their medians come from the whole stretch of time the peers were
// timed in. On a shared or virtual machine, whose speed changes from minute
// to minute, timing them once, in a few seconds before the peers, made the
// ratios to the peers depend on what those seconds were like.
class QuorvexTurns {
public:
    struct Variant {
        std::string name;
        unsigned threads;
        Cfg* cfg;
        Ctx* ctx;
        std::vector<double> times;
    };

    QuorvexTurns(Cell& cell, const std::vector<std::pair<std::string, unsigned>>& variants) {
        const Scene& s = cell.scene();
        const size_t slots = static_cast<size_t>(s.count) * static_cast<size_t>(s.maxPairsPerBox);
        pairFirst.resize(slots);
        pairSecond.resize(slots);
        for (const auto& [name, threads] : variants)
            variants_.push_back({name, threads,
                                 createCfg(s.maxPairsPerBox, s.cellSize, 0,
                                           static_cast<int32_t>(threads)),
                                 createCtx(), {}});
        // Step 0 warms every context up: its workers start, its buffers grow.
        const double* boxes = cell.frame(0);
        for (Variant& v : variants_) pushOn(v, boxes, s.count);
    }
    ~QuorvexTurns() {
        for (Variant& v : variants_) {
            destroyCtx(v.ctx);
            destroyCfg(v.cfg);
        }
    }
    QuorvexTurns(const QuorvexTurns&) = delete;
    QuorvexTurns& operator=(const QuorvexTurns&) = delete;

    // Steps 1 to reps, each pushed on every thread count in turn; the count
    // that goes first changes from step to step.
    void round(Cell& cell) {
        const int32_t count = cell.scene().count;
        for (int32_t step = 1; step <= cell.reps(); ++step) {
            const double* boxes = cell.frame(step);
            for (size_t k = 0; k < variants_.size(); ++k) {
                Variant& v = variants_[(turn_ + k) % variants_.size()];
                const auto t0 = Clock::now();
                pushOn(v, boxes, count);
                v.times.push_back(seconds(t0, Clock::now()));
            }
            ++turn_;
        }
    }

    // The median of each thread count, and its pairs of the last step
    // checked against the ground truth. The pairs of the last count checked
    // stay in pairFirst and pairSecond.
    std::vector<Result> results(Cell& cell) {
        std::vector<Result> out;
        const Scene& s = cell.scene();
        const double* boxes = cell.frame(cell.reps());
        for (Variant& v : variants_) {
            pushOn(v, boxes, s.count);
            std::string problem;
            const PairTable table = tabulate(s.count, pairFirst.data(), pairSecond.data(),
                                             static_cast<size_t>(lastPairs), 1, problem);
            std::string verdict = cell.check(cell.reps(), table, problem);
            if (capReached(s))
                verdict = "a box filled its maxPairsPerBox, the scene is too crowded: " + verdict;
            out.push_back({v.name, v.threads, true, static_cast<int32_t>(v.times.size()),
                           median(v.times), static_cast<size_t>(lastPairs), verdict});
        }
        return out;
    }

    std::vector<int32_t> pairFirst, pairSecond;
    int32_t lastPairs = 0;

private:
    void pushOn(Variant& v, const double* boxes, int32_t count) {
        lastPairs = push(boxes, pairFirst.data(), pairSecond.data(), count, nullptr, v.ctx, v.cfg);
    }

    // A full slot block may have dropped pairs: the scene must never fill one.
    bool capReached(const Scene& s) const {
        std::vector<int32_t> perBox(static_cast<size_t>(s.count), 0);
        for (int32_t i = 0; i < lastPairs; ++i)
            if (++perBox[pairFirst[i]] >= s.maxPairsPerBox) return true;
        return false;
    }

    std::vector<Variant> variants_;
    uint64_t turn_ = 0;
};

// What a peer's step time at this size is expected to be, from its time
// at the previous size; 0 when there is nothing to go by.
class Forecast {
public:
    double predict(SceneKind kind, const std::string& method, int32_t count) const {
        auto it = seen_.find({kind, method});
        if (it == seen_.end()) return 0;
        const double ratio = static_cast<double>(count) / it->second.count;
        // The scalar sweep's candidates per box grow with the scene.
        const double exponent = method == "scalar-sweep" ? 1.7 : 1.3;
        return it->second.seconds * std::pow(ratio, exponent);
    }
    void record(SceneKind kind, const std::string& method, int32_t count, double s) {
        seen_[{kind, method}] = {count, s};
    }

private:
    struct Seen {
        int32_t count;
        double seconds;
    };
    std::map<std::pair<SceneKind, std::string>, Seen> seen_;
};

Result runPeer(Cell& cell, Peer& peer, const Options& options, Forecast& forecast) {
    const Scene& s = cell.scene();
    const unsigned threads = peer.parallel() ? options.threads : 1;
    const double predicted = forecast.predict(s.kind, peer.name(), s.count);
    char why[96];
    if (predicted > options.limitSeconds) {
        std::snprintf(why, sizeof why, "skipped: about %.0f s per step expected", predicted);
        return {peer.name(), threads, false, 0, -1, 0, why};
    }
    // Slow peers: fewer steps, and no warm-up step once a step takes seconds.
    int32_t reps = cell.reps();
    if (predicted > 0)
        reps = std::clamp(static_cast<int32_t>(options.budgetSeconds / predicted), 1, reps);
    const bool warmUp = predicted < 2.0;

    PairList pairs;
    std::vector<double> times;
    peer.setup(cell.frame(0), s.count);
    const int32_t first = warmUp ? 0 : 1;
    for (int32_t step = first; step <= reps; ++step) {
        const double* boxes = cell.frame(step);
        const auto t0 = Clock::now();
        peer.step(boxes, s.count, pairs);
        const auto t1 = Clock::now();
        if (step > 0) times.push_back(seconds(t0, t1));
        if (step < reps) peer.discard();
    }
    const double* last = cell.frame(reps);
    if (peer.closedBoxes()) pairs = strictOnly(last, pairs);
    peer.discard();
    std::string problem;
    const PairTable table = tabulate(s.count, pairs, problem);
    const double m = median(times);
    forecast.record(s.kind, peer.name(), s.count, m);
    return {peer.name(), threads, false, reps, m, table.pairs(), cell.check(reps, table, problem)};
}

// A lower bound, so the fastest of many passes: a pass is cheap, and a slow
// one only says that a thread waited for a core.
double memoryFloor(Cell& cell, QuorvexTurns& q, unsigned threads) {
    constexpr int32_t kPasses = 30;
    MemoryFloor floor(threads);
    const double* boxes = cell.frame(cell.reps());
    double fastest = INFINITY;
    // Pass 0 wakes the threads; the timed passes follow while they spin.
    for (int32_t r = 0; r <= kPasses; ++r) {
        const auto t0 = Clock::now();
        floor.pass(boxes, cell.scene().count, q.pairFirst.data(), q.pairSecond.data(), q.lastPairs);
        const auto t1 = Clock::now();
        if (r > 0) fastest = std::min(fastest, seconds(t0, t1));
    }
    return fastest;
}

PeerList makePeers() {
    PeerList peers;
    peers.push_back(std::make_unique<ScalarSweepPeer>());
#ifdef QUORVEX_HAVE_CGAL
    addCgalPeers(peers);
#endif
#ifdef QUORVEX_HAVE_BULLET
    addBulletPeers(peers);
#endif
#ifdef QUORVEX_HAVE_FCL
    addFclPeers(peers);
#endif
    return peers;
}

std::vector<std::string> missingPeers() {
    std::vector<std::string> missing;
#ifndef QUORVEX_HAVE_CGAL
    missing.push_back("CGAL with TBB");
#endif
#ifndef QUORVEX_HAVE_BULLET
    missing.push_back("Bullet");
#endif
#ifndef QUORVEX_HAVE_FCL
    missing.push_back("FCL");
#endif
    return missing;
}

// Machine-readable lines start with a keyword; bench/make_table.py reads them.
void printResult(const Cell& cell, const Result& r, double quorvexSeconds) {
    const Scene& s = cell.scene();
    if (r.medianSeconds < 0) {
        std::printf("result scene=%s boxes=%d method=%s threads=%u reps=0 median_ms=- pairs=- "
                    "ratio=- check=\"%s\"\n",
                    sceneName(s.kind), s.count, r.method.c_str(), r.threads, r.check.c_str());
        return;
    }
    std::printf("result scene=%s boxes=%d method=%s threads=%u reps=%d median_ms=%.4f pairs=%zu "
                "ratio=%.2f check=\"%s\"\n",
                sceneName(s.kind), s.count, r.method.c_str(), r.threads, r.reps,
                r.medianSeconds * 1e3, r.pairs, r.medianSeconds / quorvexSeconds, r.check.c_str());
}

struct Summary {
    std::vector<std::string> lines;
    bool failed = false;

    void target(const std::string& what, double value, double goal, bool atLeast) {
        const bool met = atLeast ? value >= goal : value <= goal;
        char line[256];
        std::snprintf(line, sizeof line, "target %-58s %8.2f  (%s %.0f)  %s", what.c_str(), value,
                      atLeast ? ">=" : "<=", goal, met ? "met" : "MISSED");
        lines.emplace_back(line);
    }
};

const Result* find(const std::vector<Result>& rs, const std::string& method) {
    for (const Result& r : rs)
        if (r.method == method && r.medianSeconds >= 0) return &r;
    return nullptr;
}

const Result* fastestPeer(const std::vector<Result>& rs, bool singleThreadOnly) {
    const Result* best = nullptr;
    for (const Result& r : rs)
        if (!r.isQuorvex && r.medianSeconds >= 0 && (!singleThreadOnly || r.threads == 1) &&
            (best == nullptr || r.medianSeconds < best->medianSeconds))
            best = &r;
    return best;
}

void summarise(Cell& cell, double floorSeconds, unsigned threads, Summary& summary) {
    const Scene& s = cell.scene();
    auto& rs = cell.results();
    const std::string where = std::string(sceneName(s.kind)) + " " + std::to_string(s.count);
    const Result* all = find(rs, "quorvex");
    const Result* one = find(rs, "quorvex-1t");
    const Result* peer = fastestPeer(rs, false);
    if (all && peer && s.count >= 10000) {
        const double goal = s.count >= 1000000 && s.kind != SceneKind::Hotspot ? 100
                            : s.count >= 100000                                 ? 30
                                                                                : 10;
        summary.target(where + ": fastest peer (" + peer->method + ") / push", 
                       peer->medianSeconds / all->medianSeconds, goal, true);
    }
    if (all && s.count >= 1000000 && s.kind != SceneKind::Hotspot)
        summary.target(where + ": push / memory floor", all->medianSeconds / floorSeconds, 10,
                       false);
    const Result* single = fastestPeer(rs, true);
    if (one && single && (s.count == 10000 || s.count == 100000))
        summary.target(where + ": 1 thread, fastest 1-thread peer (" + single->method + ") / push",
                       single->medianSeconds / one->medianSeconds, s.count == 10000 ? 5 : 8, true);
    if (all && one && s.count >= 1000000)
        summary.target(where + ": push 1 thread / " + std::to_string(threads) + " threads",
                       one->medianSeconds / all->medianSeconds, 8, true);
}

void runCell(const Options& options, SceneKind kind, int32_t count, Forecast& forecast,
             Summary& summary) {
    Cell cell(options, kind, count);
    const Scene& s = cell.scene();
    const PairTable& ref = cell.reference(cell.reps());
    const std::string brute = cell.bruteForceCheck();
    if (brute != "ok" && brute.rfind("not run", 0) != 0) summary.failed = true;
    std::printf("cell scene=%s boxes=%d cellSize=%d maxPairsPerBox=%d pairs=%zu "
                "partners_mean=%.2f partners_max=%d reps=%d brute_force=\"%s\"\n",
                sceneName(kind), count, s.cellSize, s.maxPairsPerBox, ref.pairs(),
                2.0 * static_cast<double>(ref.pairs()) / count, maxPartners(ref, count),
                cell.reps(), brute.c_str());
    std::fflush(stdout);

    const unsigned t = options.threads;
    std::vector<std::pair<std::string, unsigned>> variants{{"quorvex", t}, {"quorvex-1t", 1}};
    if (t > 2) variants.emplace_back("quorvex-" + std::to_string(t - 1) + "t", t - 1);
    QuorvexTurns q(cell, variants);
    q.round(cell);
    PeerList peers = makePeers();
    std::vector<Result> peerResults;
    for (auto& peer : peers) {
        peerResults.push_back(runPeer(cell, *peer, options, forecast));
        peer.reset();
        q.round(cell);
    }
    for (Result& r : q.results(cell)) cell.results().push_back(std::move(r));
    const double quorvexSeconds = cell.results().front().medianSeconds;
    // The last check left the pairs in place for the floor to overwrite.
    const double floorSeconds = memoryFloor(cell, q, t);
    for (Result& r : peerResults) cell.results().push_back(std::move(r));
    for (const Result& r : cell.results()) printResult(cell, r, quorvexSeconds);
    std::printf("floor scene=%s boxes=%d threads=%u min_ms=%.4f push_over_floor=%.2f\n",
                sceneName(kind), count, t, floorSeconds * 1e3, quorvexSeconds / floorSeconds);

    for (const Result& r : cell.results())
        if (r.medianSeconds >= 0 && r.check != "ok") summary.failed = true;
    summarise(cell, floorSeconds, t, summary);
    std::fflush(stdout);
}

std::vector<std::string> split(std::string_view list) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t comma = std::min(list.find(',', start), list.size());
        out.emplace_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

std::optional<Options> parse(int argc, char** argv) {
    Options o;
    const char* env = std::getenv("QUORVEX_REQUIRE_ALL");
    o.requireAll = env != nullptr && std::strcmp(env, "1") == 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--smoke") {
            o.smoke = true;
            o.sizes = {1000};
        } else if (a == "--require-all") {
            o.requireAll = true;
        } else if (a == "--scenes" && hasValue) {
            o.scenes.clear();
            for (const std::string& n : split(argv[++i])) {
                const auto k = parseSceneKind(n);
                if (!k) return std::nullopt;
                o.scenes.push_back(*k);
            }
        } else if (a == "--sizes" && hasValue) {
            o.sizes.clear();
            for (const std::string& n : split(argv[++i])) o.sizes.push_back(std::atoi(n.c_str()));
        } else if (a == "--threads" && hasValue) {
            o.threads = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
        } else if (a == "--limit" && hasValue) {
            o.limitSeconds = std::atof(argv[++i]);
        } else {
            return std::nullopt;
        }
    }
    return o;
}

// How much of the machine is ours: the same fixed work on one thread and on
// every thread at once. On an idle machine both take the same time (1.0);
// other processes competing for the cores bring the figure down, and with
// it every multi-threaded time below.
double parallelEfficiency(unsigned threads) {
    auto work = [] {
        volatile uint64_t sink = 0;
        for (uint64_t k = 0; k < 100000000; ++k) sink = sink + k;
    };
    auto timeOn = [&](unsigned n) {
        const auto t0 = Clock::now();
        std::vector<std::thread> pool;
        for (unsigned i = 0; i < n; ++i) pool.emplace_back(work);
        for (std::thread& t : pool) t.join();
        return seconds(t0, Clock::now());
    };
    const double one = timeOn(1);
    return one / timeOn(threads);
}

int run(const Options& options) {
    const std::vector<std::string> missing = missingPeers();
    std::printf("config threads=%u limit_s=%.0f brute_force_up_to=%d\n", options.threads,
                options.limitSeconds, kBruteForceLimit);
    if (!options.smoke)
        std::printf("machine when=start parallel_efficiency=%.2f\n",
                    parallelEfficiency(options.threads));
    for (const std::string& m : missing) std::printf("missing peer=\"%s\"\n", m.c_str());
    Forecast forecast;
    Summary summary;
    // Sizes outermost: a peer's time at one size forecasts the next.
    for (int32_t count : options.sizes)
        for (SceneKind kind : options.scenes) runCell(options, kind, count, forecast, summary);
    if (!options.smoke)
        std::printf("machine when=end parallel_efficiency=%.2f\n",
                    parallelEfficiency(options.threads));
    for (const std::string& l : summary.lines) std::printf("%s\n", l.c_str());
    if (summary.failed) {
        std::printf("verdict FAILED: a pair set differs (see check= above)\n");
        return 1;
    }
    if (!missing.empty()) {
        std::printf("verdict incomplete: peers missing\n");
        if (options.requireAll) return 1;
        if (options.smoke) return 77;
    }
    std::printf("verdict ok: every pair set agrees\n");
    return 0;
}

}  // namespace
}  // namespace quorvex::bench

int main(int argc, char** argv) {
    const auto options = quorvex::bench::parse(argc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "usage: quorvex_compare [--smoke] [--require-all] [--scenes uniform,flat,hotspot]"
                     " [--sizes 1000,10000] [--threads n] [--limit seconds]\n");
        return 2;
    }
    return quorvex::bench::run(*options);
}
