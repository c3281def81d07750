/*
 * Wraps a 32-bit DIB section selected into a memory device context, so GDI can draw it and code
 * can reach its pixels through Bits. Bitmaps come from a size, from copied pixels or from a
 * decoded BMP file. Saving encodes through BmpText or PngText and writes with WriteFileReplacing.
 * Zoom fits a box with ZoomSize and resamples into a new bitmap with ZoomPixels.
 */
#include "support/win/NVBitmap.h"

#include "support/BmpFile.h"
#include "support/FileAccess.h"
#include "support/Png.h"
#include "support/Zoom.h"

#include <cstring>
#include <new>

namespace qv {
namespace {

class TINVBitmap final : public INVBitmap {
public:
    TINVBitmap() = default;
    TINVBitmap(const TINVBitmap&) = delete;
    TINVBitmap& operator=(const TINVBitmap&) = delete;

    // The original object is put back first: a bitmap still selected into a DC cannot be deleted.
    ~TINVBitmap() override {
        if (dc_) {
            if (previous_) SelectObject(dc_, previous_);
            DeleteDC(dc_);
        }
        if (bitmap_) DeleteObject(bitmap_);
    }

    // On failure the handles made so far stay in the members for the destructor to free. A 100 x
    // 50 bitmap gives biSizeImage 20000.
    bool Create(int width, int height) {
        if (!IsBitmapSize(width, height)) return false;
        info_.biSize = sizeof(BITMAPINFOHEADER);
        info_.biWidth = width;
        info_.biHeight = height;
        info_.biPlanes = 1;
        info_.biBitCount = 32;
        info_.biCompression = BI_RGB;
        info_.biSizeImage = static_cast<DWORD>(width) * static_cast<DWORD>(height) * 4;
        BITMAPINFO bitmapInfo{};
        bitmapInfo.bmiHeader = info_;
        dc_ = CreateCompatibleDC(nullptr);
        if (!dc_) return false;
        bitmap_ = CreateDIBSection(dc_, &bitmapInfo, DIB_RGB_COLORS, &bits_, nullptr, 0);
        if (!bitmap_ || !bits_) return false;
        previous_ = SelectObject(dc_, bitmap_);
        return previous_ != nullptr && previous_ != HGDI_ERROR;
    }

    // A positive width and height stretch with HALFTONE, which needs the brush origin reset after
    // the mode is set; otherwise the bitmap is copied at its own size.
    bool Draw(HDC dc, int x, int y, int width, int height) override {
        if (width > 0 && height > 0) {
            SetStretchBltMode(dc, HALFTONE);
            SetBrushOrgEx(dc, 0, 0, nullptr);
            return StretchBlt(dc, x, y, width, height, dc_, 0, 0, Width(), Height(), SRCCOPY);
        }
        return BitBlt(dc, x, y, Width(), Height(), dc_, 0, 0, SRCCOPY);
    }

    // Running out of memory gives an empty string, which SaveBmp treats as failure.
    std::string AsBmpText() override {
        try {
            return BmpText(Bits());
        } catch (const std::bad_alloc&) {
            return {};
        }
    }

    bool SaveBmp(const std::string& file) override {
        const std::string bytes = AsBmpText();
        return !bytes.empty() && WriteFileReplacing(file, bytes);
    }

    std::string AsPngText(int format) override { return PngText(Bits(), format); }

    bool SavePng(const std::string& file, int format) override {
        const std::string bytes = AsPngText(format);
        return !bytes.empty() && WriteFileReplacing(file, bytes);
    }

    // Keeps the proportions: 400 x 200 into a 100 x 100 box gives 100 x 50. An empty box, or a
    // failed allocation or resampling, gives an empty pointer.
    INVBitmapPtr Zoom(int width, int height) override {
        int zoomedWidth = 0, zoomedHeight = 0;
        if (!ZoomSize(Width(), Height(), width, height, zoomedWidth, zoomedHeight)) return {};
        INVBitmapPtr zoomed = CreateNVBitmap(zoomedWidth, zoomedHeight);
        if (!zoomed || !ZoomPixels(Bits(), zoomed->Bits())) return {};
        return zoomed;
    }

    int Width() const override { return info_.biWidth; }
    int Height() const override { return info_.biHeight; }
    const BITMAPINFOHEADER& Info() const override { return info_; }
    HDC DC() const override { return dc_; }
    HBITMAP Handle() const override { return bitmap_; }

    Pixels Bits() override {
        GdiFlush(); // GDI may still be drawing into the section
        return {static_cast<uint8_t*>(bits_), Width(), Height()};
    }

private:
    BITMAPINFOHEADER info_{};
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    void* bits_ = nullptr;
};

} // namespace

// A failed Create drops the object here, and its destructor frees what was made.
INVBitmapPtr CreateNVBitmap(int width, int height) {
    try {
        auto bitmap = std::make_shared<TINVBitmap>();
        if (!bitmap->Create(width, height)) return {};
        return bitmap;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

INVBitmapPtr CreateNVBitmap(ConstPixels pixels) {
    if (pixels.Empty()) return {};
    INVBitmapPtr bitmap = CreateNVBitmap(pixels.width, pixels.height);
    // The new bitmap has the same width and height, so the copy fills it in the source's row
    // order.
    if (bitmap) std::memcpy(bitmap->Bits().bits, pixels.bits, pixels.ByteSize());
    return bitmap;
}

INVBitmapPtr LoadBmpFile(const std::string& file) {
    std::string bytes;
    PixelBuffer pixels;
    try {
        // Read errors, decode errors and running out of memory all give an empty pointer.
        if (!ReadWholeFile(file, bytes) || !DecodeBmp(bytes, pixels)) return {};
    } catch (const std::bad_alloc&) {
        return {};
    }
    return CreateNVBitmap(pixels.View());
}

} // namespace qv
