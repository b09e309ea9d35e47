/*
 * Turns the command line into Options by looking each argument up in a table of integer options
 * with their ranges; the help flags and --output are handled apart. Parsing stops at the first
 * error, which is returned as text. Once all arguments are read, a thread count of 0 is filled in
 * from the processors available, and the product of boxes and pair cap is checked. The help text
 * takes its thread default from the same function, so it shows the number a run would use here.
 */
#include "options.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <thread>

namespace demo {
namespace {

// Accepts the text only if strtoll consumes all of it and the result lies in the inclusive range,
// so "12x" is refused. On failure value is left unchanged.
bool parseInteger(const std::string& text, int64_t low, int64_t high, int64_t& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a leftover error would
    // make a good number look bad.
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
    value = parsed;
    return true;
}

// Both bounds are inclusive. store narrows the value to its field without checking, so high must
// fit that field's type.
struct IntegerOption {
    const char* name;
    int64_t low;
    int64_t high;
    void (*store)(Options&, int64_t);
};

// The largest scene the demo builds; well inside the library's own limits and
// small enough that the pair arrays of the default cap fit in a few GiB.
constexpr int64_t kMaxBoxes = 10'000'000;

const IntegerOption kIntegerOptions[] = {
    {"--boxes", 2, kMaxBoxes, [](Options& o, int64_t v) { o.boxes = static_cast<int32_t>(v); }},
    {"--steps", 1, 1'000'000, [](Options& o, int64_t v) { o.steps = static_cast<int32_t>(v); }},
    {"--threads", 1, 1024, [](Options& o, int64_t v) { o.threads = static_cast<int32_t>(v); }},
    {"--cell-size", 1, 1'000'000,
     [](Options& o, int64_t v) { o.cellSize = static_cast<int32_t>(v); }},
    {"--max-pairs", 1, 1024,
     [](Options& o, int64_t v) { o.maxPairsPerBox = static_cast<int32_t>(v); }},
    {"--seed", 0, std::numeric_limits<int64_t>::max(),
     [](Options& o, int64_t v) { o.seed = static_cast<uint64_t>(v); }},
};

}  // namespace

// Every processor the demo may run on, as the README advises: a push never
// gets slower with more threads, and stages too small to share stay on the
// calling thread.
int32_t defaultThreads() { return std::max(1, availableProcessors()); }

// The affinity mask is asked first because a process may be confined to fewer processors than the
// machine has. If that call fails, hardware_concurrency stands in, and its 0 for "not known"
// becomes 1.
int32_t availableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : static_cast<int32_t>(hardware);
}

ParseResult parseOptions(int argc, char** argv) {
    ParseResult result;
    Options& options = result.options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        std::string name = arg;
        std::string value;
        bool hasValue = false;
        // Splits at the first equals sign only, so --output=a=b.svg gives the name --output and
        // the value a=b.svg.
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        const IntegerOption* integer = nullptr;
        for (const IntegerOption& candidate : kIntegerOptions)
            if (name == candidate.name) integer = &candidate;
        if (integer == nullptr && name != "--output") {
            result.error = "unknown option '" + arg + "'";
            return result;
        }
        if (!hasValue) {
            if (i + 1 >= argc) {
                result.error = "option '" + name + "' needs a value";
                return result;
            }
            // The next argument is taken as the value whatever it looks like, and the loop skips
            // it: --seed -5 fails on its range, not as an unknown option.
            value = argv[++i];
        }
        // Unknown names have already returned above, so a null entry here can only mean --output.
        if (integer == nullptr) {
            if (value.empty()) {
                result.error = "option '--output' needs a file name";
                return result;
            }
            options.output = value;
            continue;
        }
        int64_t parsed = 0;
        if (!parseInteger(value, integer->low, integer->high, parsed)) {
            result.error = "option '" + name + "' takes a whole number from " +
                           std::to_string(integer->low) + " to " + std::to_string(integer->high) +
                           ", not '" + value + "'";
            return result;
        }
        // A repeated option overwrites the earlier value, so the last one counts.
        integer->store(options, parsed);
    }
    // Zero means that --threads was not given, since its range starts at 1.
    if (options.threads == 0) options.threads = defaultThreads();
    // Checked after the loop because the two options may come in either order. The product needs
    // 64 bits: 10,000,000 boxes pass with a cap of 16 (160,000,000), but a cap of 1024 gives
    // 10,240,000,000.
    if (static_cast<int64_t>(options.boxes) * options.maxPairsPerBox >
        std::numeric_limits<int32_t>::max()) {
        result.error = "--boxes times --max-pairs must not exceed 2147483647";
    }
    return result;
}

std::string usage(const char* program) {
    return std::string("Usage: ") + program + " [options]\n" +
           "\n"
           "Moves a crowd of boxes through a game-like world with a few dense hotspots,\n"
           "finds the overlapping pairs every step with Quorvex, and reports pairs per\n"
           "step, push times and the code path. Writes a top-down SVG picture of the last\n"
           "step around the busiest hotspot: boxes coloured by density, pairs as lines.\n"
           "\n"
           "Options:\n"
           "  --boxes N      number of boxes (default 50000, at least 2)\n"
           "  --steps N      simulation steps, one push each (default 300)\n"
           "  --threads N    threads per push, the calling thread included (default " +
           std::to_string(defaultThreads()) + " here,\n" +
           "                 as the README advises for the processors this process may use)\n"
           "  --output FILE  where to write the SVG picture (default quorvex_demo.svg)\n"
           "  --cell-size N  cellSize: Z extent of a grid cell in world units (default 4;\n"
           "                 the largest box is 3 units deep, so no pair is out of reach)\n"
           "  --max-pairs N  maxPairsPerBox, the partners recorded per box (default 16)\n"
           "  --seed N       seed of the generated world (default 1)\n"
           "  --help         show this text\n"
           "\n"
           "A progress bar is drawn on standard error when it is a terminal.\n";
}

}  // namespace demo
