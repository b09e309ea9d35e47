// Placeholder until the wide paths land: every processor runs the baseline.
#include "simd/cpu_detect.h"

namespace quorvex {
IsaLevel detectIsaLevel() { return IsaLevel::Baseline; }
IsaLevel currentIsaLevel() { return IsaLevel::Baseline; }
}  // namespace quorvex
