#include "support/Zoom.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace qv {
namespace {

struct Contributor {
    int position; // source position, already reflected into the image
    int weight;   // times 65536
};

// Contributors of every destination position: begin[i]..begin[i + 1] in list.
struct ContributorTable {
    std::vector<int> begin;
    std::vector<Contributor> list;
};

int Reflect(int64_t j, int old) {
    if (j < 0) j = -j;
    if (j >= old) j = 2 * static_cast<int64_t>(old) - 1 - j;
    // A very small image can reflect beyond its other edge.
    return static_cast<int>(std::clamp<int64_t>(j, 0, old - 1));
}

void AddContributor(ContributorTable& table, int64_t j, int old, double weight) {
    const int scaled = static_cast<int>(std::nearbyint(weight * 65536.0));
    if (scaled != 0) table.list.push_back({Reflect(j, old), scaled});
}

ContributorTable Contributors(int old, int size) {
    ContributorTable table;
    table.begin.reserve(static_cast<size_t>(size) + 1);
    const int64_t o = old, n = size;
    for (int64_t i = 0; i < n; ++i) {
        table.begin.push_back(static_cast<int>(table.list.size()));
        if (size < old) {
            const double f = static_cast<double>(size) / old;
            for (int64_t j = (o * (i - 2) - n + 1) / n; j <= (o * (i + 2) + n - 1) / n; ++j) {
                const double x = std::fabs(static_cast<double>(i) - static_cast<double>(j) * f);
                if (x < 2.0) AddContributor(table, j, old, f * MitchellKernel(x));
            }
        } else {
            const double centre = static_cast<double>(old) / size * static_cast<double>(i);
            for (int64_t j = (o * i - 3 * n + 1) / n; j <= (o * i + 3 * n - 1) / n; ++j) {
                const double x = std::fabs(centre - static_cast<double>(j));
                if (x < 2.0) AddContributor(table, j, old, MitchellKernel(x));
            }
        }
    }
    table.begin.push_back(static_cast<int>(table.list.size()));
    return table;
}

inline uint8_t Clamp(int64_t sum) {
    if (sum < 0) return 0;
    if (sum >= 255 * 65536 + 1) return 255;
    return static_cast<uint8_t>(sum >> 16);
}

// One resampled pixel from count pixels at stride apart.
inline void Resample(const Contributor* c, const Contributor* end, const uint8_t* base,
                     size_t stride, uint8_t* out) {
    int64_t b = 0, g = 0, r = 0;
    for (; c != end; ++c) {
        const uint8_t* p = base + static_cast<size_t>(c->position) * stride;
        b += static_cast<int64_t>(c->weight) * p[0];
        g += static_cast<int64_t>(c->weight) * p[1];
        r += static_cast<int64_t>(c->weight) * p[2];
    }
    out[0] = Clamp(b);
    out[1] = Clamp(g);
    out[2] = Clamp(r);
    out[3] = 0;
}

// Throws std::bad_alloc when the tables or the intermediate rows do not fit in memory.
void ZoomInto(ConstPixels source, Pixels destination) {
    const ContributorTable across = Contributors(source.width, destination.width);
    const ContributorTable down = Contributors(source.height, destination.height);
    // Horizontal pass over every source row into a buffer of destination width (rows top
    // first); the vertical pass reads it column by column. The arithmetic is the same as for
    // one destination column at a time, in an order that reads memory sequentially.
    const size_t middleStride = static_cast<size_t>(destination.width) * 4;
    std::vector<uint8_t> middle(middleStride * static_cast<size_t>(source.height));
    for (int y = 0; y < source.height; ++y) {
        const uint8_t* row = source.TopRow(y);
        uint8_t* out = middle.data() + middleStride * static_cast<size_t>(y);
        for (int i = 0; i < destination.width; ++i, out += 4)
            Resample(across.list.data() + across.begin[i], across.list.data() + across.begin[i + 1],
                     row, 4, out);
    }
    for (int y = 0; y < destination.height; ++y) {
        uint8_t* out = destination.TopRow(y);
        const Contributor* first = down.list.data() + down.begin[y];
        const Contributor* last = down.list.data() + down.begin[y + 1];
        for (int i = 0; i < destination.width; ++i, out += 4)
            Resample(first, last, middle.data() + static_cast<size_t>(i) * 4, middleStride, out);
    }
}

} // namespace

double MitchellKernel(double x) {
    if (x < 1.0) return (7.0 / 6.0) * x * x * x - 2.0 * x * x + 8.0 / 9.0;
    if (x < 2.0) return ((-7.0 / 18.0) * x + 2.0) * x * x - (10.0 / 3.0) * x + 16.0 / 9.0;
    return 0.0;
}

bool ZoomSize(int width, int height, int boxWidth, int boxHeight, int& zoomedWidth,
              int& zoomedHeight) {
    if (width <= 0 || height <= 0 || boxWidth <= 0 || boxHeight <= 0) return false;
    const int64_t w = width, h = height, bw = boxWidth, bh = boxHeight;
    zoomedWidth = boxWidth;
    zoomedHeight = boxHeight;
    if (w * bh != h * bw) {
        if (h * 65536 / bh < w * 65536 / bw)
            zoomedHeight = static_cast<int>(std::max<int64_t>(1, bw * h / w));
        else
            zoomedWidth = static_cast<int>(std::max<int64_t>(1, bh * w / h));
    }
    return true;
}

bool ZoomPixels(ConstPixels source, Pixels destination) {
    if (source.Empty() || destination.Empty()) return false;
    try {
        ZoomInto(source, destination);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

} // namespace qv
