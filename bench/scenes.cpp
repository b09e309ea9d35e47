#include "scenes.h"

#include <cmath>

namespace quorvex::bench {
namespace {

constexpr int64_t kUnit = 64;  // fixed-point steps per world unit

// splitmix64: small, seedable and the same on every platform, unlike the
// standard distributions.
struct Rng {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi].
    int64_t range(int64_t lo, int64_t hi) {
        return lo + static_cast<int64_t>(next() % static_cast<uint64_t>(hi - lo + 1));
    }
};

int64_t units(double world) { return std::llround(world * kUnit); }

void addBox(Scene& s, int64_t x, int64_t y, int64_t z, int64_t ex, int64_t ey, int64_t ez) {
    const int64_t v[6] = {x, y, z, x + ex, y + ey, z + ez};
    for (int64_t c : v) s.fixedBoxes.push_back(static_cast<int32_t>(c));
}

void addVelocity(Scene& s, Rng& rng) {
    for (int k = 0; k < 3; ++k) s.velocity.push_back(static_cast<int8_t>(rng.range(-2, 2)));
}

// Boxes 1 to 3 units wide in a cube sized for about four partners each.
void uniformCube(Scene& s, Rng& rng) {
    const int64_t side = units(std::cbrt(16.0 * s.count));
    s.cellSize = 3;
    s.maxPairsPerBox = 32;
    for (int32_t i = 0; i < s.count; ++i) {
        const int64_t ex = rng.range(64, 191), ey = rng.range(64, 191), ez = rng.range(64, 191);
        addBox(s, rng.range(-side / 2, side / 2 - ex), rng.range(-side / 2, side / 2 - ey),
               rng.range(-side / 2, side / 2 - ez), ex, ey, ez);
        addVelocity(s, rng);
    }
}

// People on a wide X-Z plane with Y up, as the host's worlds are laid out:
// 0.5 to 0.8 units across, 1.6 to 2 tall, standing on terraces 16 units
// square at four heights, dense enough for about two partners each.
void flatWorld(Scene& s, Rng& rng) {
    const int64_t side = units(std::sqrt(0.845 * s.count));
    s.cellSize = 1;
    s.maxPairsPerBox = 32;
    for (int32_t i = 0; i < s.count; ++i) {
        const int64_t ex = rng.range(32, 51), ey = rng.range(102, 128), ez = rng.range(32, 51);
        const int64_t x = rng.range(-side / 2, side / 2 - ex);
        const int64_t z = rng.range(-side / 2, side / 2 - ez);
        const uint64_t tile = static_cast<uint64_t>((x >> 10) * 73856093 ^ (z >> 10) * 19349663);
        const int64_t ground = 32 * static_cast<int64_t>(tile % 4);
        addBox(s, x, ground + rng.range(0, 4), z, ex, ey, ez);
        addVelocity(s, rng);
    }
}

// Nine boxes in ten crowd into four small cubes with about 120 partners
// each; the rest are scattered thinly through a larger cube around them.
// The largest crowded boxes near a cube's centre have up to about 350
// partners, hence the cap of 512.
void hotspots(Scene& s, Rng& rng) {
    const int32_t background = s.count / 10;
    const int32_t crowded = s.count - background;
    const int64_t outer = units(std::cbrt(13.5 * background + 1.0));
    const int64_t inner = units(std::cbrt(0.225 * crowded / 4.0 + 8.0));
    s.cellSize = 2;
    s.maxPairsPerBox = 512;
    const int64_t centres[4][3] = {{-outer / 4, -outer / 4, -outer / 4},
                                   {outer / 4, outer / 4, -outer / 4},
                                   {-outer / 4, outer / 4, outer / 4},
                                   {outer / 4, -outer / 4, outer / 4}};
    for (int32_t i = 0; i < s.count; ++i) {
        const int64_t ex = rng.range(64, 127), ey = rng.range(64, 127), ez = rng.range(64, 127);
        if (i < crowded) {
            const int64_t* c = centres[i % 4];
            addBox(s, c[0] + rng.range(-inner / 2, inner / 2 - ex),
                   c[1] + rng.range(-inner / 2, inner / 2 - ey),
                   c[2] + rng.range(-inner / 2, inner / 2 - ez), ex, ey, ez);
        } else {
            addBox(s, rng.range(-outer / 2, outer / 2 - ex), rng.range(-outer / 2, outer / 2 - ey),
                   rng.range(-outer / 2, outer / 2 - ez), ex, ey, ez);
        }
        addVelocity(s, rng);
    }
}

}  // namespace

const char* sceneName(SceneKind kind) {
    switch (kind) {
        case SceneKind::Uniform: return "uniform";
        case SceneKind::Flat: return "flat";
        case SceneKind::Hotspot: return "hotspot";
    }
    return "?";
}

std::optional<SceneKind> parseSceneKind(std::string_view name) {
    for (SceneKind k : kSceneKinds)
        if (name == sceneName(k)) return k;
    return std::nullopt;
}

void Scene::frame(int32_t step, double* boxes) const {
    for (int32_t i = 0; i < count; ++i)
        for (int k = 0; k < 6; ++k) {
            const int64_t moved = fixedBoxes[6 * static_cast<size_t>(i) + k] +
                                  int64_t{step} * velocity[3 * static_cast<size_t>(i) + k % 3];
            boxes[6 * static_cast<size_t>(i) + k] = static_cast<double>(moved) / kUnit;
        }
}

std::vector<double> Scene::frame(int32_t step) const {
    std::vector<double> boxes(6 * static_cast<size_t>(count));
    frame(step, boxes.data());
    return boxes;
}

Scene makeScene(SceneKind kind, int32_t count, uint64_t seed) {
    Scene s{kind, count, 1, 1, {}, {}};
    s.fixedBoxes.reserve(6 * static_cast<size_t>(count));
    s.velocity.reserve(3 * static_cast<size_t>(count));
    Rng rng{seed ^ (static_cast<uint64_t>(kind) << 56) ^ static_cast<uint64_t>(count)};
    switch (kind) {
        case SceneKind::Uniform: uniformCube(s, rng); break;
        case SceneKind::Flat: flatWorld(s, rng); break;
        case SceneKind::Hotspot: hotspots(s, rng); break;
    }
    return s;
}

}  // namespace quorvex::bench
