#pragma once

#include <cstdint>
#include <string>

namespace demo {

struct Options {
    int32_t boxes = 50000;
    int32_t steps = 300;
    int32_t threads = 0;  // 0 until parsed: then --threads or defaultThreads()
    int32_t cellSize = 4;
    int32_t maxPairsPerBox = 16;
    uint64_t seed = 1;
    std::string output = "quorvex_demo.svg";
    bool help = false;
};

struct ParseResult {
    Options options;
    std::string error;  // empty when the command line was understood
};

ParseResult parseOptions(int argc, char** argv);

std::string usage(const char* program);

// Processors available to this process (its affinity mask), at least 1.
int32_t availableProcessors();

// The thread count without --threads: the available processors but the ones
// left to the rest of the system, at least 1.
int32_t defaultThreads();

}  // namespace demo
