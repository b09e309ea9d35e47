#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct Outcome {
    int exitCode;  // -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs a program with the given arguments in the directory cwd, standard input
// from /dev/null, and returns its exit code and everything it printed.
Outcome runProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& cwd);

// A fresh empty directory under TMPDIR (or /tmp), removed with its files.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::vector<std::string> entries() const;

private:
    std::string path_;
};

std::string readFile(const std::string& path);

// Full lines of text that start with prefix.
std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix);

// True when QUORVEX_REQUIRE_ALL=1 is set or the build has the QUORVEX_REQUIRE_ALL
// option on: a missing optional tool then fails a test instead of skipping it.
bool requireAll();

}  // namespace testing_support
