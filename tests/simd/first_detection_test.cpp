// Alone in its executable, so that nothing has detected the level before it.

#include <gtest/gtest.h>

#include "guarded.h"
#include "paths/isa_level.h"
#include "quorvex.h"

namespace quorvex {
namespace {

// A push that refuses its arguments still detects and caches the level: the
// one the probe finds by running instructions, not by reading CPUID.
TEST(FirstDetection, InvalidFirstCallStillCachesTheLevel) {
    ASSERT_EQ(cachedIsaWord(), 0u) << "detected before the first push";
    double boxes[12] = {0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1};
    int32_t first[4] = {-1, -1, -1, -1};
    int32_t second[4] = {-1, -1, -1, -1};
    Cfg* cfg = createCfg(2, 1, 0, 1);
    EXPECT_EQ(push(boxes, first, second, 2, nullptr, nullptr, cfg), 0);
    destroyCfg(cfg);
    EXPECT_EQ(cachedIsaWord(), 0x10000u + static_cast<uint32_t>(testkit::probedIsaLevel()));
    for (int k = 0; k < 4; ++k) EXPECT_EQ(first[k], -1) << k;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(second[k], -1) << k;
}

}  // namespace
}  // namespace quorvex
