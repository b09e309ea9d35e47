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
constexpr double kLegendHeight = 96.0;

// The legend is drawn from plain shapes and text that each carry their own
// paint. A gradient would be shorter, but viewers differ in how they draw one,
// and some draw it black.
constexpr const char* kBackground = "#10131a";
constexpr const char* kInk = "#eef0f4";    // legend text, bright on the background
constexpr const char* kFrame = "#9aa0ac";  // outline of the scale and its ticks
constexpr const char* kPairColour = "#ff3b5c";
constexpr int kSwatches = 64;  // steps of the density scale, too fine to see apart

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

void text(std::ostream& out, double x, double y, const char* anchor, const std::string& words) {
    emit(out,
         "<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"%s\" font-family=\"sans-serif\" "
         "font-size=\"12\" fill=\"%s\">%s</text>\n",
         x, y, anchor, kInk, words.c_str());
}

// The density scale below the picture: the colours of the boxes from density 0
// to the densest box drawn, on the same log scale, with ticks at round values.
void writeScale(std::ostream& out, double left, double top, double barWidth, double densest,
                double logDensest) {
    constexpr double kBarHeight = 14.0;
    constexpr double kMinLabelGap = 36.0;  // pixels between tick labels
    text(out, left, top, "start", "density: boxes per unit of X near the box (log scale)");
    const double barTop = top + 8;
    const double swatch = barWidth / kSwatches;
    for (int k = 0; k < kSwatches; ++k)
        emit(out,
             "<rect x=\"%.2f\" y=\"%.0f\" width=\"%.2f\" height=\"%.0f\" fill=\"%s\" "
             "stroke=\"none\"/>\n",
             left + k * swatch, barTop, swatch + 0.5, kBarHeight,
             colour((k + 0.5) / kSwatches).c_str());
    emit(out,
         "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" "
         "stroke=\"%s\" stroke-width=\"1\"/>\n",
         left - 0.5, barTop - 0.5, barWidth + 1, kBarHeight + 1, kFrame);

    auto tick = [&](double x, const char* anchor, double value, int decimals) {
        emit(out,
             "<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\" stroke=\"%s\" "
             "stroke-width=\"1\"/>\n",
             x, barTop + kBarHeight, x, barTop + kBarHeight + 4, kFrame);
        char label[32];
        std::snprintf(label, sizeof(label), "%.*f", decimals, value);
        text(out, x, barTop + kBarHeight + 17, anchor, label);
    };
    // Round values print whole, between 0 and the densest box at the end.
    const double end = left + barWidth;
    tick(left, "start", 0.0, 0);
    double lastLabel = left;
    for (double decade = 1; decade < densest; decade *= 10)
        for (const double step : {1.0, 2.0, 5.0}) {
            const double value = decade * step;
            const double x = left + barWidth * std::log1p(value) / logDensest;
            if (value >= densest || x - lastLabel < kMinLabelGap || end - x < kMinLabelGap)
                continue;
            tick(x, "middle", value, 0);
            lastLabel = x;
        }
    tick(end, "end", densest, 1);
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
    emit(out, "<rect x=\"0\" y=\"0\" width=\"%.0f\" height=\"%.0f\" fill=\"%s\"/>\n", width,
         height, kBackground);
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
         "</g>\n<g class=\"pairs\" stroke=\"%s\" stroke-width=\"1.2\" "
         "stroke-opacity=\"0.9\">\n",
         kPairColour);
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

    const double legendTop = height - kLegendHeight + 14;
    const double barWidth = std::min(360.0, width - 2 * kMargin);
    writeScale(out, kMargin, legendTop, barWidth, densest, logDensest);
    char caption[160];
    std::snprintf(caption, sizeof(caption),
                  "step %d, seen from above (x to the right, z downwards), heights %.1f to %.1f: "
                  "%d boxes, %d pairs",
                  step, view.minY, view.maxY, counts.boxes, counts.pairs);
    text(out, kMargin, height - 12, "start", caption);
    // A sample of a pair's line, right of the scale when there is room.
    const double sampleLeft = kMargin + barWidth + 40;
    if (sampleLeft + 150 <= width - kMargin) {
        emit(out,
             "<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\" stroke=\"%s\" "
             "stroke-width=\"2\"/>\n",
             sampleLeft, legendTop + 15, sampleLeft + 24, legendTop + 15, kPairColour);
        text(out, sampleLeft + 32, legendTop + 19, "start", "overlapping pair");
    }
    emit(out, "</svg>\n");
    return counts;
}

}  // namespace demo
