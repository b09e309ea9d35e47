// The choice of code path: the pure decision over feature words, the cached
// word, and the level this processor (or the emulated one) gets.

#include <cpuid.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "path_runner.h"
#include "paths/isa_level.h"

namespace quorvex {
namespace {

constexpr uint32_t kAvx512F = 1u << 16;
constexpr uint32_t kAvx512Dq = 1u << 17;
constexpr uint32_t kAvx512Bw = 1u << 30;
constexpr uint32_t kAvx512Vl = 1u << 31;
constexpr uint32_t kAllAvx512 = kAvx512F | kAvx512Dq | kAvx512Bw | kAvx512Vl;
constexpr uint32_t kAvx2 = 1u << 5;
constexpr uint32_t kFma = 1u << 12;
constexpr uint32_t kOsxsave = 1u << 27;
constexpr uint64_t kFullState = 0xE7;  // x87, XMM, YMM, opmask, ZMM_Hi256, Hi16_ZMM

struct SelectCase {
    const char* name;
    uint32_t maxLeaf;
    uint32_t leaf1Ecx;
    uint32_t leaf7Ebx;
    uint64_t xcr0;
    IsaLevel expected;
};

const SelectCase kSelectCases[] = {
    {"nothing", 13, kOsxsave, 0, kFullState, IsaLevel::Baseline},
    {"avx512 with avx2 and fma", 13, kOsxsave | kFma, kAllAvx512 | kAvx2, kFullState, IsaLevel::Avx512},
    {"avx512 without fma or avx2", 13, kOsxsave, kAllAvx512, kFullState, IsaLevel::Avx512},
    {"avx512 with avx2, without fma", 13, kOsxsave, kAllAvx512 | kAvx2, kFullState, IsaLevel::Avx512},
    {"avx512 with fma, without avx2", 13, kOsxsave | kFma, kAllAvx512, kFullState, IsaLevel::Avx512},
    {"no avx512f", 13, kOsxsave | kFma, (kAllAvx512 & ~kAvx512F) | kAvx2, kFullState, IsaLevel::Avx2},
    {"no avx512dq", 13, kOsxsave | kFma, (kAllAvx512 & ~kAvx512Dq) | kAvx2, kFullState, IsaLevel::Avx2},
    {"no avx512bw", 13, kOsxsave | kFma, (kAllAvx512 & ~kAvx512Bw) | kAvx2, kFullState, IsaLevel::Avx2},
    {"no avx512vl", 13, kOsxsave | kFma, (kAllAvx512 & ~kAvx512Vl) | kAvx2, kFullState, IsaLevel::Avx2},
    {"no avx512vl, no fma", 13, kOsxsave, (kAllAvx512 & ~kAvx512Vl) | kAvx2, kFullState, IsaLevel::Baseline},
    {"avx2 and fma", 13, kOsxsave | kFma, kAvx2, kFullState, IsaLevel::Avx2},
    {"avx2 without fma", 13, kOsxsave, kAvx2, kFullState, IsaLevel::Baseline},
    {"fma without avx2", 13, kOsxsave | kFma, 0, kFullState, IsaLevel::Baseline},
    {"other leaf-7 bits only", 13, kOsxsave | ~(kFma | kOsxsave), ~(kAllAvx512 | kAvx2), kFullState, IsaLevel::Baseline},
    {"every bit set", 13, ~0u, ~0u, kFullState, IsaLevel::Avx512},
    // The operating system's part: OSXSAVE and the state it saves.
    {"avx2, no osxsave", 13, kFma, kAvx2, kFullState, IsaLevel::Baseline},
    {"avx512, no osxsave", 13, kFma, kAllAvx512 | kAvx2, kFullState, IsaLevel::Baseline},
    {"avx2, xmm only", 13, kOsxsave | kFma, kAvx2, 0x3, IsaLevel::Baseline},
    {"avx2, ymm without xmm", 13, kOsxsave | kFma, kAvx2, 0x5, IsaLevel::Baseline},
    {"avx2, xmm and ymm", 13, kOsxsave | kFma, kAvx2, 0x7, IsaLevel::Avx2},
    {"avx512, no zmm state", 13, kOsxsave | kFma, kAllAvx512 | kAvx2, 0x7, IsaLevel::Avx2},
    {"avx512, no opmask state", 13, kOsxsave | kFma, kAllAvx512 | kAvx2, 0xC7, IsaLevel::Avx2},
    {"avx512, no zmm_hi256 state", 13, kOsxsave | kFma, kAllAvx512 | kAvx2, 0xA7, IsaLevel::Avx2},
    {"avx512, no hi16_zmm state", 13, kOsxsave | kFma, kAllAvx512 | kAvx2, 0x67, IsaLevel::Avx2},
    {"avx512 without avx2, no zmm state", 13, kOsxsave | kFma, kAllAvx512, 0x7, IsaLevel::Baseline},
    {"avx512 state without ymm", 13, kOsxsave | kFma, kAllAvx512 | kAvx2, 0xE3, IsaLevel::Baseline},
    // Leaf 7 beyond the highest leaf: its word is not the feature word.
    {"max leaf 6", 6, kOsxsave | kFma, kAllAvx512 | kAvx2, kFullState, IsaLevel::Baseline},
    {"max leaf 7", 7, kOsxsave | kFma, kAllAvx512 | kAvx2, kFullState, IsaLevel::Avx512},
    {"max leaf 0", 0, kOsxsave | kFma, kAvx2, kFullState, IsaLevel::Baseline},
};

TEST(Detection, SelectionTable) {
    for (const SelectCase& c : kSelectCases) {
        const CpuFeatures f{c.maxLeaf, c.leaf1Ecx, c.leaf7Ebx, c.xcr0};
        EXPECT_EQ(static_cast<int>(selectIsaLevel(f)), static_cast<int>(c.expected)) << c.name;
    }
}

TEST(Detection, CachedWordAfterPush) {
    const IsaLevel detected = detectIsaLevel();
    simdtest::Scene scene;
    scene.add(0, 0, 0, 1, 1, 1);
    scene.add(0.5, 0.5, 0.5, 2, 2, 2);
    std::vector<int32_t> first(8), second(8);
    Cfg* cfg = createCfg(4, 4, 0, 1);
    Ctx* ctx = createCtx();
    EXPECT_EQ(push(scene.boxes.data(), first.data(), second.data(), 2, nullptr, ctx, cfg), 1);
    destroyCtx(ctx);
    destroyCfg(cfg);
    EXPECT_EQ(cachedIsaWord(), 0x10000u + static_cast<uint32_t>(detected));
    EXPECT_EQ(currentIsaLevel(), detected);
}

IsaLevel parseLevel(const std::string& name) {
    if (name == "Baseline") return IsaLevel::Baseline;
    if (name == "Avx2") return IsaLevel::Avx2;
    if (name == "Avx512") return IsaLevel::Avx512;
    ADD_FAILURE() << "QUORVEX_EXPECT_LEVEL must be Baseline, Avx2 or Avx512, not " << name;
    return IsaLevel::Baseline;
}

std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    const size_t e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::string brandString() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (static_cast<unsigned>(__get_cpuid_max(0x80000000u, nullptr)) < 0x80000004u) return {};
    char brand[49] = {};
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
        __cpuid(0x80000002u + leaf, a, b, c, d);
        const unsigned regs[4] = {a, b, c, d};
        std::memcpy(brand + 16 * leaf, regs, 16);
    }
    return trim(brand);
}

// What Linux reports for the processor: the model name and the flags, which
// it lists for AVX and AVX-512 only when it saves their register state.
struct KernelCpuInfo {
    std::string modelName;
    std::set<std::string> flags;
};

KernelCpuInfo readCpuInfo() {
    KernelCpuInfo info;
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = trim(line.substr(0, colon));
        const std::string value = line.substr(colon + 1);
        if (key == "model name" && info.modelName.empty()) info.modelName = trim(value);
        if (key == "flags" && info.flags.empty()) {
            std::istringstream words(value);
            for (std::string w; words >> w;) info.flags.insert(w);
        }
    }
    return info;
}

bool requireAll() {
    const char* v = std::getenv("QUORVEX_REQUIRE_ALL");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

// With QUORVEX_EXPECT_LEVEL (the emulated legs) the level must be that one.
// Without it, the level must follow from the flags Linux lists, provided
// Linux describes the processor this runs on (an emulator shows the host's).
TEST(Detection, ExpectedLevel) {
    const char* env = std::getenv("QUORVEX_EXPECT_LEVEL");
    if (env != nullptr) {
        EXPECT_EQ(static_cast<int>(currentIsaLevel()), static_cast<int>(parseLevel(env)))
            << "QUORVEX_EXPECT_LEVEL=" << env;
        return;
    }
    const KernelCpuInfo info = readCpuInfo();
    const std::string brand = brandString();
    if (info.flags.empty() || brand.empty() || info.modelName != brand) {
        const std::string why = "/proc/cpuinfo does not describe this processor (\"" +
                                info.modelName + "\" vs \"" + brand +
                                "\"); set QUORVEX_EXPECT_LEVEL";
        if (requireAll()) FAIL() << why;
        GTEST_SKIP() << why;
    }
    auto has = [&](const char* flag) { return info.flags.count(flag) != 0; };
    IsaLevel expected = IsaLevel::Baseline;
    if (has("avx512f") && has("avx512dq") && has("avx512bw") && has("avx512vl"))
        expected = IsaLevel::Avx512;
    else if (has("avx2") && has("fma"))
        expected = IsaLevel::Avx2;
    EXPECT_EQ(static_cast<int>(currentIsaLevel()), static_cast<int>(expected)) << info.modelName;
}

}  // namespace
}  // namespace quorvex
