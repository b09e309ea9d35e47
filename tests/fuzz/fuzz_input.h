#pragma once

// Turns fuzzer bytes into configurations and boxes. Every byte string is a
// valid input: reads past the end give zeros.

#include <algorithm>
#include <cmath>
#include <cstdint>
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

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

struct FuzzConfig {
    int32_t maxPairsPerBox;
    int32_t cellSize;
    int32_t reserved;
    int32_t threadCount;
    bool withDensity;
};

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

// 0 to 16 threads, mostly few (a run with many is slow, and few reach the
// same code); now and then a negative count, which push refuses.
inline int32_t readThreadCount(Reader& r) {
    const uint8_t b = r.byte();
    if (b % 32 == 31) return -1 - b / 32;
    return b < 192 ? b % 5 : 5 + b % 12;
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

// One box: a mode byte, then its coordinates. Small modes overlap a lot;
// the others reach every double.
inline void readBox(Reader& r, double* box) {
    const uint8_t mode = r.byte();
    switch (mode % 4) {
        case 0:  // dense cluster on a 1/4 grid
            for (int a = 0; a < 3; ++a) box[a] = static_cast<int8_t>(r.byte()) * 0.25;
            for (int a = 0; a < 3; ++a) box[a + 3] = box[a] + r.byte() * 0.0625;
            break;
        case 1:  // wider world, 1/8 grid
            for (int a = 0; a < 3; ++a) box[a] = r.raw<int16_t>() * 0.125;
            for (int a = 0; a < 3; ++a) box[a + 3] = box[a] + r.raw<uint16_t>() * 0.0078125;
            break;
        case 2:  // any double, minimum above maximum included
            for (int a = 0; a < 6; ++a) box[a] = r.raw<double>();
            break;
        default:  // edge values
            for (int a = 0; a < 6; ++a) box[a] = specialCoordinate(r.byte());
            break;
    }
}

// The boxes of the rest of the input, then copies of them shifted along X
// so that small inputs also reach the radix sort and many blocks.
inline std::vector<double> readBoxes(Reader& r, size_t maxBoxes) {
    const uint8_t tiling = r.byte();
    const int copiesTable[] = {1, 1, 1, 2, 3, 8, 40, 120};
    const int copies = copiesTable[tiling % 8];
    const double shift = (tiling >> 3) * 0.5;
    const size_t boxLimit = maxBoxes / static_cast<size_t>(copies);
    std::vector<double> boxes;
    while (!r.empty() && boxes.size() / 6 < boxLimit) {
        double box[6];
        readBox(r, box);
        boxes.insert(boxes.end(), box, box + 6);
    }
    const size_t base = boxes.size();
    for (int c = 1; c < copies; ++c)
        for (size_t i = 0; i < base; ++i)
            boxes.push_back(boxes[i] + (i % 6 == 0 || i % 6 == 3 ? c * shift : 0.0));
    return boxes;
}

// Finite and strictly within +-33,554,432: where the paths must agree.
inline bool coordinatesInRange(const std::vector<double>& boxes) {
    for (double v : boxes)
        if (!(v > -33554432.0 && v < 33554432.0)) return false;
    return true;
}

}  // namespace quorvex::fuzz
