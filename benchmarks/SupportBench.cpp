// Screenshot work on a 1920 x 1080 picture made to look like a desktop: a wallpaper gradient
// with fine noise, windows with title-bar gradients, panels, text-like strokes and a photo.
// Budgets on one core: colour PNG < 150 ms, grey PNG < 60 ms, zoom into 640 x 480 < 60 ms.
#include "support/Compression.h"
#include "support/Png.h"
#include "support/Zoom.h"

#include <benchmark/benchmark.h>

namespace qv {
namespace {

uint8_t Clamp(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

Rgb Desktop(int x, int y) {
    const uint32_t hash = static_cast<uint32_t>(x * 73856093) ^ static_cast<uint32_t>(y * 19349663);
    // The top three bits of the hash give 0..7, so the noise runs from -4 to 3.
    const int noise = static_cast<int>(hash >> 29) - 4;
    const bool inWindow = x >= 160 && x < 1400 && y >= 90 && y < 900;
    const bool inSecond = x >= 1100 && x < 1800 && y >= 500 && y < 1000;
    // The second window lies in front of the first: in their overlap (x 1100..1399, y 500..899)
    // this test fails and the pixel falls to the second window's branch.
    if (inWindow && !(inSecond && x >= 1100 && y >= 500)) {
        // Green rises from 60 at x = 160 to 183 at x = 1399.
        if (y < 120) return {0, Clamp(60 + (x - 160) / 10), 200}; // title bar
        if (x < 400) return {236, 236, 236};                      // tree panel
        if (y > 600 && y < 880 && x > 450 && x < 900)             // a photo
            return {Clamp(120 + (x - 450) / 4 + noise * 3), Clamp(90 + (y - 600) / 3 + noise * 2),
                    Clamp(60 + ((x + y) % 97) + noise)};
        // Text rows are 18 pixels high from y = 130 and glyph cells 9 pixels wide from x = 410;
        // rows above 130 give a negative remainder and stay white.
        const int line = (y - 130) % 18, column = (x - 410) % 9;
        // Only pixel rows 4..13 of a text row and columns 0..5 of a cell are inked, thinned
        // further by two modular patterns so the strokes vary.
        if (line > 3 && line < 14 && column < 6 && ((x / 9 * 7 + y / 18 * 13) % 11) < 8 &&
            ((x * 5 + y * 3) % 7) < 3)
            return {30, 30, Clamp(30 + (y / 18 % 3) * 60)}; // "text"
        return {255, 255, 255};
    }
    if (inSecond) {
        if (y < 530) return {40, 40, 48};
        // A checkerboard of 40-pixel squares.
        if ((x / 40 + y / 40) % 2) return {250, 250, 250};
        return {Clamp(200 + noise), Clamp(220 + noise), 255};
    }
    if (y > 1040) return {20, 30, 50}; // task bar
    // The wallpaper: red grows with y, green with x, blue stays near 140.
    return {Clamp(20 + y / 8 + noise), Clamp(60 + x / 16 + noise), Clamp(140 + noise)};
}

PixelBuffer MakeDesktop() {
    PixelBuffer image;
    image.Create(1920, 1080);
    const Pixels p = image.View();
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const Rgb c = Desktop(x, y);
            uint8_t* px = p.TopRow(y) + x * 4;
            // Bytes are stored blue, green, red, then a zero fourth byte.
            px[0] = c.blue, px[1] = c.green, px[2] = c.red, px[3] = 0;
        }
    return image;
}

const PixelBuffer& Screenshot() {
    // Built once on first use and shared by every benchmark of this file.
    static const PixelBuffer image = MakeDesktop();
    return image;
}

void ColourPngOfScreenshot(benchmark::State& state) {
    size_t bytes = 0;
    for (auto _ : state)
        bytes = ColourPng(Screenshot().View()).size();
    state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(ColourPngOfScreenshot)->Unit(benchmark::kMillisecond);

void GreyPngOfScreenshot(benchmark::State& state) {
    size_t bytes = 0;
    for (auto _ : state)
        bytes = GreyPng(Screenshot().View()).size();
    state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(GreyPngOfScreenshot)->Unit(benchmark::kMillisecond);

// Format 1 as the bitmap object runs it: grey PNG and the conversion of the bitmap in place.
void GreyFormatWithConversion(benchmark::State& state) {
    PixelBuffer copy;
    size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Restored untimed each iteration because format 1 converts the bitmap in place; otherwise
        // later passes would encode an already converted picture.
        copy = Screenshot();
        state.ResumeTiming();
        bytes = PngText(copy.View(), 1).size();
    }
    state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(GreyFormatWithConversion)->Unit(benchmark::kMillisecond);

void ZoomScreenshotInto640x480(benchmark::State& state) {
    int width = 0, height = 0;
    // The target size is computed once and its buffer reused, so the loop times only the zoom
    // itself.
    ZoomSize(1920, 1080, 640, 480, width, height);
    PixelBuffer zoomed;
    zoomed.Create(width, height);
    for (auto _ : state)
        benchmark::DoNotOptimize(ZoomPixels(Screenshot().View(), zoomed.View()));
    state.counters["width"] = width;
    state.counters["height"] = height;
}
BENCHMARK(ZoomScreenshotInto640x480)->Unit(benchmark::kMillisecond);

void CompressReportText(benchmark::State& state) {
    std::string report;
    // About 1 MiB of report lines whose numbers cycle through 0..976, so the text repeats every
    // 977 lines.
    for (int i = 0; report.size() < (1u << 20); ++i)
        report += "00401A3C +012 Quorvane.exe fMain.pas TMainForm.GoButtonClick line " +
                  std::to_string(i % 977) + "\r\n";
    size_t bytes = 0;
    for (auto _ : state)
        bytes = CompressText(report).size();
    // Input over output size from the last pass: 1 MiB packed into 64 KiB gives 16.
    state.counters["ratio"] = static_cast<double>(report.size()) / static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * report.size()));
}
BENCHMARK(CompressReportText)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace qv
