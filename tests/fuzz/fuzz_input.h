#pragma once

// Turns fuzzer bytes into configurations and scenes. Every byte string is a
// valid input: reads past the end give zeros. The decoding makes the cases
// that matter likely from random bytes: equal keys, touching bounds, boxes
// one fixed-point unit apart, caps inside a group, box counts around the
// group widths, the 64-position blocks and the 256-record sort limit, and,
// in a minority of scenes, NaN, infinities and out-of-range coordinates.

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace quorvex::fuzz {

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    // The next sizeof(T) bytes, zeros past the end. One copy of what is
    // left: a loop of byte() calls here made GCC 12 at -O3 see a write past
    // `bytes` that cannot happen (stringop-overflow).
    template <class T>
    T raw() {
        unsigned char bytes[sizeof(T)] = {};
        const size_t n = std::min(sizeof(T), size_ - std::min(pos_, size_));
        if (n > 0) std::memcpy(bytes, data_ + pos_, n);
        pos_ += n;
        T v;
        std::memcpy(&v, bytes, sizeof v);
        return v;
    }
    // The next n bytes (fewer at the end) as a reader of their own.
    Reader sub(size_t n) {
        const size_t k = std::min(n, size_ - std::min(pos_, size_));
        Reader r(data_ + pos_, k);
        pos_ += k;
        return r;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// The most threads an input may ask for. A campaign sets
// QUORVEX_FUZZ_MAX_THREADS for each of its processes so that together they
// never ask for more threads than there are cores; a process on its own
// takes 2, or 1 when it may run on one core only.
inline int32_t maxThreadsPerInput() {
    static const int32_t cap = [] {
        const char* v = std::getenv("QUORVEX_FUZZ_MAX_THREADS");
        const int asked = v != nullptr ? std::atoi(v) : 0;
        if (asked >= 1) return static_cast<int32_t>(std::min(asked, 64));
        cpu_set_t cpus;
        const bool oneCore =
            sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) == 1;
        return oneCore ? 1 : 2;
    }();
    return cap;
}

struct FuzzConfig {
    int32_t maxPairsPerBox;
    int32_t cellSize;
    int32_t reserved;
    int32_t threadCount;
    bool withDensity;
};

// Mostly caps of 1 to 12, which end a probe inside a group of 4, 8 or 16.
inline int32_t readMaxPairs(Reader& r) {
    const uint8_t b = r.byte();
    if (b < 240) return 1 + b % 12;
    const int32_t special[] = {0, -1, -1000, 16, 32, 64, 1, 2};
    return special[b % 8];
}

inline int32_t readCellSize(Reader& r) {
    const uint8_t b = r.byte();
    if (b < 224) return 1 + b % 16;
    const int32_t special[] = {0, -1, -8, 1000, 65536, std::numeric_limits<int32_t>::max(),
                               std::numeric_limits<int32_t>::min(), 0};
    const int32_t v = special[b % 8];
    return b % 8 == 7 ? r.raw<int32_t>() : v;
}

// 0 to maxThreadsPerInput(); now and then a negative count, which push
// refuses.
inline int32_t readThreadCount(Reader& r) {
    const uint8_t b = r.byte();
    if (b % 32 == 31) return -1 - b / 32;
    return b % (maxThreadsPerInput() + 1);
}

inline FuzzConfig readConfig(Reader& r) {
    FuzzConfig c;
    c.maxPairsPerBox = readMaxPairs(r);
    c.cellSize = readCellSize(r);
    c.threadCount = readThreadCount(r);
    const uint8_t flags = r.byte();
    c.withDensity = (flags & 1) != 0;
    c.reserved = flags >> 1;
    return c;
}

// Coordinates where the fixed-point conversion and the keys change
// behaviour, plus values outside the valid range.
inline double specialCoordinate(uint8_t b) {
    const double inf = std::numeric_limits<double>::infinity();
    const double table[] = {0.0,
                            -0.0,
                            1.0 / 64,
                            -1.0 / 64,
                            0.999 / 64,
                            33554431.984375,
                            -33554431.984375,
                            33554432.0,
                            -33554432.0,
                            1e300,
                            -1e300,
                            inf,
                            -inf,
                            std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::denorm_min(),
                            -50000000.0,
                            49999999.0,
                            1e17,
                            4194304.0,
                            -4194304.5};
    constexpr size_t n = sizeof table / sizeof table[0];
    return table[b % n];
}

// A box that shares bounds with one of the last 16 boxes: per axis the same
// bounds (equal keys when X and the Z cell agree), touching from above or
// below (no overlap), or one fixed-point unit inside.
inline void readRelativeBox(Reader& r, const std::vector<double>& boxes, double* box) {
    const size_t have = boxes.size() / 6;
    const size_t back = 1 + r.byte() % std::min<size_t>(have, 16);
    const double* other = &boxes[6 * (have - back)];
    const uint8_t relations = r.byte();
    for (int a = 0; a < 3; ++a) {
        const double lo = other[a], hi = other[a + 3];
        const double size = (r.byte() % 32) * 0.125;
        const double bounds[4][2] = {
            {lo, hi}, {hi, hi + size}, {lo - size, lo}, {lo + 1.0 / 64, hi - 1.0 / 64}};
        const int relation = (relations >> (2 * a)) & 3;
        box[a] = bounds[relation][0];
        box[a + 3] = bounds[relation][1];
    }
}

// One box: a mode byte, then its coordinates. Most modes stay inside the
// valid range; a scene that allows it also gets raw doubles and edge values.
inline void readBox(Reader& r, const std::vector<double>& boxes, bool anyValue, double* box) {
    uint8_t mode = r.byte() % 16;
    if (mode >= 7 && mode <= 10 && boxes.empty()) mode = 0;
    if (mode >= 13 && !anyValue) mode = 0;
    switch (mode) {
        case 0: case 1: case 2: case 3: case 4:  // dense cluster on a 1/4 grid
            for (int a = 0; a < 3; ++a) box[a] = static_cast<int8_t>(r.byte()) * 0.25;
            for (int a = 0; a < 3; ++a) box[a + 3] = box[a] + r.byte() * 0.0625;
            break;
        case 5: case 6:  // wider world, 1/8 grid
            for (int a = 0; a < 3; ++a) box[a] = r.raw<int16_t>() * 0.125;
            for (int a = 0; a < 3; ++a) box[a + 3] = box[a] + r.raw<uint16_t>() * 0.0078125;
            break;
        case 7: case 8: case 9: case 10:
            readRelativeBox(r, boxes, box);
            break;
        case 11: case 12:  // a few fixed-point units wide, units apart
            for (int a = 0; a < 3; ++a) box[a] = static_cast<int8_t>(r.byte()) / 64.0;
            for (int a = 0; a < 3; ++a) box[a + 3] = box[a] + (r.byte() % 4) / 64.0;
            break;
        case 13:  // any double, minimum above maximum included
            for (int a = 0; a < 6; ++a) box[a] = r.raw<double>();
            break;
        case 14:  // edge values
            for (int a = 0; a < 6; ++a) box[a] = specialCoordinate(r.byte());
            break;
        default: {  // a cluster box with one edge value
            const uint8_t which = r.byte();
            for (int a = 0; a < 3; ++a) box[a] = static_cast<int8_t>(r.byte()) * 0.25;
            for (int a = 0; a < 3; ++a) box[a + 3] = box[a] + 1.0;
            box[which % 6] = specialCoordinate(which / 6);
            break;
        }
    }
}

// Box counts where the code changes shape: around the group widths 4, 8
// and 16, the 64-position blocks and the 256-record sort limit, and a few
// large scenes for the parallel stages.
inline int32_t tableCount(uint8_t b) {
    static const int32_t counts[] = {2,   3,   4,   5,   7,   8,   9,   15,   16,   17,  31,
                                     32,  33,  47,  63,  64,  65,  127, 128,  129,  191, 252,
                                     255, 256, 257, 258, 320, 511, 513, 1025, 3000, 6000};
    return counts[b % (sizeof counts / sizeof counts[0])];
}

// A scene: a size byte, a copy byte, then boxes until the input ends or the
// count is reached. A size byte below 96 keeps the boxes as read; above, the
// count comes from tableCount and the boxes read are repeated to reach it,
// each repetition moved along X and Z by the copy byte's steps (a step of 0
// repeats keys exactly). Bit 7 of the copy byte allows values outside the
// valid range; such a scene holds at most `maxWild` boxes, since outside
// the range a run is not sorted and every probe scans all of it.
inline std::vector<double> readScene(Reader& r, size_t maxBoxes, size_t maxWild) {
    const uint8_t sizeByte = r.byte();
    const uint8_t copyByte = r.byte();
    const bool anyValue = (copyByte & 0x80) != 0;
    const double xSteps[] = {0.0, 1.0 / 64, 0.25, 0.5, 1.0, 3.0, 16.5, 100.0};
    const double zSteps[] = {0.0, 0.0, 1.0 / 64, 1.0, 4.0, 16.0, 0.0, 0.5};
    const double xStep = xSteps[copyByte & 7], zStep = zSteps[(copyByte >> 3) & 7];
    size_t count = sizeByte < 96 ? maxBoxes : static_cast<size_t>(tableCount(sizeByte));
    count = std::min(count, anyValue ? std::min(maxBoxes, maxWild) : maxBoxes);

    std::vector<double> boxes;
    while (!r.empty() && boxes.size() / 6 < count) {
        double box[6];
        readBox(r, boxes, anyValue, box);
        boxes.insert(boxes.end(), box, box + 6);
    }
    const size_t read = boxes.size() / 6;
    if (sizeByte < 96 || read == 0) return boxes;
    boxes.resize(6 * count);
    for (size_t i = read; i < count; ++i) {
        const double* from = &boxes[6 * (i % read)];
        const double rep = static_cast<double>(i / read);
        double* to = &boxes[6 * i];
        for (int a = 0; a < 6; ++a) to[a] = from[a];
        to[0] += rep * xStep;
        to[3] += rep * xStep;
        to[2] += rep * zStep;
        to[5] += rep * zStep;
    }
    return boxes;
}

// Finite and strictly within +-33,554,432: where the paths must agree.
inline bool coordinatesInRange(const std::vector<double>& boxes) {
    for (double v : boxes)
        if (!(v > -33554432.0 && v < 33554432.0)) return false;
    return true;
}

}  // namespace quorvex::fuzz
