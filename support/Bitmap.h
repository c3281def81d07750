// 32-bit pixel buffers laid out as a Windows device-independent bitmap holds them: rows
// bottom-up (the first row in memory is the bottom row of the image), 4 bytes per pixel in
// memory order blue, green, red, reserved, rows without padding (width * 4 bytes). The pixel
// work (BMP and PNG files, quantizer, zoom) runs on these views, whether the bytes belong
// to a PixelBuffer or to a DIB section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv {

// Largest bitmap the support code creates or accepts: 64 Mi pixels (256 MiB).
inline constexpr int64_t kMaxPixels = int64_t{1} << 26;

struct ConstPixels {
    const uint8_t* bits = nullptr;
    int width = 0;
    int height = 0;

    // The row that is y-th from the top of the image.
    const uint8_t* TopRow(int y) const {
        return bits + static_cast<size_t>(height - 1 - y) * static_cast<size_t>(width) * 4;
    }
    size_t ByteSize() const { return static_cast<size_t>(width) * static_cast<size_t>(height) * 4; }
    bool Empty() const { return bits == nullptr || width <= 0 || height <= 0; }
};

struct Pixels {
    uint8_t* bits = nullptr;
    int width = 0;
    int height = 0;

    uint8_t* TopRow(int y) const {
        return bits + static_cast<size_t>(height - 1 - y) * static_cast<size_t>(width) * 4;
    }
    size_t ByteSize() const { return static_cast<size_t>(width) * static_cast<size_t>(height) * 4; }
    bool Empty() const { return bits == nullptr || width <= 0 || height <= 0; }
    operator ConstPixels() const { return {bits, width, height}; }
};

// Whether a width and height make a bitmap the support code handles (both positive, at most
// kMaxPixels pixels).
bool IsBitmapSize(int64_t width, int64_t height);

// Pixels owned in memory (all bytes 0 when created).
class PixelBuffer {
public:
    PixelBuffer() = default;
    // False (and an empty buffer) when the size is not a bitmap size or memory runs out.
    bool Create(int width, int height);
    Pixels View() { return {bytes_.data(), width_, height_}; }
    ConstPixels View() const { return {bytes_.data(), width_, height_}; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Empty() const { return bytes_.empty(); }

private:
    std::vector<uint8_t> bytes_;
    int width_ = 0;
    int height_ = 0;
};

} // namespace qv
