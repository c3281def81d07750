// Screenshots of the progress window with each big glyph and without one, and of a sheet of
// every glyph at its size and enlarged, drawn through the shared glyph routine. They run inside
// Wine's virtual desktop (ctest: ui_window_screenshots), where windows have frames, and are
// kept in <build>/screenshots; in the plain test run they are disabled. Each picture is also
// checked: the glyph on the real window is the blend of its resource over the button face.
#include "crashreport/ui/GlyphResource.h"
#include "crashreport/ui/win/GlyphDraw.h"
#include "crashreport/ui/win/ProgressAlertWin.h"
#include "support/win/NVBitmap.h"
#include "tests/support/win/PumpMessages.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace qv {
namespace {

// `wine explorer /desktop=...` does not pass the exit code on: it goes to QV_EXIT_CODE_FILE.
class TExitCodeWriter : public ::testing::EmptyTestEventListener {
    void OnTestProgramEnd(const ::testing::UnitTest& test) override {
        if (const char* path = std::getenv("QV_EXIT_CODE_FILE")) {
            if (FILE* file = std::fopen(path, "w")) {
                std::fprintf(file, "%d\n", test.Passed() ? 0 : 1);
                std::fclose(file);
            }
        }
    }
};

const bool exitCodeWriter = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new TExitCodeWriter);
    return true;
}();

void Pump(DWORD milliseconds) {
    test::PumpMessages(milliseconds);
}

std::string ShotPath(const std::string& name) {
    const std::string dir = QV_BINARY_DIR "/screenshots";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir + "/" + name;
}

// The window as the screen shows it, frame included.
INVBitmapPtr Capture(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    INVBitmapPtr bitmap = CreateNVBitmap(r.right - r.left, r.bottom - r.top);
    if (!bitmap) return nullptr;
    HDC screen = GetDC(nullptr);
    BitBlt(bitmap->DC(), 0, 0, bitmap->Width(), bitmap->Height(), screen, r.left, r.top, SRCCOPY);
    ReleaseDC(nullptr, screen);
    GdiFlush();
    Pixels pixels = bitmap->Bits();
    for (size_t i = 3; i < pixels.ByteSize(); i += 4)
        pixels.bits[i] = 0xFF; // screen alpha is 0
    return bitmap;
}

// Pixel (x, y) of the capture, top row 0, as 0x00RRGGBB.
uint32_t PixelAt(const INVBitmapPtr& bitmap, int x, int y) {
    const uint8_t* p = bitmap->Bits().TopRow(y) + 4 * x;
    return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}

uint32_t Face() {
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    return static_cast<uint32_t>(GetRValue(face)) << 16 |
           static_cast<uint32_t>(GetGValue(face)) << 8 | GetBValue(face);
}

// Number of pixels of the glyph at (x, y) of the capture that differ from its blend.
int GlyphDifferences(const INVBitmapPtr& shot, int x, int y, const char* name, int size) {
    const auto glyph = FindGlyph(nullptr, name, size);
    if (!glyph) return -1;
    int wrong = 0;
    for (int j = 0; j < size; ++j)
        for (int i = 0; i < size; ++i)
            wrong += PixelAt(shot, x + i, y + j) != BlendGlyphPixel(Face(), glyph->At(i, j));
    return wrong;
}

struct TShotCase {
    const char* glyph; // null: none
    const char* title;
    const char* file;
};

TEST(WindowShots, DISABLED_ProgressWindowWithEachGlyph) {
    const TShotCase cases[] = {
        {"BVISEND32", "Sending the bug report", "progress-send32.png"},
        {"BVIPLWAIT", "Please wait", "progress-plwait.png"},
        {"BVIBIG", "Bug report", "progress-big.png"},
        {nullptr, "Sending the bug report", "progress-no-glyph.png"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        IProgressAlert* alert = CreateProgressAlert(cases[i].title, nullptr, cases[i].glyph);
        ASSERT_TRUE(alert);
        alert->AddArea("Connecting to the mail server...", 10);
        alert->AddArea("Sending the bug report (2 of 3 attachments)...", 80);
        alert->AddArea("Closing the connection...", 10);
        alert->AreaDone();
        ASSERT_TRUE(alert->Show(nullptr, true)) << "case " << i;
        alert->SetPosition(620);
        Pump(300);
        HWND window = FindWindowA(kProgressAlertClass, cases[i].title);
        ASSERT_TRUE(window) << "case " << i;
        const INVBitmapPtr shot = Capture(window);
        ASSERT_TRUE(shot) << "case " << i;
        EXPECT_TRUE(shot->SavePng(ShotPath(cases[i].file), 0)) << "case " << i;
        if (cases[i].glyph) {
            POINT origin{9, 9};
            ClientToScreen(window, &origin);
            RECT frame{};
            GetWindowRect(window, &frame);
            EXPECT_EQ(0, GlyphDifferences(shot, origin.x - frame.left, origin.y - frame.top,
                                          cases[i].glyph, kBigGlyph))
                << "case " << i;
        }
        alert->Release();
        EXPECT_FALSE(IsWindow(window)) << "case " << i;
    }
}

const char* const kSheet[] = {"BVISEND",     "BVISAVE",    "BVIPRINT", "BVISHOW",
                              "BVICONTINUE", "BVIRESTART", "BVICLOSE", "BVICANTCONTINUE",
                              "BVIBIG",      "BVIPLWAIT",  "BVISEND32"};
constexpr int kCell = 40;     // one glyph per cell at its size
constexpr int kZoomCell = 72; // the enlarged row below: 64 x 64 pixels each

// Glyph i at its size in the top row, enlarged to 64 x 64 (16 x 16 four times, 32 x 32 twice)
// below.
LRESULT CALLBACK SheetProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_PAINT) return DefWindowProcA(window, message, wParam, lParam);
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    for (size_t i = 0; i < std::size(kSheet); ++i) {
        const int size = FindGlyph(nullptr, kSheet[i], kBigGlyph) ? kBigGlyph : kSmallGlyph;
        const int x = 8 + static_cast<int>(i) * kCell + (kBigGlyph - size) / 2;
        DrawGlyph(dc, x, 8 + (kBigGlyph - size) / 2, nullptr, kSheet[i], size,
                  GetSysColor(COLOR_BTNFACE));
        StretchBlt(dc, 8 + static_cast<int>(i) * kZoomCell, 56, 64, 64, dc, x,
                   8 + (kBigGlyph - size) / 2, size, size, SRCCOPY);
    }
    EndPaint(window, &paint);
    return 0;
}

TEST(WindowShots, DISABLED_GlyphSheet) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = SheetProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = "QvGlyphSheet";
    RegisterClassA(&windowClass);
    RECT r{0, 0, 8 + static_cast<int>(std::size(kSheet)) * kZoomCell, 56 + 64 + 8};
    AdjustWindowRectEx(&r, WS_CAPTION | WS_SYSMENU, FALSE, 0);
    HWND window = CreateWindowExA(
        0, "QvGlyphSheet", "Crash reporter glyphs", WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 10, 10,
        r.right - r.left, r.bottom - r.top, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_TRUE(window);
    Pump(300);
    const INVBitmapPtr shot = Capture(window);
    ASSERT_TRUE(shot);
    EXPECT_TRUE(shot->SavePng(ShotPath("glyphs-window.png"), 0));
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    RECT frame{};
    GetWindowRect(window, &frame);
    for (size_t i = 0; i < std::size(kSheet); ++i) {
        const int size = FindGlyph(nullptr, kSheet[i], kBigGlyph) ? kBigGlyph : kSmallGlyph;
        const int x =
            origin.x - frame.left + 8 + static_cast<int>(i) * kCell + (kBigGlyph - size) / 2;
        const int y = origin.y - frame.top + 8 + (kBigGlyph - size) / 2;
        EXPECT_EQ(0, GlyphDifferences(shot, x, y, kSheet[i], size)) << kSheet[i];
    }
    DestroyWindow(window);
}

} // namespace
} // namespace qv
