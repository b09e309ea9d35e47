#pragma once

#include <chrono>
#include <cstdint>

namespace demo {

// A one-line progress bar on standard error, drawn only when it is a terminal so
// that piped or redirected output stays clean.
class ProgressBar {
public:
    explicit ProgressBar(int32_t total);
    void update(int32_t done);
    void finish();

private:
    int32_t total_;
    bool enabled_;
    int32_t lastPercent_ = -1;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace demo
