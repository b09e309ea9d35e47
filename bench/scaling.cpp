// quorvex_scaling: how a push's time changes with threadCount, on every scene
// and size, on a quiet machine and beside a neighbour that keeps two cores
// busy. Prints one line per (condition, scene, boxes, threads) with the
// median step time and its ratio to one thread, then the targets.
//
//   quorvex_scaling [--scenes uniform,flat,hotspot] [--sizes 1000,10000,...]
//                   [--steps N] [--threads 1,4,...] [--quiet-only] [--no-machine]
//                   [--idle ms] [--out file.tsv]
//
// The thread counts: 1, 2, 4, 8, all cores minus one, all cores and twice
// the cores. The neighbour is a child process of two spinning threads that
// the program starts before the disturbed rows and kills after them. The
// rows of condition `machine` come first: how far plain arithmetic and a
// plain memory stream speed up on the same thread counts.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "quorvex.h"
#include "scenes.h"

namespace quorvex::bench {
namespace {

struct Options {
    std::vector<SceneKind> scenes{kSceneKinds, kSceneKinds + 3};
    std::vector<int32_t> sizes{kSceneSizes, kSceneSizes + 4};
    int32_t steps = 0;  // 0: by size
    bool quietOnly = false;
    bool machine = true;  // the machine's own rows first
    const char* out = nullptr;
    std::vector<int32_t> threads;  // empty: the standard counts
    double idleMs = 0;             // the caller sleeps this long before each push
};

std::vector<std::string> split(const char* list) {
    std::vector<std::string> parts;
    std::string s(list);
    for (size_t at = 0; at <= s.size();) {
        const size_t comma = std::min(s.find(',', at), s.size());
        parts.push_back(s.substr(at, comma - at));
        at = comma + 1;
    }
    return parts;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--scenes") {
            o.scenes.clear();
            for (const std::string& n : split(v))
                if (auto k = parseSceneKind(n)) o.scenes.push_back(*k);
            ++i;
        } else if (a == "--sizes") {
            o.sizes.clear();
            for (const std::string& n : split(v)) o.sizes.push_back(std::atoi(n.c_str()));
            ++i;
        } else if (a == "--steps") {
            o.steps = std::atoi(v);
            ++i;
        } else if (a == "--threads") {
            for (const std::string& n : split(v)) o.threads.push_back(std::atoi(n.c_str()));
            ++i;
        } else if (a == "--quiet-only") {
            o.quietOnly = true;
        } else if (a == "--no-machine") {
            o.machine = false;
        } else if (a == "--idle") {
            o.idleMs = std::atof(v);
            ++i;
        } else if (a == "--out") {
            o.out = v;
            ++i;
        } else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            std::exit(2);
        }
    }
    return o;
}

// A child process whose two threads spin until it is killed.
pid_t startNeighbour() {
    const pid_t pid = fork();
    if (pid == 0) {
        static std::atomic<uint64_t> spins{0};
        auto spin = [] {
            for (;;) spins.fetch_add(1, std::memory_order_relaxed);
        };
        std::thread other(spin);
        spin();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return pid;
}

void stopNeighbour(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Median time of `steps` pushes of the scene on each thread count, after
// one push per count that grows its context and starts its workers. The
// counts take turns push by push, one context each, so that a change in the
// machine's state during the run touches every count alike. Frames move as
// in a game; with idleMs the caller sleeps that long before each push, as a
// host that waits for its next frame.
std::map<int32_t, double> medianPushes(const Scene& scene,
                                       const std::vector<std::vector<double>>& frames,
                                       const std::vector<int32_t>& threadCounts, int32_t steps,
                                       double idleMs) {
    const size_t slots = static_cast<size_t>(scene.count) * scene.maxPairsPerBox;
    std::vector<int32_t> first(slots), second(slots);
    struct Runner {
        Ctx* ctx;
        Cfg* cfg;
        std::vector<double> times;
    };
    std::vector<Runner> runners;
    for (int32_t t : threadCounts) {
        runners.push_back({createCtx(), createCfg(scene.maxPairsPerBox, scene.cellSize, 0, t), {}});
        push(frames[0].data(), first.data(), second.data(), scene.count, nullptr,
             runners.back().ctx, runners.back().cfg);
    }
    for (int32_t s = 0; s < steps; ++s) {
        const std::vector<double>& f = frames[static_cast<size_t>(s) % frames.size()];
        for (Runner& r : runners) {
            if (idleMs > 0)
                std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(idleMs));
            const auto t0 = std::chrono::steady_clock::now();
            push(f.data(), first.data(), second.data(), scene.count, nullptr, r.ctx, r.cfg);
            r.times.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
    }
    std::map<int32_t, double> medians;
    for (size_t i = 0; i < runners.size(); ++i) {
        Runner& r = runners[i];
        destroyCtx(r.ctx);
        destroyCfg(r.cfg);
        std::nth_element(r.times.begin(), r.times.begin() + r.times.size() / 2, r.times.end());
        medians[threadCounts[i]] = 1e3 * r.times[r.times.size() / 2];
    }
    return medians;
}

// What the machine itself gives on more threads, for the two kinds of work a
// push does: `compute`, independent multiply-adds on registers (like the pair
// search's tests), and `memory`, a stream through buffers far larger than the
// caches (like the stages that read and write every box). Each round splits
// the same work evenly over t fresh threads; the thread counts take turns
// round by round, as the pushes do. A push can speed up no more than its
// parts of each kind do here.
enum class MachineWork { Compute, Memory };

struct MachineBuffers {
    std::vector<uint64_t> from, to;
    MachineBuffers() : from(size_t{24} << 20, 1), to(size_t{24} << 20, 0) {}  // 192 MB each
};

double computeShare(int64_t iterations) {
    using V = float __attribute__((vector_size(32)));
    V x[8];
    for (int k = 0; k < 8; ++k) x[k] = V{} + 1.0f + static_cast<float>(k);
    const V mul = V{} + 0.9999f, add = V{} + 0.0001f;
    for (int64_t i = 0; i < iterations; ++i)
        for (V& v : x) v = v * mul + add;
    double sum = 0;
    for (const V& v : x)
        for (int lane = 0; lane < 8; ++lane) sum += v[lane];
    return sum;
}

void memoryShare(MachineBuffers& b, size_t begin, size_t end) {
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = begin; i < end; ++i) b.to[i] = b.from[i] + b.to[i];
}

double machineRound(MachineWork work, int32_t threads, MachineBuffers& buffers) {
    constexpr int64_t kIterations = int64_t{6} << 20;  // about 60 ms on one thread
    std::atomic<double> sink{0};
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> team;
    for (int32_t k = 0; k < threads; ++k)
        team.emplace_back([&, k] {
            if (work == MachineWork::Compute) {
                sink.store(computeShare(kIterations / threads), std::memory_order_relaxed);
            } else {
                const size_t n = buffers.from.size();
                memoryShare(buffers, n * static_cast<size_t>(k) / static_cast<size_t>(threads),
                            n * static_cast<size_t>(k + 1) / static_cast<size_t>(threads));
            }
        });
    for (std::thread& t : team) t.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::map<int32_t, double> medianRounds(MachineWork work, const std::vector<int32_t>& threadCounts,
                                       int32_t rounds, MachineBuffers& buffers) {
    std::map<int32_t, std::vector<double>> times;
    for (int32_t t : threadCounts) machineRound(work, t, buffers);  // pages and caches
    for (int32_t r = 0; r < rounds; ++r)
        for (int32_t t : threadCounts) times[t].push_back(machineRound(work, t, buffers));
    std::map<int32_t, double> medians;
    for (auto& [t, v] : times) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        medians[t] = 1e3 * v[v.size() / 2];
    }
    return medians;
}

int32_t stepsFor(int32_t count, int32_t chosen) {
    if (chosen > 0) return chosen;
    return count <= 10000 ? 201 : count <= 100000 ? 41 : 9;
}

}  // namespace
}  // namespace quorvex::bench

int main(int argc, char** argv) {
    using namespace quorvex::bench;
    const Options o = parse(argc, argv);
    const auto cores = static_cast<int32_t>(std::max(2u, std::thread::hardware_concurrency()));
    std::vector<int32_t> threadCounts{1, 2, 4, 8, cores - 1, cores, 2 * cores};
    if (!o.threads.empty()) {
        threadCounts = o.threads;
        threadCounts.push_back(1);
    }
    std::sort(threadCounts.begin(), threadCounts.end());
    threadCounts.erase(std::unique(threadCounts.begin(), threadCounts.end()), threadCounts.end());

    FILE* out = o.out != nullptr ? std::fopen(o.out, "w") : nullptr;
    std::printf("cores %d\n", cores);
    std::printf("%-9s %-8s %8s %7s %10s %9s\n", "condition", "scene", "boxes", "threads", "ms", "speed-up");
    if (out != nullptr) std::fprintf(out, "condition\tscene\tboxes\tthreads\tms\tspeedup\n");
    int missed = 0;
    if (o.machine) {
        MachineBuffers buffers;
        for (MachineWork work : {MachineWork::Compute, MachineWork::Memory}) {
            const char* name = work == MachineWork::Compute ? "compute" : "memory";
            std::map<int32_t, double> ms = medianRounds(work, threadCounts, 9, buffers);
            for (int32_t t : threadCounts) {
                std::printf("%-9s %-8s %8d %7d %10.3f %9.2f\n", "machine", name, 0, t, ms[t],
                            ms[1] / ms[t]);
                if (out != nullptr)
                    std::fprintf(out, "machine\t%s\t0\t%d\t%.4f\t%.3f\n", name, t, ms[t],
                                 ms[1] / ms[t]);
            }
            std::fflush(stdout);
        }
    }
    for (int disturbed = 0; disturbed <= (o.quietOnly ? 0 : 1); ++disturbed) {
        const char* condition = disturbed ? "disturbed" : "quiet";
        const pid_t neighbour = disturbed ? startNeighbour() : 0;
        for (SceneKind kind : o.scenes)
            for (int32_t count : o.sizes) {
                const Scene scene = makeScene(kind, count);
                std::vector<std::vector<double>> frames;
                for (int32_t f = 0; f < 4; ++f) frames.push_back(scene.frame(f));
                const int32_t steps = stepsFor(count, o.steps);
                std::map<int32_t, double> ms =
                    medianPushes(scene, frames, threadCounts, steps, o.idleMs);
                for (int32_t t : threadCounts) {
                    const double speedUp = ms[1] / ms[t];
                    std::printf("%-9s %-8s %8d %7d %10.3f %9.2f\n", condition, sceneName(kind), count,
                                t, ms[t], speedUp);
                    if (out != nullptr)
                        std::fprintf(out, "%s\t%s\t%d\t%d\t%.4f\t%.3f\n", condition, sceneName(kind),
                                     count, t, ms[t], speedUp);
                }
                // More threads never hurt (quiet: 1.05 of one thread; disturbed:
                // all cores minus one no slower than one thread); twice the
                // cores at most 1.5 times all cores minus one.
                for (int32_t t : threadCounts) {
                    const bool checked = disturbed ? t == cores - 1 : t <= cores;
                    const double limit = disturbed ? 1.0 : 1.05;
                    if (checked && t > 1 && ms.count(t) && ms[t] > limit * ms[1]) {
                        std::printf("  missed: %d threads take %.2f times one thread\n", t, ms[t] / ms[1]);
                        ++missed;
                    }
                }
                if (!disturbed && ms.count(2 * cores) && ms.count(cores - 1) &&
                    ms[2 * cores] > 1.5 * ms[cores - 1]) {
                    std::printf("  missed: twice the cores take %.2f times all cores minus one\n",
                                ms[2 * cores] / ms[cores - 1]);
                    ++missed;
                }
                std::fflush(stdout);
            }
        if (disturbed) stopNeighbour(neighbour);
    }
    if (out != nullptr) std::fclose(out);
    std::printf("targets missed: %d\n", missed);
    return 0;
}
