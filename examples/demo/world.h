#pragma once

#include <cstdint>
#include <vector>

namespace demo {

enum class Kind : uint8_t { Walker, Crate, Projectile };

// A crowd gathers around each hotspot; the hotspot's centre drifts on a circle.
struct Hotspot {
    double orbitX, orbitZ, orbitRadius, angularSpeed, phase;
    double crowdRadius;
    double centreX, centreZ;
};

struct Body {
    double x, y, z;              // centre
    double halfX, halfY, halfZ;  // half extents
    double vx, vz;
    double targetX, targetZ;  // offset from the hotspot centre for crowd walkers, else absolute
    double speed;
    int32_t hotspot;  // -1 for wanderers, crates and projectiles
    Kind kind;
};

struct World {
    double halfSize;  // the world spans [-halfSize, halfSize] in X and Z
    double time;
    uint64_t randomState;
    std::vector<Hotspot> hotspots;  // the first holds the largest crowd
    std::vector<Body> bodies;
};

World makeWorld(int32_t count, uint64_t seed);

// Writes the bodies as the library's box records: minX, minY, minZ, maxX, maxY, maxZ.
void writeBoxes(const World& world, std::vector<double>& boxes);

// Pushes overlapping walkers apart (crates do not move, projectiles fly through).
void separate(World& world, const int32_t* pairFirst, const int32_t* pairSecond, int32_t pairCount);

// Moves every body by one step; walkers slow down where the density is high.
void advance(World& world, const float* density, double dt);

}  // namespace demo
