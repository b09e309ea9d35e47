#pragma once

#include <cstdint>
#include <string>

namespace demo {

struct Options {
    int32_t boxes = 50000;
    int32_t steps = 300;
    int32_t threads = 0;  // 0 until parsed: then the processors this process may run on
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

}  // namespace demo
