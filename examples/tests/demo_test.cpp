// The demo as a user runs it: its options, its report, its picture, and that
// the thread count changes nothing but the timings.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "run_program.h"
#include "xml_reader.h"

namespace {

using testing_support::linesStartingWith;
using testing_support::Outcome;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::TempDir;

// Runs the demo program in temporary directories and judges it by its exit code, its two output
// streams and the files it leaves. runDemo starts a run, reportLine picks one labelled line out of
// the report and numbersAfter turns such a line into values to compare. The DemoSmallRun tests all
// read a single run made before the first of them, so they must leave it and its directory as they
// are. The picture is parsed as XML, then checked for geometry against the report and for colours
// by contrast.
const std::string kDemo = QUORVEX_DEMO_PATH;

// The one report line that starts with label, or a failure.
std::string reportLine(const Outcome& run, const std::string& label) {
    const auto lines = linesStartingWith(run.out, label);
    EXPECT_EQ(lines.size(), 1u) << "report line '" << label << "' in:\n" << run.out;
    // The failed expectation above does not stop the function, and front() on an empty vector is
    // undefined, so no match gives an empty string.
    return lines.empty() ? "" : lines.front();
}

// The number that follows each word (after spaces) in a report line.
std::vector<double> numbersAfter(const std::string& line, const std::vector<std::string>& words) {
    // One value is stored per word, in the order asked for, so callers can use fixed indices; a
    // word that is not in the line leaves -1 and a failed check.
    std::vector<double> values;
    for (const std::string& word : words) {
        double value = -1.0;
        bool found = false;
        // A rejected match does not end the search: continue still moves to the next occurrence,
        // until one is followed by a number.
        for (size_t at = line.find(word); at != std::string::npos && !found;
             at = line.find(word, at + 1)) {
            // Skips a match that is only the tail of a longer word. The cast matters because
            // isalnum is undefined for negative char values.
            if (at > 0 && std::isalnum(static_cast<unsigned char>(line[at - 1]))) continue;
            size_t next = at + word.size();
            // A space must follow, so "max" does not match inside "maxPairsPerBox 1". The length
            // test comes first and keeps the index in range.
            if (next >= line.size() || line[next] != ' ') continue;
            while (next < line.size() && line[next] == ' ') ++next;
            char* end = nullptr;
            value = std::strtod(line.c_str() + next, &end);
            // strtod leaves end where it started when it reads no number, which tells a missing
            // number from a real 0.
            found = end != line.c_str() + next;
        }
        EXPECT_TRUE(found) << "'" << word << "' and a number in: " << line;
        values.push_back(value);
    }
    return values;
}

// Relative file names given to the demo land in dir: the picture written as small.svg is read back
// from dir.path().
Outcome runDemo(const TempDir& dir, std::vector<std::string> args) {
    return runProgram(kDemo, args, dir.path());
}

TEST(DemoOptions, HelpNamesEveryOption) {
    TempDir dir;
    for (const char* flag : {"--help", "-h"}) {
        const Outcome run = runDemo(dir, {flag});
        ASSERT_EQ(run.exitCode, 0) << flag;
        for (const char* option : {"--boxes", "--steps", "--threads", "--output", "--cell-size",
                                   "--max-pairs", "--seed", "--help"})
            EXPECT_NE(run.out.find(option), std::string::npos) << option << " in " << flag;
        EXPECT_TRUE(dir.entries().empty()) << "--help must not run the demo";
    }
}

// message is only a fragment that stderr must contain; the exit code and the other checks are the
// same for every case.
struct BadCommandLine {
    std::vector<std::string> args;
    std::string message;
};

TEST(DemoOptions, RejectsBadCommandLinesBeforeRunning) {
    // The last case tests a product: 10000000 boxes times 1024 pairs is 10240000000, above
    // 2147483647, though each number alone fits in 32 bits. The run of twenty nines does not fit
    // even in 64 bits, so it tests overflow while parsing.
    const BadCommandLine cases[] = {
        {{"--boxes", "1"}, "'--boxes' takes a whole number from 2"},
        {{"--boxes", "abc"}, "not 'abc'"},
        {{"--boxes=12x"}, "not '12x'"},
        {{"--boxes", "99999999999999999999"}, "'--boxes'"},
        {{"--steps", "0"}, "'--steps'"},
        {{"--threads", "0"}, "'--threads'"},
        {{"--threads", "-3"}, "'--threads'"},
        {{"--cell-size", "0"}, "'--cell-size'"},
        {{"--max-pairs", "0"}, "'--max-pairs'"},
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"extra"}, "unknown option 'extra'"},
        {{"--boxes"}, "'--boxes' needs a value"},
        {{"--output", ""}, "needs a file name"},
        {{"--boxes", "10000000", "--max-pairs", "1024"}, "must not exceed 2147483647"},
    };
    for (size_t c = 0; c < std::size(cases); ++c) {
        // A new directory for each case, so a file left by one cannot fail the next.
        TempDir dir;
        const Outcome run = runDemo(dir, cases[c].args);
        EXPECT_EQ(run.exitCode, 2) << "case " << c;
        EXPECT_NE(run.err.find(cases[c].message), std::string::npos)
            << "case " << c << ", stderr: " << run.err;
        EXPECT_NE(run.err.find("--help"), std::string::npos) << "case " << c;
        // An empty stdout shows that the refusal came before any of the report was printed.
        EXPECT_TRUE(run.out.empty()) << "case " << c;
        EXPECT_TRUE(dir.entries().empty()) << "case " << c << " wrote a file";
    }
}

TEST(DemoOptions, UnwritableOutputFailsAtOnce) {
    TempDir dir;
    // The directory "missing" is never created, so the file cannot be opened whatever the user's
    // permissions are, even for root.
    const Outcome run = runDemo(dir, {"--output", dir.path() + "/missing/picture.svg"});
    // Status 1 sets this failure apart from a bad command line, which gives 2.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("cannot write"), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << "no report without a picture";
}

// Without --threads the demo takes the README's advice: all the processors it
// may use, and never fewer than one thread.
TEST(DemoOptions, DefaultThreadsAreTheAllowedProcessors) {
    // Pid 0 means the calling thread. Its mask can be smaller than the machine, for example in a
    // container, and this copy is also what gets restored at the end.
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    const int processors = CPU_COUNT(&allowed);
    TempDir dir;
    // Called twice, first under the full mask and then under a mask of one processor. It only
    // records failures, so the code after it still runs.
    auto threadsLine = [&] {
        const Outcome run = runDemo(dir, {"--boxes", "2000", "--steps", "2"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return reportLine(run, "Threads:");
    };
    const std::string expected =
        "Threads:      " + std::to_string(processors) + " per push";
    const std::string line = threadsLine();
    // rfind with position 0 can match only at the start, so this is a prefix test. The words " per
    // push" close the number, so 1 cannot pass for 16.
    EXPECT_EQ(line.rfind(expected, 0), 0u) << line << " with " << processors << " processors";

    // The demo inherits this thread's affinity: let it run on one processor.
    int first = 0;
    while (!CPU_ISSET(first, &allowed)) ++first;
    // The processor comes from the allowed set because sched_setaffinity fails for a mask with
    // none the thread may use.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    const std::string single = threadsLine();
    // Put back before the result is judged, as later tests in this process and the programs they
    // start would otherwise stay on one processor.
    ASSERT_EQ(sched_setaffinity(0, sizeof(allowed), &allowed), 0);
    EXPECT_EQ(single.rfind("Threads:      1 per push", 0), 0u) << single;
}

// One small run shared by the report and picture checks.
class DemoSmallRun : public ::testing::Test {
protected:
    // Called once, before the first test of the suite. The exit code is not checked here, so each
    // test asserts it before reading anything else.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        run_ = new Outcome(runDemo(*dir_, {"--boxes", "2000", "--steps", "5", "--threads", "2",
                                           "--seed", "7", "--output", "small.svg"}));
    }
    // The directory has to last until here because the tests read small.svg from it.
    static void TearDownTestSuite() {
        delete run_;
        delete dir_;
    }
    // Static because GoogleTest builds a new fixture object for each test, while the run has to
    // outlive them all.
    static TempDir* dir_;
    static Outcome* run_;
};
TempDir* DemoSmallRun::dir_ = nullptr;
Outcome* DemoSmallRun::run_ = nullptr;

TEST_F(DemoSmallRun, ReportsWhatRan) {
    ASSERT_EQ(run_->exitCode, 0) << run_->err;
    EXPECT_TRUE(run_->err.empty())
        << "no progress bar when stderr is not a terminal: " << run_->err;
    const std::string header = reportLine(*run_, "Quorvex demo: ");
    EXPECT_NE(header.find("2000 boxes"), std::string::npos) << header;
    EXPECT_NE(header.find("5 steps"), std::string::npos) << header;
    EXPECT_NE(header.find("seed 7"), std::string::npos) << header;
    EXPECT_NE(reportLine(*run_, "Threads:").find(" 2 per push"), std::string::npos);

    // The values arrive as mean, min, max, last, so the checks below read min <= mean <= max and
    // min <= last <= max.
    const auto pairs =
        numbersAfter(reportLine(*run_, "Pairs/step:"), {"mean", "min", "max", "last"});
    EXPECT_GT(pairs[1], 0) << "a crowd of 2000 boxes has overlapping pairs";
    EXPECT_LE(pairs[1], pairs[0]);
    EXPECT_LE(pairs[0], pairs[2]);
    EXPECT_LE(pairs[1], pairs[3]);
    EXPECT_LE(pairs[3], pairs[2]);

    // Percentiles of one set of times cannot fall as the rank rises, and none can exceed the
    // maximum.
    const auto times =
        numbersAfter(reportLine(*run_, "Push time:"), {"p50", "p90", "p99", "max", "over"});
    EXPECT_GT(times[0], 0.0);
    EXPECT_LE(times[0], times[1]);
    EXPECT_LE(times[1], times[2]);
    EXPECT_LE(times[2], times[3]);
    EXPECT_EQ(times[4], 4) << "the first of 5 pushes is reported on its own";
    // Here the searched word is the end of the label itself, so the number directly after the
    // label is read.
    EXPECT_GT(numbersAfter(reportLine(*run_, "First push:"), {"push:"})[0], 0.0);

    const auto density = numbersAfter(reportLine(*run_, "Density:"), {"mean", "max"});
    EXPECT_GT(density[0], 0.0);
    EXPECT_LE(density[0], density[1]);
}

// The level the demo names must be the one the kernel's flags give.
TEST_F(DemoSmallRun, NamesTheCpuLevelFromTheKernelFlags) {
    ASSERT_EQ(run_->exitCode, 0) << run_->err;
    std::set<std::string> flags;
    for (const std::string& line : linesStartingWith(readFile("/proc/cpuinfo"), "flags")) {
        // Without a colon, find gives npos and npos + 1 wraps to 0, so the whole line would be
        // read.
        std::istringstream words(line.substr(line.find(':') + 1));
        for (std::string w; words >> w;) flags.insert(w);
        // The kernel repeats the flags for each processor; the first line is enough.
        break;
    }
    if (flags.empty()) GTEST_SKIP() << "no flags in /proc/cpuinfo";
    // Compares whole words, so one flag cannot match as part of a longer one.
    auto has = [&](const char* f) { return flags.count(f) == 1; };
    // The levels are tried in rising order and a later match replaces an earlier one. A processor
    // with avx2, fma and avx512f but no avx512vl stays at AVX2.
    std::string expected = "CPU level:    baseline";
    if (has("avx2") && has("fma")) expected = "CPU level:    AVX2";
    if (has("avx512f") && has("avx512dq") && has("avx512bw") && has("avx512vl"))
        expected = "CPU level:    AVX-512";
    EXPECT_EQ(reportLine(*run_, "CPU level:").rfind(expected + " (", 0), 0u) << run_->out;
}

// A drawn box in picture coordinates: x and y are the top left corner, and y shows the world's Z
// axis.
struct Rect {
    double x, y, w, h;
};

TEST_F(DemoSmallRun, PictureIsWellFormedAndDrawsRealPairs) {
    ASSERT_EQ(run_->exitCode, 0) << run_->err;
    const auto doc = testing_support::readXml(readFile(dir_->path() + "/small.svg"));
    ASSERT_EQ(doc.error, "");
    ASSERT_FALSE(doc.elements.empty());
    EXPECT_EQ(doc.elements.front().name, "svg");
    EXPECT_EQ(doc.elements.front().attributes.at("xmlns"), "http://www.w3.org/2000/svg");

    std::map<std::string, Rect> boxes;
    std::set<std::string> fills;
    int lines = 0;
    for (const auto& e : doc.elements) {
        const auto& a = e.attributes;
        // Rects without an id are not boxes, so they do not enter the count that is compared with
        // the report.
        if (e.name == "rect" && a.count("id")) {
            boxes[a.at("id")] = {std::stod(a.at("x")), std::stod(a.at("y")),
                                 std::stod(a.at("width")), std::stod(a.at("height"))};
            fills.insert(a.at("fill"));
        }
        if (e.name != "line" || !a.count("data-pair")) continue;
        ++lines;
        // The attribute holds two box numbers: "12 345" leads to the rects with ids b12 and b345.
        std::istringstream ids(a.at("data-pair"));
        std::string first, second;
        ids >> first >> second;
        // Both rects must come before their line, since this single pass looks them up at once.
        // The assertion also protects the count: operator[] on a missing key would add an empty
        // Rect.
        ASSERT_TRUE(boxes.count("b" + first) && boxes.count("b" + second))
            << "a pair line joins boxes that are not drawn: " << a.at("data-pair");
        const Rect& p = boxes["b" + first];
        const Rect& q = boxes["b" + second];
        // Coordinates carry two decimals, so allow their rounding.
        constexpr double kRounding = 0.02;
        // A line runs from the centre of the first box to the centre of the second. A box at x
        // 10.00 with width 3.00 needs x1 near 11.50.
        EXPECT_NEAR(std::stod(a.at("x1")), p.x + p.w / 2, kRounding) << a.at("data-pair");
        EXPECT_NEAR(std::stod(a.at("y2")), q.y + q.h / 2, kRounding) << a.at("data-pair");
        // The smaller right edge minus the larger left edge is the overlap: 10 to 13 and 12 to 15
        // give 13 - 12 = 1, and a gap gives a negative number. Rounding can shift a right edge by
        // 0.01 and a left edge by 0.005, which stays within 0.02.
        EXPECT_GT(std::min(p.x + p.w, q.x + q.w) - std::max(p.x, q.x), -kRounding)
            << "pair " << a.at("data-pair") << " does not overlap in x";
        EXPECT_GT(std::min(p.y + p.h, q.y + q.h) - std::max(p.y, q.y), -kRounding)
            << "pair " << a.at("data-pair") << " does not overlap in z";
    }
    // Without a single line, the pair checks in the loop would pass by never running.
    EXPECT_GT(lines, 0);
    EXPECT_GT(fills.size(), 3u) << "boxes are coloured by their density";

    const std::string picture = reportLine(*run_, "Picture:");
    // Both counts come from the parsed elements, so the report must agree with what was really
    // drawn.
    EXPECT_NE(picture.find("small.svg: " + std::to_string(boxes.size()) + " boxes and " +
                           std::to_string(lines) + " pairs"),
              std::string::npos)
        << picture;
}

// Relative luminance of an sRGB colour written #rrggbb (the WCAG's formula).
double luminance(const std::string& colour) {
    EXPECT_TRUE(colour.size() == 7 && colour[0] == '#') << "not #rrggbb: '" << colour << "'";
    // Stops here because substr throws when it starts past the end of a short string, as it would
    // for an empty colour.
    if (colour.size() != 7) return 0.0;
    double sum = 0.0;
    const double weights[3] = {0.2126, 0.7152, 0.0722};
    for (int c = 0; c < 3; ++c) {
        // Takes two hex digits per channel: for #1a2b3c, c = 1 reads "2b", which is 43, or about
        // 0.169 after the division.
        const double v = std::stoi(colour.substr(1 + 2 * c, 2), nullptr, 16) / 255.0;
        sum += weights[c] * (v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
    // The weights add up to 1, so the result runs from 0 for black to 1 for white.
    return sum;
}

double contrast(const std::string& a, const std::string& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The legend must read in any viewer: no gradient or other paint server (some
// viewers draw those black), every text in a colour of its own that stands out
// from the background, and a density scale from dark to bright inside a frame
// that shows against the background where the scale is as dark as it.
TEST_F(DemoSmallRun, LegendReadsInAnyViewer) {
    ASSERT_EQ(run_->exitCode, 0) << run_->err;
    const auto doc = testing_support::readXml(readFile(dir_->path() + "/small.svg"));
    ASSERT_EQ(doc.error, "");
    using Attributes = std::map<std::string, std::string>;
    // A missing attribute gives an empty string instead of the exception at() would throw. A text
    // without its own fill therefore fails in luminance as not being a colour.
    auto get = [](const Attributes& a, const char* name) {
        const auto found = a.find(name);
        return found == a.end() ? std::string() : found->second;
    };
    const Attributes& root = doc.elements.front().attributes;
    std::string background;
    // The first rect directly under the root is painted below the later ones, so its fill is the
    // background that contrast is measured against.
    for (const auto& e : doc.elements)
        if (e.name == "rect" && e.depth == 1) {
            const Attributes& a = e.attributes;
            EXPECT_TRUE(get(a, "x") == "0" && get(a, "y") == "0" &&
                        get(a, "width") == get(root, "width") &&
                        get(a, "height") == get(root, "height"))
                << "the first shape must cover the picture";
            background = get(a, "fill");
            break;
        }
    ASSERT_FALSE(background.empty());

    struct Swatch {
        double x;
        std::string fill;
    };
    std::vector<Swatch> scale;
    std::string frame;
    int texts = 0;
    for (const auto& e : doc.elements) {
        const Attributes& a = e.attributes;
        // Matching a part of the name catches both linearGradient and radialGradient.
        EXPECT_TRUE(e.name.find("Gradient") == std::string::npos && e.name != "pattern")
            << e.name;
        for (const char* paint : {"fill", "stroke"})
            EXPECT_NE(get(a, paint).rfind("url(", 0), 0u) << get(a, paint);
        if (e.name == "text") {
            ++texts;
            EXPECT_GE(contrast(get(a, "fill"), background), 4.5)
                << "text in '" << get(a, "fill") << "' on " << background;
        }
        // The legend lies beside the picture's own viewport, on the root.
        if (e.name != "rect" || e.depth != 1 || get(a, "fill") == background) continue;
        // An unfilled rect is the frame and its stroke is the frame's colour; the other rects that
        // get this far are steps of the density scale.
        if (get(a, "fill") == "none")
            frame = get(a, "stroke");
        else
            scale.push_back({std::stod(get(a, "x")), get(a, "fill")});
    }
    EXPECT_GE(texts, 3) << "a title, the ends of the scale and a caption";
    ASSERT_GE(scale.size(), 16u) << "the density scale";
    // Ordered by x, because the order in the file need not be the order from left to right.
    std::sort(scale.begin(), scale.end(),
              [](const Swatch& l, const Swatch& r) { return l.x < r.x; });
    // Equal neighbours are allowed, so a flat scale would pass this loop; the contrast between the
    // two ends below rules that out.
    for (size_t k = 1; k < scale.size(); ++k)
        EXPECT_GE(luminance(scale[k].fill), luminance(scale[k - 1].fill))
            << scale[k - 1].fill << " then " << scale[k].fill;
    EXPECT_GE(contrast(scale.front().fill, scale.back().fill), 7.0);
    ASSERT_FALSE(frame.empty()) << "the scale has no frame";
    EXPECT_GE(contrast(frame, background), 3.0) << frame;
}

TEST(DemoReport, CapDetectionCountsFullBoxes) {
    // With a cap of one partner, every box that recorded a pair is full: the
    // count of full boxes equals the count of pairs.
    TempDir dir;
    const Outcome run = runDemo(dir, {"--boxes", "2000", "--steps", "3", "--threads", "1",
                                      "--max-pairs", "1", "--cell-size", "3"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(reportLine(run, "Quorvex demo:").find("cellSize 3, maxPairsPerBox 1"),
              std::string::npos);
    // Each box can record at most one partner here, so the pair count cannot exceed the 2000
    // boxes.
    const double last = numbersAfter(reportLine(run, "Pairs/step:"), {"last"})[0];
    const std::string cap = reportLine(run, "At the cap:");
    EXPECT_GT(last, 0);
    EXPECT_LE(last, 2000);
    // The cast to int makes to_string print 1234 and not 1234.000000.
    EXPECT_EQ(cap.rfind("At the cap:   " + std::to_string(static_cast<int>(last)) +
                            " boxes in the last step",
                        0),
              0u)
        << cap;
}

// The result does not depend on the thread count, so neither does the
// simulation that feeds on it: the pair counts and the picture are identical.
TEST(DemoDeterminism, ThreadCountChangesNothingButTime) {
    TempDir dir;
    auto runWith = [&](const std::string& threads, const std::string& seed) {
        // The three runs share a directory, so the name carries both settings: t1s3.svg, t3s3.svg
        // and t3s4.svg do not overwrite each other.
        const std::string file = "t" + threads + "s" + seed + ".svg";
        const Outcome run = runDemo(dir, {"--boxes", "3000", "--steps", "8", "--threads", threads,
                                          "--seed", seed, "--output", file});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return std::make_pair(run, readFile(dir.path() + "/" + file));
    };
    // The first two runs differ only in threads, the last two only in seed.
    const auto [one, onePicture] = runWith("1", "3");
    const auto [many, manyPicture] = runWith("3", "3");
    const auto [other, otherPicture] = runWith("3", "4");
    for (const char* label : {"Pairs/step:", "At the cap:", "Density:"})
        EXPECT_EQ(reportLine(one, label), reportLine(many, label)) << label;
    // Two empty pictures would compare as equal, so that case is ruled out first.
    EXPECT_FALSE(onePicture.empty());
    EXPECT_TRUE(onePicture == manyPicture) << "the picture differs between 1 and 3 threads";
    EXPECT_FALSE(onePicture == otherPicture) << "another seed must give another world";
}

TEST(DemoProgress, BarAppearsOnATerminal) {
    if (access("/usr/bin/script", X_OK) != 0) {
        // requireAll decides whether a missing tool fails the test or only skips it.
        if (testing_support::requireAll()) FAIL() << "script (util-linux) is needed for a terminal";
        GTEST_SKIP() << "script (util-linux) is missing: no terminal to test on";
    }
    TempDir dir;
    // script hands this string to a shell; the single quotes keep a path with spaces in one piece,
    // but the path must not contain a single quote.
    const std::string command = "'" + kDemo + "' --boxes 2000 --steps 4 --threads 1";
    // script runs the command on a pseudo-terminal, where stdout and stderr merge, so the bar is
    // looked for in run.out. The e option passes on the demo's exit code, and /dev/null takes the
    // recording.
    const Outcome run = runProgram("/usr/bin/script", {"-qefc", command, "/dev/null"}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("step 4 of 4"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("100%"), std::string::npos) << run.out;
    // The carriage return goes back to the first column and the escape sequence erases the rest of
    // the line.
    EXPECT_NE(run.out.find("\r\033[K"), std::string::npos)
        << "the bar is cleared before the report";
    EXPECT_NE(run.out.find("Pairs/step:"), std::string::npos) << run.out;
}

}  // namespace
