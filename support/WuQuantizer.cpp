/*
 * Builds a palette of up to 256 colours by splitting boxes of a colour histogram with 32 levels
 * per channel. Moments counts each pixel into a cell by the top five bits of each channel. It then
 * turns the cells into cumulative sums, so Volume gets any box's totals from eight lookups.
 * Quantizer starts from one box covering the whole cube and repeatedly splits the box of largest
 * variance, at the cut that minimises the summed variance of the halves. It stops at the colour
 * limit or when no box can be split. Each box holding pixels contributes the mean colour of those
 * pixels.
 */
#include "support/WuQuantizer.h"

#include <algorithm>
#include <array>

namespace qv {
namespace {

constexpr int kSide = 33; // 32 cells per channel plus the zero plane of the cumulative sums
// Each moment array holds 33^3 = 35937 entries.
constexpr int kCells = kSide * kSide * kSide;

enum Axis { kRed, kGreen, kBlue };

struct Box {
    int r0 = 0, r1 = 0, g0 = 0, g1 = 0, b0 = 0, b1 = 0; // exclusive lower, inclusive upper
    // Counts cells, not pixels; a box of one cell cannot be cut.
    int Volume() const { return (r1 - r0) * (g1 - g0) * (b1 - b0); }
};

inline int Index(int r, int g, int b) {
    return (r * kSide + g) * kSide + b;
}

// Moments per histogram cell: pixel count, sums of red, green, blue, and of squared values.
struct Moments {
    // Indexed through Index; after Accumulate each entry holds a cumulative sum rather than one
    // cell's value.
    std::vector<int64_t> weight, red, green, blue;
    std::vector<double> squares;

    Moments() : weight(kCells), red(kCells), green(kCells), blue(kCells), squares(kCells) {}

    void Add(ConstPixels pixels) {
        for (int y = 0; y < pixels.height; ++y) {
            const uint8_t* p = pixels.TopRow(y);
            for (int x = 0; x < pixels.width; ++x, p += 4) {
                // Pixels are four bytes in blue, green, red order. Example: red 200 falls in level
                // 200 >> 3 = 25, stored at 26 because plane 0 stays zero.
                const int b = p[0], g = p[1], r = p[2];
                const int i = Index((r >> 3) + 1, (g >> 3) + 1, (b >> 3) + 1);
                ++weight[i];
                red[i] += r;
                green[i] += g;
                blue[i] += b;
                squares[i] += r * r + g * g + b * b;
            }
        }
    }

    // Turns the cell values into sums over the box from the origin to each cell.
    void Accumulate() {
        // line sums cells along blue within one (r, g) row, area[b] adds those rows over green
        // within plane r, and adding plane r - 1 extends the sum over red. Planes with index 0 are
        // never written, so lookups at a lower bound of 0 give 0.
        for (int r = 1; r < kSide; ++r) {
            std::array<int64_t, kSide> area{}, areaR{}, areaG{}, areaB{};
            std::array<double, kSide> area2{};
            for (int g = 1; g < kSide; ++g) {
                int64_t line = 0, lineR = 0, lineG = 0, lineB = 0;
                double line2 = 0;
                for (int b = 1; b < kSide; ++b) {
                    const int i = Index(r, g, b), below = Index(r - 1, g, b);
                    line += weight[i], lineR += red[i], lineG += green[i], lineB += blue[i];
                    line2 += squares[i];
                    area[b] += line, areaR[b] += lineR, areaG[b] += lineG, areaB[b] += lineB;
                    area2[b] += line2;
                    weight[i] = weight[below] + area[b];
                    red[i] = red[below] + areaR[b];
                    green[i] = green[below] + areaG[b];
                    blue[i] = blue[below] + areaB[b];
                    squares[i] = squares[below] + area2[b];
                }
            }
        }
    }
};

template <typename T> T Volume(const Box& c, const std::vector<T>& m) {
    // Inclusion-exclusion over the eight corners gives the total over the cells r0 < r <= r1, g0 <
    // g <= g1, b0 < b <= b1.
    return m[Index(c.r1, c.g1, c.b1)] - m[Index(c.r1, c.g1, c.b0)] - m[Index(c.r1, c.g0, c.b1)] +
           m[Index(c.r1, c.g0, c.b0)] - m[Index(c.r0, c.g1, c.b1)] + m[Index(c.r0, c.g1, c.b0)] +
           m[Index(c.r0, c.g0, c.b1)] - m[Index(c.r0, c.g0, c.b0)];
}

// The part of Volume that does not depend on the position of a cut along axis.
int64_t Bottom(const Box& c, Axis axis, const std::vector<int64_t>& m) {
    // Bottom plus Top at pos equals Volume of the box with its upper bound on that axis moved to
    // pos, which is the lower half of a cut at pos.
    switch (axis) {
    case kRed:
        return -m[Index(c.r0, c.g1, c.b1)] + m[Index(c.r0, c.g1, c.b0)] +
               m[Index(c.r0, c.g0, c.b1)] - m[Index(c.r0, c.g0, c.b0)];
    case kGreen:
        return -m[Index(c.r1, c.g0, c.b1)] + m[Index(c.r1, c.g0, c.b0)] +
               m[Index(c.r0, c.g0, c.b1)] - m[Index(c.r0, c.g0, c.b0)];
    default:
        return -m[Index(c.r1, c.g1, c.b0)] + m[Index(c.r1, c.g0, c.b0)] +
               m[Index(c.r0, c.g1, c.b0)] - m[Index(c.r0, c.g0, c.b0)];
    }
}

// The rest of Volume for a cut at position pos along axis.
int64_t Top(const Box& c, Axis axis, int pos, const std::vector<int64_t>& m) {
    switch (axis) {
    case kRed:
        return m[Index(pos, c.g1, c.b1)] - m[Index(pos, c.g1, c.b0)] - m[Index(pos, c.g0, c.b1)] +
               m[Index(pos, c.g0, c.b0)];
    case kGreen:
        return m[Index(c.r1, pos, c.b1)] - m[Index(c.r1, pos, c.b0)] - m[Index(c.r0, pos, c.b1)] +
               m[Index(c.r0, pos, c.b0)];
    default:
        return m[Index(c.r1, c.g1, pos)] - m[Index(c.r1, c.g0, pos)] - m[Index(c.r0, c.g1, pos)] +
               m[Index(c.r0, c.g0, pos)];
    }
}

class Quantizer {
public:
    // Add and Accumulate run once here, so every later query reads the cumulative sums.
    explicit Quantizer(ConstPixels pixels) {
        moments_.Add(pixels);
        moments_.Accumulate();
    }

    std::vector<Rgb> Palette(int maxColours) {
        std::vector<Box> boxes(static_cast<size_t>(maxColours));
        std::vector<double> variance(boxes.size(), 0.0);
        // Box 0 spans the whole cube, cells 1..32 on each axis.
        boxes[0].r1 = boxes[0].g1 = boxes[0].b1 = kSide - 1;
        int count = 1;
        size_t next = 0;
        // next is the box to split; a successful cut leaves one half in place and writes the other
        // half at index count.
        while (count < maxColours) {
            Box& box = boxes[next];
            Box& part = boxes[static_cast<size_t>(count)];
            if (Cut(box, part)) {
                // A one-cell box gets variance 0 so it is never picked again.
                variance[next] = box.Volume() > 1 ? Variance(box) : 0.0;
                variance[static_cast<size_t>(count)] = part.Volume() > 1 ? Variance(part) : 0.0;
                ++count;
            } else {
                variance[next] = 0.0; // cannot be split further
            }
            next = static_cast<size_t>(
                std::max_element(variance.begin(), variance.begin() + count) - variance.begin());
            // When every variance is 0 no box can be split further, and the palette ends with
            // fewer colours.
            if (variance[next] <= 0.0) break;
        }
        std::vector<Rgb> palette;
        for (int k = 0; k < count; ++k) {
            const Box& box = boxes[static_cast<size_t>(k)];
            const int64_t weight = Volume(box, moments_.weight);
            // Boxes without pixels give no colour, so the palette can be shorter than count.
            if (weight == 0) continue;
            // Integer division rounds each mean down, and the means of 8-bit values stay within
            // 0..255.
            palette.push_back({static_cast<uint8_t>(Volume(box, moments_.red) / weight),
                               static_cast<uint8_t>(Volume(box, moments_.green) / weight),
                               static_cast<uint8_t>(Volume(box, moments_.blue) / weight)});
        }
        return palette;
    }

private:
    double Variance(const Box& box) const {
        const double r = static_cast<double>(Volume(box, moments_.red));
        const double g = static_cast<double>(Volume(box, moments_.green));
        const double b = static_cast<double>(Volume(box, moments_.blue));
        const double squares = Volume(box, moments_.squares);
        // Gives the sum of squared distances of the box's pixels from their mean: the sum of
        // squares minus the squared channel sums divided by the pixel count.
        return squares -
               (r * r + g * g + b * b) / static_cast<double>(Volume(box, moments_.weight));
    }

    struct Sums {
        int64_t r, g, b, w;
    };

    // The summed sums of squares of two halves are fixed, so a larger total spread means a smaller
    // summed variance.
    static double Spread(const Sums& s) {
        return (static_cast<double>(s.r) * s.r + static_cast<double>(s.g) * s.g +
                static_cast<double>(s.b) * s.b) /
               static_cast<double>(s.w);
    }

    // The best cut of box along axis between first and last (exclusive): the position that
    // maximises the summed spread of both halves, or -1 when every cut leaves a half empty.
    double Maximize(const Box& box, Axis axis, int first, int last, int& cut,
                    const Sums& whole) const {
        const Sums base{Bottom(box, axis, moments_.red), Bottom(box, axis, moments_.green),
                        Bottom(box, axis, moments_.blue), Bottom(box, axis, moments_.weight)};
        // best starts at 0 and only a strictly larger spread replaces it, so ties keep the lowest
        // cut position.
        double best = 0.0;
        cut = -1;
        for (int i = first; i < last; ++i) {
            const Sums half{base.r + Top(box, axis, i, moments_.red),
                            base.g + Top(box, axis, i, moments_.green),
                            base.b + Top(box, axis, i, moments_.blue),
                            base.w + Top(box, axis, i, moments_.weight)};
            // Cuts that leave either half without pixels are skipped.
            if (half.w == 0) continue;
            const Sums other{whole.r - half.r, whole.g - half.g, whole.b - half.b,
                             whole.w - half.w};
            if (other.w == 0) continue;
            const double spread = Spread(half) + Spread(other);
            if (spread > best) {
                best = spread;
                cut = i;
            }
        }
        return best;
    }

    bool Cut(Box& box, Box& part) const {
        const Sums whole{Volume(box, moments_.red), Volume(box, moments_.green),
                         Volume(box, moments_.blue), Volume(box, moments_.weight)};
        int cutR, cutG, cutB;
        // Cut positions run from r0 + 1 to r1 - 1, so both halves keep at least one cell.
        const double maxR = Maximize(box, kRed, box.r0 + 1, box.r1, cutR, whole);
        const double maxG = Maximize(box, kGreen, box.g0 + 1, box.g1, cutG, whole);
        const double maxB = Maximize(box, kBlue, box.b0 + 1, box.b1, cutB, whole);
        part = box;
        // Only this branch is reached when all three maxima are 0, that is when every cut was
        // skipped; a strictly larger maxG or maxB always comes with a valid cut.
        if (maxR >= maxG && maxR >= maxB) {
            if (cutR < 0) return false;
            // box keeps (r0, cut] and part takes (cut, r1].
            part.r0 = box.r1 = cutR;
        } else if (maxG >= maxR && maxG >= maxB) {
            part.g0 = box.g1 = cutG;
        } else {
            part.b0 = box.b1 = cutB;
        }
        return true;
    }

    Moments moments_;
};

} // namespace

std::vector<Rgb> WuPalette(ConstPixels pixels, int maxColours) {
    // Empty pixels or a limit below 1 give an empty palette; larger limits are cut to 256.
    if (pixels.Empty() || maxColours < 1) return {};
    maxColours = std::min(maxColours, 256);
    return Quantizer(pixels).Palette(maxColours);
}

} // namespace qv
