// The C example as a user runs it: what it prints must be true of the boxes.
#include <gtest/gtest.h>

#include <cstdio>

#include "run_program.h"

namespace {

using testing_support::linesStartingWith;
using testing_support::Outcome;
using testing_support::runProgram;
using testing_support::TempDir;

// Runs the C example and parses its printed text. One test follows a valid run from the header
// through its last step to the sample pairs and checks that the figures agree with each other; the
// other expects bad arguments to be refused. Each run gets its own directory.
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
    int lastPairs = -1;
    double ms = -1.0;
    // The starred field is read but not counted, so two conversions are expected. The space in the
    // format also accepts the padded "step  4".
    ASSERT_EQ(std::sscanf(steps.back().c_str(), "step %*d: %d pairs in %lf ms", &lastPairs, &ms), 2)
        << steps.back();
    ASSERT_GT(lastPairs, 0);
    EXPECT_GT(ms, 0.0);
    EXPECT_EQ(
        linesStartingWith(run.out, "Last step: " + std::to_string(lastPairs) + " pairs;").size(),
        1u)
        << run.out;

    // Each printed pair names two boxes and their bounds; the bounds must overlap
    // on all three axes (up to the three printed decimals).
    const auto pairs = linesStartingWith(run.out, "  pair ");
    ASSERT_EQ(pairs.size(), 3u) << run.out;
    for (const std::string& line : pairs) {
        int ids[2];
        double b[2][6];
        // Two box numbers and twelve bounds make 14; the pair's index is skipped.
        ASSERT_EQ(std::sscanf(line.c_str(),
                              "  pair %*d: box %d [%lf %lf %lf .. %lf %lf %lf] and box %d "
                              "[%lf %lf %lf .. %lf %lf %lf]",
                              &ids[0], &b[0][0], &b[0][1], &b[0][2], &b[0][3], &b[0][4], &b[0][5],
                              &ids[1], &b[1][0], &b[1][1], &b[1][2], &b[1][3], &b[1][4], &b[1][5]),
                  14)
            << line;
        EXPECT_NE(ids[0], ids[1]) << line;
        EXPECT_LT(ids[0], 3000) << line;
        EXPECT_LT(ids[1], 3000) << line;
        for (int axis = 0; axis < 3; ++axis) {
            // Boxes overlap when each one's minimum lies below the other's maximum. A minimum of
            // 2.3456 and a maximum of 2.3459 both print as 2.346, so a strict comparison needs the
            // margin.
            EXPECT_LT(b[0][axis], b[1][axis + 3] + 0.001) << line << ", axis " << axis;
            EXPECT_LT(b[1][axis], b[0][axis + 3] + 0.001) << line << ", axis " << axis;
        }
    }
    EXPECT_EQ(linesStartingWith(run.out, "Push time: first ").size(), 1u) << run.out;
}

TEST(CExample, RejectsBadArguments) {
    // The limits are 2 to 1000000 boxes and at least one step and thread.
    const std::vector<std::string> cases[] = {
        {"1"}, {"abc"}, {"100", "0"}, {"100", "2", "0"}, {"2000000"}};
    for (const auto& args : cases) {
        TempDir dir;
        const Outcome run = runProgram(kExample, args, dir.path());
        EXPECT_EQ(run.exitCode, 2) << args.front();
        EXPECT_NE(run.err.find("usage:"), std::string::npos) << run.err;
        // The example reads all its arguments before it prints the header.
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
}

}  // namespace
