// The C example as a user runs it: what it prints must be true of the boxes.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "run_program.h"

namespace {

using testing_support::linesStartingWith;
using testing_support::Outcome;
using testing_support::runProgram;
using testing_support::TempDir;

const std::string kExample = QUORVEX_EXAMPLE_PATH;

TEST(CExample, ReportsEveryStepAndPairsThatOverlap) {
    TempDir dir;
    const Outcome run = runProgram(kExample, {"3000", "4", "2"}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(
        linesStartingWith(run.out, "Quorvex C example: 3000 boxes, 4 steps, 2 threads").size(), 1u)
        << run.out;

    const auto steps = linesStartingWith(run.out, "step ");
    ASSERT_EQ(steps.size(), 4u) << run.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(steps.back(), m, std::regex(": ([0-9]+) pairs in [0-9.]+ ms$")))
        << steps.back();
    const std::string lastPairs = m[1];
    ASSERT_GT(std::stoi(lastPairs), 0);
    EXPECT_EQ(linesStartingWith(run.out, "Last step: " + lastPairs + " pairs;").size(), 1u)
        << run.out;

    // Each printed pair names two boxes and their bounds; the bounds must overlap
    // on all three axes (up to the three printed decimals).
    const auto pairs = linesStartingWith(run.out, "  pair ");
    ASSERT_EQ(pairs.size(), 3u) << run.out;
    const std::regex box("box ([0-9]+) \\[([-0-9. ]+) \\.\\. ([-0-9. ]+)\\]");
    for (const std::string& line : pairs) {
        std::vector<std::vector<double>> bounds;
        std::vector<int> ids;
        for (auto it = std::sregex_iterator(line.begin(), line.end(), box);
             it != std::sregex_iterator(); ++it) {
            ids.push_back(std::stoi((*it)[1]));
            std::istringstream values((*it)[2].str() + " " + (*it)[3].str());
            std::vector<double> b(6);
            for (double& v : b) values >> v;
            bounds.push_back(b);
        }
        ASSERT_EQ(ids.size(), 2u) << line;
        EXPECT_NE(ids[0], ids[1]) << line;
        EXPECT_LT(ids[0], 3000) << line;
        EXPECT_LT(ids[1], 3000) << line;
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_LT(bounds[0][axis], bounds[1][axis + 3] + 0.001) << line << ", axis " << axis;
            EXPECT_LT(bounds[1][axis], bounds[0][axis + 3] + 0.001) << line << ", axis " << axis;
        }
    }
    EXPECT_EQ(linesStartingWith(run.out, "Push time: first ").size(), 1u) << run.out;
}

TEST(CExample, RejectsBadArguments) {
    const std::vector<std::string> cases[] = {
        {"1"}, {"abc"}, {"100", "0"}, {"100", "2", "0"}, {"2000000"}};
    for (const auto& args : cases) {
        TempDir dir;
        const Outcome run = runProgram(kExample, args, dir.path());
        EXPECT_EQ(run.exitCode, 2) << args.front();
        EXPECT_NE(run.err.find("usage:"), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
}

}  // namespace
