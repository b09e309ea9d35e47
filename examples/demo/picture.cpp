#include "picture.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace demo {
namespace {

constexpr double kCanvas = 800.0;  // pixels across the window
constexpr double kMargin = 20.0;
constexpr double kLegendHeight = 70.0;

// Five stops of the viridis colour map: dark blue (sparse) to yellow (crowded).
constexpr double kStops[5][3] = {
    {68, 1, 84}, {59, 82, 139}, {33, 145, 140}, {94, 201, 98}, {253, 231, 37}};

std::string colour(double t) {
    t = std::clamp(t, 0.0, 1.0) * 4.0;
    const int i = std::min(static_cast<int>(t), 3);
    const double f = t - i;
    char text[8];
    std::snprintf(
        text, sizeof(text), "#%02x%02x%02x",
        static_cast<int>(std::lround(kStops[i][0] + (kStops[i + 1][0] - kStops[i][0]) * f)),
        static_cast<int>(std::lround(kStops[i][1] + (kStops[i + 1][1] - kStops[i][1]) * f)),
        static_cast<int>(std::lround(kStops[i][2] + (kStops[i + 1][2] - kStops[i][2]) * f)));
    return text;
}

bool meetsView(const double* box, const View& v) {
    return box[0] < v.maxX && box[3] > v.minX && box[1] < v.maxY && box[4] > v.minY &&
           box[2] < v.maxZ && box[5] > v.minZ;
}

// Output goes through vsnprintf so that the numbers never depend on the stream's
// state; the format attribute lets the compiler check every call.
__attribute__((format(printf, 2, 3))) void emit(std::ostream& out, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    out.write(line, std::min<int>(n, sizeof(line) - 1));
}

}  // namespace

PictureCounts writePicture(std::ostream& out, const View& view, const std::vector<double>& boxes,
                           const int32_t* pairFirst, const int32_t* pairSecond, int32_t pairCount,
                           const float* density, int32_t step) {
    const int32_t count = static_cast<int32_t>(boxes.size() / 6);
    const double scale = kCanvas / std::max(view.maxX - view.minX, view.maxZ - view.minZ);
    const double width = (view.maxX - view.minX) * scale + 2 * kMargin;
    const double height = (view.maxZ - view.minZ) * scale + 2 * kMargin + kLegendHeight;
    auto px = [&](double x) { return kMargin + (x - view.minX) * scale; };
    auto pz = [&](double z) { return kMargin + (z - view.minZ) * scale; };

    std::vector<char> drawn(count, 0);
    double densest = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        if (!meetsView(&boxes[6 * i], view)) continue;
        drawn[i] = 1;
        densest = std::max(densest, static_cast<double>(density[i]));
    }
    // Log scale: a crowd is tens of times denser than the open field.
    const double logDensest = std::log1p(std::max(densest, 1e-3));

    emit(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    emit(out,
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
         "viewBox=\"0 0 %.0f %.0f\">\n",
         width, height, width, height);
    emit(out, "<defs><linearGradient id=\"density\">\n");
    for (int s = 0; s <= 4; ++s)
        emit(out, "<stop offset=\"%d%%\" stop-color=\"%s\"/>\n", s * 25, colour(s / 4.0).c_str());
    emit(out, "</linearGradient></defs>\n");
    emit(out, "<rect width=\"100%%\" height=\"100%%\" fill=\"#10131a\"/>\n");
    emit(out, "<svg x=\"0\" y=\"0\" width=\"%.0f\" height=\"%.0f\" overflow=\"hidden\">\n", width,
         kMargin + (view.maxZ - view.minZ) * scale + kMargin);
    emit(out, "<g class=\"boxes\" stroke=\"#000000\" stroke-width=\"0.3\">\n");
    PictureCounts counts{0, 0};
    for (int32_t i = 0; i < count; ++i) {
        if (!drawn[i]) continue;
        const double* b = &boxes[6 * i];
        emit(
            out,
            "<rect id=\"b%d\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"%s\"/>\n",
            i, px(b[0]), pz(b[2]), (b[3] - b[0]) * scale, (b[5] - b[2]) * scale,
            colour(std::log1p(density[i]) / logDensest).c_str());
        ++counts.boxes;
    }
    emit(out,
         "</g>\n<g class=\"pairs\" stroke=\"#ff3b5c\" stroke-width=\"1.2\" "
         "stroke-opacity=\"0.9\">\n");
    for (int32_t j = 0; j < pairCount; ++j) {
        const int32_t a = pairFirst[j], b = pairSecond[j];
        if (!drawn[a] || !drawn[b]) continue;
        const double* ba = &boxes[6 * a];
        const double* bb = &boxes[6 * b];
        emit(out, "<line data-pair=\"%d %d\" x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\"/>\n",
             a, b, px((ba[0] + ba[3]) / 2), pz((ba[2] + ba[5]) / 2), px((bb[0] + bb[3]) / 2),
             pz((bb[2] + bb[5]) / 2));
        ++counts.pairs;
    }
    emit(out, "</g>\n</svg>\n");

    const double legendTop = height - kLegendHeight + 10;
    const double barWidth = std::min(300.0, width - 2 * kMargin);
    emit(out, "<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"12\" fill=\"url(#density)\"/>\n",
         kMargin, legendTop, barWidth);
    emit(out, "<g font-family=\"sans-serif\" font-size=\"12\" fill=\"#e8e8e8\">\n");
    emit(out, "<text x=\"%.0f\" y=\"%.0f\">density 0</text>\n", kMargin, legendTop + 28);
    emit(out, "<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\">%.1f (log scale)</text>\n",
         kMargin + barWidth, legendTop + 28, densest);
    emit(out,
         "<text x=\"%.0f\" y=\"%.0f\">step %d, top down (x to the right, z downwards), "
         "heights %.1f to %.1f: %d boxes, %d pairs (red)</text>\n",
         kMargin, legendTop + 48, step, view.minY, view.maxY, counts.boxes, counts.pairs);
    emit(out, "</g>\n</svg>\n");
    return counts;
}

}  // namespace demo
