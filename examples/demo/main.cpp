// The Quorvex demo: a host that moves a crowd of boxes and asks the library for
// the overlapping pairs every step, through the public C interface only.
#include <quorvex.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <numeric>
#include <vector>

#include "cpu_level.h"
#include "options.h"
#include "picture.h"
#include "progress.h"
#include "world.h"

namespace {

using demo::Options;

// Nearest-rank percentile of sorted values.
double percentile(const std::vector<double>& sorted, double p) {
    // The rank counts from 1: for p = 90 and 299 values, ceil(269.1) = 270 selects index 269. The
    // clamp lifts rank 0 to the first value. The vector must not be empty, so printReport checks
    // that before it calls.
    const size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * sorted.size()));
    return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

// Both vectors get one entry per push, in step order. capLast is overwritten on every step, while
// capMost keeps the highest value so far.
struct Statistics {
    std::vector<double> pushMs;
    std::vector<int32_t> pairs;
    int32_t capLast = 0;
    int32_t capMost = 0;
};

// Boxes whose recorded partners fill maxPairsPerBox: each may have lost pairs.
// A box records its partners in the pairs where it comes first.
int32_t boxesAtCap(const int32_t* pairFirst, int32_t pairCount, int32_t maxPairsPerBox,
                   std::vector<int32_t>& recorded) {
    // The counters are cleared here, so the caller can reuse one buffer, sized to the box count,
    // for every step.
    std::fill(recorded.begin(), recorded.end(), 0);
    int32_t atCap = 0;
    // Testing for equality rather than >= counts a box once, at the moment it reaches the cap:
    // with a cap of 16, its 16th pair counts it.
    for (int32_t j = 0; j < pairCount; ++j)
        if (++recorded[pairFirst[j]] == maxPairsPerBox) ++atCap;
    return atCap;
}

// A window from inside the busiest crowd out past its edge, so that the picture
// shows the density falling off; the slab holds every box standing on the ground.
demo::View pictureView(const demo::World& world) {
    // makeWorld creates the hotspot with the largest weight first, so front() is the busiest. For
    // a crowdRadius of 70 the window is 84 wide and runs from 7 to 91 units beyond the centre
    // along X, which takes in the edge at 70.
    const demo::Hotspot& busiest = world.hotspots.front();
    const double half = busiest.crowdRadius * 0.6;
    const double middleX = busiest.centreX + busiest.crowdRadius * 0.7;
    return {
        middleX - half, middleX + half, busiest.centreZ - half, busiest.centreZ + half, 0.0, 2.0};
}

// Needs at least one push and one box, because the extremes are dereferenced and the first push
// time is read directly. The option ranges ensure both: steps start at 1 and boxes at 2.
void printReport(const Options& o, const demo::World& world, const Statistics& s,
                 const std::vector<float>& density, const demo::PictureCounts& picture,
                 const demo::View& view) {
    const demo::CpuLevel cpu = demo::readCpuLevel();
    std::printf(
        "Quorvex demo: %d boxes around %d hotspots, %d step%s, cellSize %d, "
        "maxPairsPerBox %d, seed %llu\n",
        o.boxes, static_cast<int>(world.hotspots.size()), o.steps, o.steps == 1 ? "" : "s",
        o.cellSize, o.maxPairsPerBox, static_cast<unsigned long long>(o.seed));
    if (cpu.lanes > 0)
        std::printf("CPU level:    %s (%s): push takes its %d-lane path\n", cpu.name.c_str(),
                    cpu.evidence.c_str(), cpu.lanes);
    else
        std::printf("CPU level:    unknown (%s)\n", cpu.evidence.c_str());
    // The calling thread counts as one of o.threads, so 2 threads mean a single worker and only
    // that case drops the plural.
    std::printf("Threads:      %d per push (the calling thread and %d worker%s)%s\n", o.threads,
                o.threads - 1, o.threads == 2 ? "" : "s",
                o.threads > demo::availableProcessors()
                    ? ", more than the processors available: the spinning workers compete"
                    : "");

    const auto [fewest, most] = std::minmax_element(s.pairs.begin(), s.pairs.end());
    const double mean =
        std::accumulate(s.pairs.begin(), s.pairs.end(), 0.0) / static_cast<double>(s.pairs.size());
    std::printf("Pairs/step:   mean %.1f  min %d  max %d  last %d\n", mean, *fewest, *most,
                s.pairs.back());
    std::printf(
        "At the cap:   %d boxes in the last step, at most %d in one step "
        "(each may have lost pairs)\n",
        s.capLast, s.capMost);
    // The 0.0 start value makes accumulate add in double; an integer start would cut off the
    // fraction at each addition.
    const double densitySum = std::accumulate(density.begin(), density.end(), 0.0);
    std::printf("Density:      mean %.3f  max %.3f in the last step\n",
                densitySum / static_cast<double>(density.size()),
                *std::max_element(density.begin(), density.end()));

    // The first push starts the worker threads and sizes the buffers: it is
    // reported on its own and left out of the percentiles.
    std::vector<double> timed(s.pushMs.begin() + 1, s.pushMs.end());
    // percentile needs ascending order, and timed.back() is the maximum only after this sort.
    std::sort(timed.begin(), timed.end());
    if (timed.empty())
        std::printf("Push time:    no push after the first (run two steps or more)\n");
    else
        std::printf(
            "Push time:    p50 %.3f ms  p90 %.3f ms  p99 %.3f ms  max %.3f ms  over %zu pushes\n",
            percentile(timed, 50), percentile(timed, 90), percentile(timed, 99), timed.back(),
            timed.size());
    std::printf("First push:   %.3f ms (starts the workers and sizes the buffers)\n", s.pushMs[0]);
    std::printf(
        "Picture:      %s: %d boxes and %d pairs, x %.1f to %.1f, z %.1f to %.1f, "
        "heights %.1f to %.1f\n",
        o.output.c_str(), picture.boxes, picture.pairs, view.minX, view.maxX, view.minZ, view.maxZ,
        view.minY, view.maxY);
}

// Each step writes the boxes, times one push and tallies its pairs; except after the last step,
// the pairs and densities then move the world. Returns 1 when the picture cannot be opened or
// written, otherwise 0. Exceptions are left to main.
int run(const Options& o) {
    // Opened before the run, so that a wrong path fails at once.
    std::ofstream svg(o.output, std::ios::binary | std::ios::trunc);
    if (!svg) {
        std::fprintf(stderr, "quorvex_demo: cannot write '%s'\n", o.output.c_str());
        return 1;
    }

    demo::World world = demo::makeWorld(o.boxes, o.seed);
    // Widened before multiplying. parseOptions has already held the product to the int32_t range,
    // so a pair index fits the int32_t counters. The defaults give 50,000 * 16 = 800,000 slots in
    // each array.
    const size_t slots = static_cast<size_t>(o.boxes) * o.maxPairsPerBox;
    std::vector<double> boxes;
    std::vector<int32_t> pairFirst(slots), pairSecond(slots), recorded(o.boxes);
    std::vector<float> density(o.boxes);
    Cfg* cfg = createCfg(o.maxPairsPerBox, o.cellSize, 0, o.threads);
    Ctx* ctx = createCtx();

    Statistics stats;
    demo::ProgressBar progress(o.steps);
    constexpr double kStepSeconds = 1.0 / 30.0;
    int32_t pairCount = 0;
    for (int32_t step = 0; step < o.steps; ++step) {
        demo::writeBoxes(world, boxes);
        // Only the push lies between the two clock readings; preparing the boxes and counting the
        // capped ones stay out of the measured time.
        const auto start = std::chrono::steady_clock::now();
        pairCount = push(boxes.data(), pairFirst.data(), pairSecond.data(), o.boxes, density.data(),
                         ctx, cfg);
        const auto stop = std::chrono::steady_clock::now();
        stats.pushMs.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
        stats.pairs.push_back(pairCount);
        stats.capLast = boxesAtCap(pairFirst.data(), pairCount, o.maxPairsPerBox, recorded);
        stats.capMost = std::max(stats.capMost, stats.capLast);
        // The world stays where it is after the last push: pictureView reads the hotspot centres
        // from it, and they must belong to the same step as the boxes, pairs and densities that
        // are drawn.
        if (step + 1 < o.steps) {
            // separate comes first because the pairs describe the positions just pushed; advance
            // then moves the bodies on from the corrected ones.
            demo::separate(world, pairFirst.data(), pairSecond.data(), pairCount);
            demo::advance(world, density.data(), kStepSeconds);
        }
        progress.update(step + 1);
    }
    progress.finish();
    // The boxes, pairs and densities live in this function's own vectors, so the picture and the
    // report can still use them after this.
    destroyCtx(ctx);
    destroyCfg(cfg);

    const demo::View view = pictureView(world);
    const demo::PictureCounts picture = demo::writePicture(
        svg, view, boxes, pairFirst.data(), pairSecond.data(), pairCount, density.data(), o.steps);
    // Closing flushes what is still buffered, so a late failure such as a full disk shows in the
    // stream state before the report is printed.
    svg.close();
    if (!svg) {
        std::fprintf(stderr, "quorvex_demo: writing '%s' failed\n", o.output.c_str());
        return 1;
    }
    printReport(o, world, stats, density, picture, view);
    return 0;
}

}  // namespace

// Exits with 2 for a bad command line, 1 when the run fails and 0 after a full run or the help
// text. The error is tested before help, so a bad option following --help is still reported.
int main(int argc, char** argv) {
    const demo::ParseResult parsed = demo::parseOptions(argc, argv);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "quorvex_demo: %s\nTry '%s --help'.\n", parsed.error.c_str(), argv[0]);
        return 2;
    }
    if (parsed.options.help) {
        std::fputs(demo::usage(argv[0]).c_str(), stdout);
        return 0;
    }
    // The buffers grow with boxes times maxPairsPerBox, so a large scene can end in
    // std::bad_alloc; caught here, it gives a message and exit code 1.
    try {
        return run(parsed.options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvex_demo: %s\n", e.what());
        return 1;
    }
}
