#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

namespace demo {

// The part of the world that the picture shows: a top-down window in X and Z
// through the slab of heights [minY, maxY].
struct View {
    double minX, maxX, minZ, maxZ, minY, maxY;
};

struct PictureCounts {
    int32_t boxes;
    int32_t pairs;
};

// Writes an SVG of every box that meets the view, coloured by its density, and a
// line between the centres of every pair whose two boxes are both drawn.
PictureCounts writePicture(std::ostream& out, const View& view, const std::vector<double>& boxes,
                           const int32_t* pairFirst, const int32_t* pairSecond, int32_t pairCount,
                           const float* density, int32_t step);

}  // namespace demo
