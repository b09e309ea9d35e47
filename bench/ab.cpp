// quorvex_ab: two builds of the library side by side in one process. Both
// are loaded with their own symbols and push the same moving frames in turn,
// the one to go first changing every step, so that both meet the same state
// of the machine; every step also checks that they found the same pairs.
// Prints each build's median step time and the median over the steps of the
// first build's time over the second's (above 1: the second is faster), and the
// ratio of their fastest steps.
// With IDLE_MS, the caller sleeps that long before each push, as a host
// whose step leaves the other processors idle between pushes: on a virtual
// machine their wake-ups then cost far more than between pushes that follow
// one another at once.
//
//   quorvex_ab old/libQuorvex.so new/libQuorvex.so SCENE BOXES THREADS STEPS [IDLE_MS]

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "scenes.h"

namespace {

struct Cfg;
struct Ctx;

// The entry points of one loaded build.
struct Build {
    const char* path = nullptr;
    Cfg* (*createCfg)(int32_t, int32_t, int32_t, int32_t) = nullptr;
    void (*destroyCfg)(Cfg*) = nullptr;
    Ctx* (*createCtx)() = nullptr;
    void (*destroyCtx)(Ctx*) = nullptr;
    int32_t (*push)(const double*, int32_t*, int32_t*, int32_t, float*, Ctx*, const Cfg*) = nullptr;
    Cfg* cfg = nullptr;
    Ctx* ctx = nullptr;
    std::vector<int32_t> first, second;
    std::vector<double> times;
};

template <class F>
void bind(void* library, const char* path, const char* name, F& f) {
    f = reinterpret_cast<F>(dlsym(library, name));
    if (f == nullptr) {
        std::fprintf(stderr, "%s: no %s\n", path, name);
        std::exit(2);
    }
}

Build load(const char* path) {
    // Deep binding: each build's calls stay within its own copy.
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        std::exit(2);
    }
    Build b;
    b.path = path;
    bind(library, path, "createCfg", b.createCfg);
    bind(library, path, "destroyCfg", b.destroyCfg);
    bind(library, path, "createCtx", b.createCtx);
    bind(library, path, "destroyCtx", b.destroyCtx);
    bind(library, path, "push", b.push);
    return b;
}

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quorvex::bench;
    if (argc != 7 && argc != 8) {
        std::fprintf(stderr, "usage: %s OLD.so NEW.so SCENE BOXES THREADS STEPS [IDLE_MS]\n",
                     argv[0]);
        return 2;
    }
    Build builds[2] = {load(argv[1]), load(argv[2])};
    const auto kind = parseSceneKind(argv[3]);
    const int32_t count = std::atoi(argv[4]), threads = std::atoi(argv[5]);
    const int32_t steps = std::atoi(argv[6]);
    const double idleMs = argc == 8 ? std::atof(argv[7]) : 0.0;
    if (!kind || count < 2 || threads < 0 || steps < 1 || !(idleMs >= 0.0)) {
        std::fprintf(stderr, "bad scene, boxes, threads, steps or idle time\n");
        return 2;
    }
    const Scene scene = makeScene(*kind, count);
    const size_t slots = static_cast<size_t>(count) * static_cast<size_t>(scene.maxPairsPerBox);
    for (Build& b : builds) {
        b.cfg = b.createCfg(scene.maxPairsPerBox, scene.cellSize, 0, threads);
        b.ctx = b.createCtx();
        b.first.resize(slots);
        b.second.resize(slots);
    }
    std::vector<double> boxes(6 * static_cast<size_t>(count));
    std::vector<double> ratios;
    // Step 0 grows both contexts and starts their workers; it is not timed.
    for (int32_t step = 0; step <= steps; ++step) {
        scene.frame(step % 32 + 1, boxes.data());
        double t[2];
        int32_t found[2];
        for (int k = 0; k < 2; ++k) {
            const int i = (step + k) % 2;
            Build& b = builds[i];
            if (idleMs > 0.0)
                std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(idleMs));
            const auto t0 = std::chrono::steady_clock::now();
            found[i] = b.push(boxes.data(), b.first.data(), b.second.data(), count, nullptr, b.ctx,
                              b.cfg);
            t[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
        const auto n = static_cast<size_t>(std::max(found[0], 0));
        const Build& a = builds[0];
        const Build& b = builds[1];
        if (found[0] != found[1] || !std::equal(a.first.begin(), a.first.begin() + n, b.first.begin()) ||
            !std::equal(a.second.begin(), a.second.begin() + n, b.second.begin())) {
            std::printf("the builds found different pairs at step %d\n", step);
            return 1;
        }
        if (step == 0) continue;
        for (int k = 0; k < 2; ++k) builds[k].times.push_back(t[k]);
        ratios.push_back(t[0] / t[1]);
    }
    // The fastest pushes too: on a shared host, bursts of other work slow
    // some steps of either build, and the fastest ones are those they missed.
    const double fastest[2] = {*std::min_element(builds[0].times.begin(), builds[0].times.end()),
                               *std::min_element(builds[1].times.begin(), builds[1].times.end())};
    std::printf("%-8s %8d threads %-3d  first %.3f ms  second %.3f ms  first/second %.3f"
                "  fastest %.3f\n",
                argv[3], count, threads, 1e3 * median(builds[0].times),
                1e3 * median(builds[1].times), median(ratios), fastest[0] / fastest[1]);
    for (Build& b : builds) {
        b.destroyCtx(b.ctx);
        b.destroyCfg(b.cfg);
    }
    return 0;
}
