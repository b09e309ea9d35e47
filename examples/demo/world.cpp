/*
 * Builds and moves the demo's crowd: walkers, some tied to orbiting hotspots, crates that stay put
 * and projectiles that bounce off the borders. makeWorld creates the bodies from a seed and
 * writeBoxes turns them into bounds; separate and advance then move them by the pairs and
 * densities found for those bounds. These results name bodies by index, so the order of
 * world.bodies must not change in between. The random draws share world.randomState, so adding or
 * reordering one changes what is generated after it.
 */
#include "world.h"

#include <algorithm>
#include <cmath>

namespace demo {
namespace {

// SplitMix64: tiny, and the same sequence on every platform and library.
uint64_t nextRandom(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double uniform(uint64_t& state, double low, double high) {
    // The shift keeps the top 53 bits, as many as a double holds exactly, and the factor 2^-53
    // brings them into [0, 1).
    return low + (high - low) * (static_cast<double>(nextRandom(state) >> 11) * 0x1.0p-53);
}

// A point spread evenly over the disc of the given radius.
void pointInDisc(uint64_t& state, double radius, double& x, double& z) {
    // Draws from the square around the unit disc until a point falls inside, about 1.27 tries on
    // average. Scaling a random angle and radius directly would crowd the points towards the
    // centre.
    double u, v;
    do {
        u = uniform(state, -1.0, 1.0);
        v = uniform(state, -1.0, 1.0);
    } while (u * u + v * v > 1.0);
    x = u * radius;
    z = v * radius;
}

// Shares of the box count, and of the crowd per hotspot.
constexpr double kCrowdShare = 0.45;
constexpr double kWandererShare = 0.30;
// What the three shares leave over, about a tenth of the boxes, becomes projectiles.
constexpr double kCrateShare = 0.15;
// The weights add up to 1 and the largest must stay first: makeWorld sizes the crowds relative to
// entry 0, and the demo's picture treats the first hotspot as the busiest.
constexpr double kHotspotWeights[] = {0.4, 0.3, 0.2, 0.1};

// Sizes at the default scene of 50,000 boxes; a scene of n boxes scales lengths by
// sqrt(n / 50,000) so that the crowds stay equally dense.
constexpr double kReferenceCount = 50000.0;
constexpr double kReferenceHalfSize = 1000.0;
constexpr double kReferenceCrowdRadius = 70.0;
constexpr double kReferenceOrbit = 30.0;

// The centre is computed from the total time rather than moved step by step, so rounding errors do
// not add up and it stays on its circle.
void placeHotspotCentre(Hotspot& h, double time) {
    const double angle = h.phase + h.angularSpeed * time;
    h.centreX = h.orbitX + h.orbitRadius * std::cos(angle);
    h.centreZ = h.orbitZ + h.orbitRadius * std::sin(angle);
}

// The caller still has to set the position, the hotspot if there is one, and then the target.
// Setting y to halfY stands the box on height 0.
Body walker(uint64_t& state) {
    Body b{};
    b.kind = Kind::Walker;
    b.halfX = uniform(state, 0.3, 0.6);
    b.halfZ = uniform(state, 0.3, 0.6);
    b.halfY = uniform(state, 0.8, 1.0);
    b.y = b.halfY;
    b.speed = uniform(state, 1.0, 1.6);
    b.hotspot = -1;
    return b;
}

// A crowd member's target is an offset from its hotspot's centre, so it travels with the hotspot;
// advance adds the centre back. Without a hotspot the target is a world position. b.hotspot must
// therefore be set before this call.
void pickTarget(World& world, Body& b) {
    if (b.hotspot >= 0) {
        pointInDisc(world.randomState, world.hotspots[b.hotspot].crowdRadius, b.targetX, b.targetZ);
    } else {
        const double reach = world.halfSize * 0.95;
        b.targetX = uniform(world.randomState, -reach, reach);
        b.targetZ = uniform(world.randomState, -reach, reach);
    }
}

double clampToWorld(const World& world, double value) {
    // The margin of 2 is more than the largest half size, 1.5 for a crate, so a box with a clamped
    // centre lies wholly inside the world. Even a scene of 2 boxes has a halfSize of about 6.3,
    // which keeps the lower limit below the upper.
    const double limit = world.halfSize - 2.0;
    return std::clamp(value, -limit, limit);
}

}  // namespace

World makeWorld(int32_t count, uint64_t seed) {
    World world{};
    world.randomState = seed;
    // A reference, not a copy: pickTarget draws from world.randomState too, and with a copy it
    // would repeat numbers already used here.
    uint64_t& rng = world.randomState;
    const double scale = std::sqrt(count / kReferenceCount);
    world.halfSize = kReferenceHalfSize * scale;
    for (double weight : kHotspotWeights) {
        Hotspot h{};
        const double reach = world.halfSize * 0.6;
        h.orbitX = uniform(rng, -reach, reach);
        h.orbitZ = uniform(rng, -reach, reach);
        h.orbitRadius = kReferenceOrbit * scale;
        h.angularSpeed = uniform(rng, 0.05, 0.1);
        h.phase = uniform(rng, 0.0, 6.283185307179586);
        // The crowd's area grows with its weight, so the crowds are equally dense: at scale 1,
        // weight 0.4 gets a radius of 70 and weight 0.1 a radius of 35, a quarter of the area for
        // a quarter of the walkers.
        h.crowdRadius = kReferenceCrowdRadius * scale * std::sqrt(weight / kHotspotWeights[0]);
        placeHotspotCentre(h, 0.0);
        world.hotspots.push_back(h);
    }

    // These counts round down and projectiles fill the rest, so the total is exactly count. For
    // 50,000 boxes they are 22,500, 15,000 and 7,500, which leaves 5,000 projectiles; for 2 boxes
    // all three are 0.
    const int32_t crowd = static_cast<int32_t>(count * kCrowdShare);
    const int32_t wanderers = static_cast<int32_t>(count * kWandererShare);
    const int32_t crates = static_cast<int32_t>(count * kCrateShare);
    world.bodies.reserve(count);
    for (int32_t i = 0; i < crowd; ++i) {
        Body b = walker(rng);
        // Walks through the weights until the pick falls inside one: 0.75 drops to 0.35, then to
        // 0.05, which is below 0.2 and selects hotspot 2. The index test stops at the last hotspot
        // even if rounding leaves a remainder.
        double pick = uniform(rng, 0.0, 1.0);
        b.hotspot = 0;
        while (b.hotspot + 1 < static_cast<int32_t>(world.hotspots.size()) &&
               pick >= kHotspotWeights[b.hotspot]) {
            pick -= kHotspotWeights[b.hotspot];
            ++b.hotspot;
        }
        const Hotspot& h = world.hotspots[b.hotspot];
        double dx, dz;
        pointInDisc(rng, h.crowdRadius * 1.2, dx, dz);
        b.x = clampToWorld(world, h.centreX + dx);
        b.z = clampToWorld(world, h.centreZ + dz);
        pickTarget(world, b);
        world.bodies.push_back(b);
    }
    for (int32_t i = 0; i < wanderers; ++i) {
        Body b = walker(rng);
        b.x = uniform(rng, -world.halfSize * 0.95, world.halfSize * 0.95);
        b.z = uniform(rng, -world.halfSize * 0.95, world.halfSize * 0.95);
        pickTarget(world, b);
        world.bodies.push_back(b);
    }
    for (int32_t i = 0; i < crates; ++i) {
        Body b{};
        b.kind = Kind::Crate;
        b.hotspot = -1;
        b.halfX = uniform(rng, 0.5, 1.5);
        b.halfY = uniform(rng, 0.5, 1.5);
        b.halfZ = uniform(rng, 0.5, 1.5);
        b.y = b.halfY;
        // Half of the crates are stalls around the crowds' start, the rest lie anywhere.
        if (i % 2 == 0) {
            // i is even here, so it is halved first to visit all the hotspots in turn; i modulo 4
            // would reach only 0 and 2.
            const Hotspot& h = world.hotspots[(i / 2) % world.hotspots.size()];
            double dx, dz;
            pointInDisc(rng, h.crowdRadius * 2.0, dx, dz);
            b.x = clampToWorld(world, h.centreX + dx);
            b.z = clampToWorld(world, h.centreZ + dz);
        } else {
            b.x = uniform(rng, -world.halfSize * 0.95, world.halfSize * 0.95);
            b.z = uniform(rng, -world.halfSize * 0.95, world.halfSize * 0.95);
        }
        world.bodies.push_back(b);
    }
    while (static_cast<int32_t>(world.bodies.size()) < count) {
        Body b{};
        b.kind = Kind::Projectile;
        b.hotspot = -1;
        b.halfX = b.halfY = b.halfZ = 0.15;
        b.x = uniform(rng, -world.halfSize * 0.95, world.halfSize * 0.95);
        b.z = uniform(rng, -world.halfSize * 0.95, world.halfSize * 0.95);
        b.y = uniform(rng, 1.0, 20.0);
        b.vx = uniform(rng, -30.0, 30.0);
        b.vz = uniform(rng, -30.0, 30.0);
        world.bodies.push_back(b);
    }
    return world;
}

// Writes the three minimums and then the three maximums, in X, Y, Z order. Box i is
// world.bodies[i], which is what lets pair and density indices be used on the bodies.
void writeBoxes(const World& world, std::vector<double>& boxes) {
    boxes.resize(world.bodies.size() * 6);
    double* out = boxes.data();
    for (const Body& b : world.bodies) {
        out[0] = b.x - b.halfX;
        out[1] = b.y - b.halfY;
        out[2] = b.z - b.halfZ;
        out[3] = b.x + b.halfX;
        out[4] = b.y + b.halfY;
        out[5] = b.z + b.halfZ;
        out += 6;
    }
}

void separate(World& world, const int32_t* pairFirst, const int32_t* pairSecond,
              int32_t pairCount) {
    // Half of each overlap is resolved per step, so crowds settle without jitter.
    constexpr double kRelaxation = 0.5;
    for (int32_t j = 0; j < pairCount; ++j) {
        Body& a = world.bodies[pairFirst[j]];
        Body& b = world.bodies[pairSecond[j]];
        if (a.kind == Kind::Projectile || b.kind == Kind::Projectile) continue;
        // Two walkers share the push equally, a walker against a crate takes all of it, and a
        // crate does not move.
        const double moveA = a.kind == Kind::Walker ? (b.kind == Kind::Walker ? 0.5 : 1.0) : 0.0;
        const double moveB = b.kind == Kind::Walker ? (a.kind == Kind::Walker ? 0.5 : 1.0) : 0.0;
        const double overlapX =
            std::min(a.x + a.halfX, b.x + b.halfX) - std::max(a.x - a.halfX, b.x - b.halfX);
        const double overlapZ =
            std::min(a.z + a.halfZ, b.z + b.halfZ) - std::max(a.z - a.halfZ, b.z - b.halfZ);
        // Positions change as the list is worked through, so an earlier pair may already have
        // parted these two.
        if (overlapX <= 0.0 || overlapZ <= 0.0) continue;
        // Pushes along the axis with the smaller overlap, the shorter way out. If that overlap is
        // 0.4, the push is 0.2 and two walkers move 0.1 each, in opposite directions.
        if (overlapX < overlapZ) {
            const double push = (a.x < b.x ? -1.0 : 1.0) * overlapX * kRelaxation;
            a.x = clampToWorld(world, a.x + push * moveA);
            b.x = clampToWorld(world, b.x - push * moveB);
        } else {
            const double push = (a.z < b.z ? -1.0 : 1.0) * overlapZ * kRelaxation;
            a.z = clampToWorld(world, a.z + push * moveA);
            b.z = clampToWorld(world, b.z - push * moveB);
        }
    }
}

void advance(World& world, const float* density, double dt) {
    world.time += dt;
    // The centres move first, so that crowd members steer towards where their hotspot is now.
    for (Hotspot& h : world.hotspots) placeHotspotCentre(h, world.time);
    const double limit = world.halfSize - 2.0;
    for (size_t i = 0; i < world.bodies.size(); ++i) {
        Body& b = world.bodies[i];
        if (b.kind == Kind::Crate) continue;
        if (b.kind == Kind::Projectile) {
            b.x += b.vx * dt;
            b.z += b.vz * dt;
            // The test needs the position before clamping: a clamped one is never beyond the
            // limit, so the projectile would stay pressed against the border.
            if (std::abs(b.x) > limit) b.vx = -b.vx;
            if (std::abs(b.z) > limit) b.vz = -b.vz;
            b.x = clampToWorld(world, b.x);
            b.z = clampToWorld(world, b.z);
            continue;
        }
        double goalX = b.targetX, goalZ = b.targetZ;
        if (b.hotspot >= 0) {
            goalX += world.hotspots[b.hotspot].centreX;
            goalZ += world.hotspots[b.hotspot].centreZ;
        }
        const double dx = goalX - b.x, dz = goalZ - b.z;
        const double distance = std::sqrt(dx * dx + dz * dz);
        // On arrival the walker picks a new target and stands still for this step. This also keeps
        // a distance of zero away from the divisions below.
        if (distance < 1.0) {
            pickTarget(world, b);
            continue;
        }
        // A walker in a packed neighbourhood slows down, as people in a crowd do.
        const double pace = b.speed / (1.0 + 0.05 * density[i]);
        // Each call closes a fifth of the gap between the current and the wanted velocity, so
        // walkers turn gradually. The factor does not depend on dt, so changing the step length
        // also changes how fast they turn.
        const double steer = 0.2;
        b.vx += (dx / distance * pace - b.vx) * steer;
        b.vz += (dz / distance * pace - b.vz) * steer;
        b.x = clampToWorld(world, b.x + b.vx * dt);
        b.z = clampToWorld(world, b.z + b.vz * dt);
    }
}

}  // namespace demo
