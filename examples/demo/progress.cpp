/*
 * Redraws one status line in place on standard error, and stays silent when that is not a
 * terminal. The constructor starts the clock, update may follow every step, and finish erases the
 * line.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace demo {

ProgressBar::ProgressBar(int32_t total)
    : total_(total),
      enabled_(isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()) {}

void ProgressBar::update(int32_t done) {
    if (!enabled_) return;
    const int32_t percent = static_cast<int32_t>(100LL * done / total_);
    // Drawing only when the whole percentage changes keeps a million steps to about a hundred
    // writes.
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    constexpr int kWidth = 40;
    const int filled = kWidth * percent / 100;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::fprintf(stderr, "\r[%s%s] %3d%%  step %d of %d  %.1f s", std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, '.').c_str(), percent, done, total_, seconds);
    std::fflush(stderr);
}

void ProgressBar::finish() {
    if (!enabled_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
}

}  // namespace demo
