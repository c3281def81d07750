// INVBitmap: a 32-bit bitmap held in a device-independent bitmap section selected into its
// own memory device context, with BMP and PNG conversion and zooming. Objects are shared
// through INVBitmapPtr and live as long as any reference; one thread uses a bitmap at a time.
#pragma once

#include "support/Bitmap.h"

#include <memory>
#include <string>
#include <windows.h>

namespace qv {

class INVBitmap;
using INVBitmapPtr = std::shared_ptr<INVBitmap>;

class INVBitmap {
public:
    virtual ~INVBitmap() = default;

    // Paints the bitmap with its top-left corner at x, y; stretched to width x height when both
    // are positive. False when the painting fails.
    virtual bool Draw(HDC dc, int x, int y, int width, int height) = 0;
    // The BMP file bytes (54-byte headers and the pixels as stored).
    virtual std::string AsBmpText() = 0;
    // Writes the BMP file; false on failure, which leaves no file behind and an existing file
    // unchanged.
    virtual bool SaveBmp(const std::string& file) = 0;
    // The PNG file bytes of a format (see PngText in support/Png.h; a grey result turns the
    // bitmap itself grey), or empty.
    virtual std::string AsPngText(int format) = 0;
    // Writes the PNG file as SaveBmp does; nothing is written when the PNG is empty.
    virtual bool SavePng(const std::string& file, int format) = 0;
    // A new bitmap scaled to fit a width x height box with the same proportions (ZoomSize in
    // support/Zoom.h), or none.
    virtual INVBitmapPtr Zoom(int width, int height) = 0;

    virtual int Width() const = 0;
    virtual int Height() const = 0;
    // The 40-byte information header (positive height: rows bottom-up; 32 bits, no compression).
    virtual const BITMAPINFOHEADER& Info() const = 0;
    // The memory device context the bitmap is selected into (owned by the bitmap).
    virtual HDC DC() const = 0;
    virtual HBITMAP Handle() const = 0;
    // The pixels, after any drawing through DC() has been flushed.
    virtual Pixels Bits() = 0;
};

// A new bitmap with all pixels 0, or none (size not a bitmap size, no memory, no device
// context).
INVBitmapPtr CreateNVBitmap(int width, int height);
// A new bitmap holding a copy of pixels, or none.
INVBitmapPtr CreateNVBitmap(ConstPixels pixels);
// A bitmap read from a BMP file, or none (file missing, unreadable or not a BMP it can decode).
INVBitmapPtr LoadBmpFile(const std::string& file);

// A screenshot: the virtual screen (the primary screen when the system reports no monitor),
// or with ownWindowsOnly the bounding box of the process's visible, not minimised top-level
// windows, white wherever no such window shows (another program's window in front of it, the
// space between windows). The mouse cursor is drawn in. None when there is nothing to take
// or any step fails.
INVBitmapPtr TakeScreenshot(bool ownWindowsOnly);

} // namespace qv
