// Replays the seed corpus and every regression case of both fuzz targets in
// the ordinary build, so that what a fuzz run once found stays fixed
// without clang or libFuzzer.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz_cases.h"

namespace quorvex::fuzz {
namespace {

namespace fs = std::filesystem;

// Gathers the stored files of one target from corpus/<target> and regressions/<target>. A
// directory that does not exist is skipped, so a target without regression cases still replays its
// corpus.
std::vector<fs::path> inputsOf(const std::string& target) {
    std::vector<fs::path> files;
    for (const char* kind : {"corpus", "regressions"}) {
        const fs::path dir = fs::path(QUORVEX_FUZZ_DATA_DIR) / kind / target;
        if (!fs::is_directory(dir)) continue;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.is_regular_file()) files.push_back(entry.path());
    }
    // Directory iteration has no specified order; sorting replays the files in the same order on
    // each run.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<uint8_t> contents(const fs::path& file) {
    // Binary mode keeps each byte as stored, with no newline translation on platforms that do it.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The name serves three uses: the data subdirectory, the printed parameter and the test name's
// suffix, so it must suit all of them.
struct Target {
    const char* name;
    std::string (*run)(const uint8_t*, size_t);
};

void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

class FuzzReplay : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzReplay, EveryStoredInputPasses) {
    const std::vector<fs::path> files = inputsOf(GetParam().name);
    // Without this check a wrong data directory would leave the loop empty and the test green.
    ASSERT_FALSE(files.empty()) << "no stored inputs for " << GetParam().name;
    for (const fs::path& file : files) {
        const std::vector<uint8_t> bytes = contents(file);
        // EXPECT rather than ASSERT, so one failing file does not hide the others.
        EXPECT_EQ(GetParam().run(bytes.data(), bytes.size()), "") << file;
    }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, FuzzReplay,
                         ::testing::Values(Target{"push", runPushCase},
                                           Target{"sequence", runSequenceCase}),
                         [](const ::testing::TestParamInfo<Target>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quorvex::fuzz
