// libFuzzer entry: any difference or broken contract is a crash, so that
// libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>

#include "fuzz_cases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string failure = quorvex::fuzz::runPushCase(data, size);
    if (!failure.empty()) {
        std::fprintf(stderr, "quorvex fuzz push: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
