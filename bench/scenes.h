#pragma once

// Seeded benchmark scenes. Every coordinate is a multiple of 1/64 world unit
// and lies within +-131,072, so the library's fixed-point conversion and a
// single-precision float (Bullet) both hold it exactly, and every peer
// decides overlap on the very same numbers.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvex::bench {

enum class SceneKind { Uniform, Flat, Hotspot };

inline constexpr SceneKind kSceneKinds[] = {SceneKind::Uniform, SceneKind::Flat,
                                            SceneKind::Hotspot};
inline constexpr int32_t kSceneSizes[] = {1000, 10000, 100000, 1000000};

const char* sceneName(SceneKind kind);
std::optional<SceneKind> parseSceneKind(std::string_view name);

struct Scene {
    SceneKind kind;
    int32_t count;
    // At least the largest Z extent, so every strictly overlapping pair lies
    // in one grid run or two consecutive ones.
    int32_t cellSize;
    // Larger than any box's number of partners: no slot block fills up.
    int32_t maxPairsPerBox;
    // Six fixed-point coordinates (1/64 units) per box at step 0.
    std::vector<int32_t> fixedBoxes;
    // Per box and axis, the displacement per step in 1/64 units.
    std::vector<int8_t> velocity;

    // Writes the 6 * count world coordinates of the boxes after `step` steps.
    void frame(int32_t step, double* boxes) const;
    std::vector<double> frame(int32_t step) const;
};

// The same (kind, count, seed) always gives the same scene.
Scene makeScene(SceneKind kind, int32_t count, uint64_t seed = 20240917);

}  // namespace quorvex::bench
