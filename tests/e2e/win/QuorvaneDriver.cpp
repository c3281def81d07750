/*
 * Drives Quorvane.exe from a test. Path and golden-report helpers turn build files into expected
 * report lines, and TempFolder holds one test's data files. QuorvaneWindow starts the program and
 * finds every main-window control once; its steps then post clicks and wait for a visible effect,
 * such as a dialog closing or the report text changing. Screen checks capture pixels with GDI and
 * compare them with what this code draws itself: a label's text on the button face, or each system
 * message-box icon on the captured background. Most waits poll through WaitUntil, so a step
 * returns false or null on timeout instead of blocking.
 */
#include "tests/e2e/win/QuorvaneDriver.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>

namespace e2e {
namespace {

// Control ids of the system's dialogs: the file name box of the open-file dialog (a combo box
// holding an edit, or a plain edit), and the text of a message box.
constexpr int FileNameCombo = 0x47C;
constexpr int FileNameEdit = 0x480;
constexpr int MessageBoxText = 0xFFFF;

// Depth-first in child z-order: a child's whole subtree is searched before its next sibling, so
// the first match in that order wins. Root itself is not tested, and the result is null when
// nothing below it has the class.
HWND FindByClass(HWND root, const std::string& className) {
    for (HWND child : Children(root)) {
        if (ClassOf(child) == className) return child;
        if (HWND inner = FindByClass(child, className)) return inner;
    }
    return nullptr;
}

} // namespace

// Only forward slashes change, so "C:/b/Quorvane.exe" becomes "C:\b\Quorvane.exe". The string is
// taken by value, which leaves the caller's copy as it was.
std::string WindowsPath(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

std::string QuorvaneExe() {
    // QV_BINARY_DIR must expand to a string literal, because it is joined to the following literal
    // at compile time.
    return WindowsPath(QV_BINARY_DIR "/Quorvane.exe");
}

std::string SourcePath(const std::string& relative) {
    return WindowsPath(QV_SOURCE_DIR "/" + relative);
}

std::string ScreenshotPath(const std::string& fileName) {
    return WindowsPath(QV_BINARY_DIR "/screenshots/" + fileName);
}

// Binary mode keeps CR bytes, and the loop strips one only when it sits right before an LF; a lone
// CR stays in the line. So "a\r\nb\n" gives {"a","b"} and "a\n\nb" gives {"a","","b"}. If the file
// cannot be opened, nothing is read and the result is empty.
std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    std::vector<std::string> lines;
    std::string line;
    for (char c : content.str()) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    // A last line without an end is kept, but the empty tail after a final LF is not, so "a\n"
    // gives one line rather than two.
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::vector<std::string> Paragraphs(const std::string& text) {
    // Starting with one empty paragraph gives text before the first break a place to go. Each
    // break, with CR LF counted once, opens a new one: "x\r\ny" gives {"x","y"}, "x\r" gives
    // {"x",""}, and empty text gives {""}.
    std::vector<std::string> paragraphs{""};
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            paragraphs.emplace_back();
        } else {
            paragraphs.back() += text[i];
        }
    }
    return paragraphs;
}

std::vector<std::string> ExpectedReport(const std::string& goldenName, const std::string& path) {
    std::vector<std::string> lines = ReadLines(SourcePath("tests/analysis/golden/" + goldenName));
    if (!lines.empty()) lines[0] = path; // the golden files name the data file without folder
    return lines;
}

// The process id and tick count keep folders from parallel test processes, and from one process at
// different times, apart. GetTempPathA's result ends in a backslash, so the name is appended
// directly.
TempFolder::TempFolder() {
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    folder_ = std::string(temp) + "qv-e2e-" + std::to_string(GetCurrentProcessId()) + "-" +
              std::to_string(GetTickCount());
    CreateDirectoryA(folder_.c_str(), nullptr);
}

// Only plain files directly inside are deleted. Entries flagged as directories, including "." and
// "..", are skipped before the folder itself is removed.
TempFolder::~TempFolder() {
    WIN32_FIND_DATAA entry{};
    HANDLE search = FindFirstFileA((folder_ + "\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileA(Path(entry.cFileName).c_str());
        } while (FindNextFileA(search, &entry));
        FindClose(search);
    }
    RemoveDirectoryA(folder_.c_str());
}

std::string TempFolder::Write(const std::string& name, const std::string& content) {
    // Binary mode writes content byte for byte, with no LF to CR LF translation. The temporary
    // stream is flushed and closed at the end of this statement, before the path is handed back
    // for loading.
    std::ofstream(Path(name), std::ios::binary) << content;
    return Path(name);
}

// Each stage returns at the first missing window and leaves ready_ false. The edits are found by
// their starting texts "1" and "1.0", and check and group boxes by class "Button", so this lookup
// only works before anything changes those texts.
QuorvaneWindow::QuorvaneWindow(const std::string& exe) : program(exe) {
    if (!program.Started()) return;
    form = WaitForWindow(program.Id(), "TMainForm", "Quorvane");
    if (!form) return;
    panel = FindByClass(form, "TPanel");
    report = FindByClass(form, "RichEdit20A");
    if (!panel || !report) return;
    loadButton = FindDescendant(panel, "Button", "Load Data");
    analyzeButton = FindDescendant(panel, "Button", "Analyze");
    randomBox = FindDescendant(panel, "Button", "Random Effects");
    fixedEdit = FindDescendant(panel, "Edit", "1");
    propEdit = FindDescendant(panel, "Edit", "1.0");
    closeButton = FindDescendant(panel, "Button", "&Close");
    aboutButton = FindDescendant(panel, "Button", "About");
    groupBox = FindDescendant(panel, "Button", "Group Analysis");
    dataLabel = FindDescendant(panel, "Static", "No Data");
    fixedLabel = FindDescendant(panel, "Static", "Fixed # of Studies");
    propLabel = FindDescendant(panel, "Static", "Size Relative to Mean");
    ready_ = loadButton && analyzeButton && randomBox && fixedEdit && propEdit && closeButton &&
             aboutButton && groupBox && dataLabel && fixedLabel && propLabel;
}

// Press only posts BM_CLICK, so the dialog is then awaited among the process's visible top-level
// windows. The name box is the Edit inside the combo when the combo exists, otherwise the plain
// edit. True means only that the dialog went away, not that the file loaded.
bool QuorvaneWindow::LoadThroughDialog(const std::string& path) {
    Press(loadButton);
    HWND dialog = WaitForWindow(program.Id(), "#32770", "Open");
    if (!dialog) return false;
    HWND combo = GetDlgItem(dialog, FileNameCombo);
    HWND edit = combo ? FindByClass(combo, "Edit") : GetDlgItem(dialog, FileNameEdit);
    if (!edit) return false;
    SetTextOf(edit, path);
    Press(GetDlgItem(dialog, IDOK));
    return WaitForWindowGone(dialog);
}

bool QuorvaneWindow::CancelLoad() {
    Press(loadButton);
    HWND dialog = WaitForWindow(program.Id(), "#32770", "Open");
    if (!dialog) return false;
    Press(GetDlgItem(dialog, IDCANCEL));
    return WaitForWindowGone(dialog);
}

// Any change to the report text counts as done, an error text included. Analysing twice with the
// same report leaves the text unchanged, so the wait runs the full 20 s and returns false.
bool QuorvaneWindow::Analyze() {
    std::string before = TextOf(report);
    Press(analyzeButton);
    return WaitUntil([&] { return TextOf(report) != before; }, 20000);
}

void QuorvaneWindow::SetRandomEffects(bool checked) {
    // A click toggles the box, so it is pressed only when the current state differs from the
    // wanted one. The wait gives the posted click time to land, and its result is not used.
    if ((SendMessageA(randomBox, BM_GETCHECK, 0, 0) == BST_CHECKED) != checked) Press(randomBox);
    WaitUntil(
        [&] { return (SendMessageA(randomBox, BM_GETCHECK, 0, 0) == BST_CHECKED) == checked; });
}

bool QuorvaneWindow::HiddenControlsHidden() const {
    for (HWND control : {fixedEdit, propEdit, groupBox, fixedLabel, propLabel})
        if (IsWindowVisible(control) || HasStyle(control, WS_VISIBLE)) return false;
    return true;
}

HWND QuorvaneWindow::WaitForMessageBox(DWORD timeoutMs) const {
    return WaitForWindow(program.Id(), "#32770", "Quorvane", timeoutMs);
}

std::optional<DWORD> QuorvaneWindow::Close() {
    // Posting rather than sending keeps the test from blocking if closing opens a box of its own;
    // the program then gets up to 20 s to exit.
    PostMessageA(form, WM_CLOSE, 0, 0);
    return program.WaitForExit(20000);
}

namespace {

// The pixels of a screen rectangle (0x00RRGGBB, rows top to bottom).
std::vector<std::uint32_t> ScreenPixels(const RECT& area) {
    // width * height pixels in vector order. The negative height in the header makes a top-down
    // DIB, so row 0 of the bits is the top row, as in `pixels`.
    int width = area.right - area.left, height = area.bottom - area.top;
    std::vector<std::uint32_t> pixels(static_cast<size_t>(width * height));
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof info.bmiHeader, width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY);
    GdiFlush();
    const auto* source = static_cast<const std::uint32_t*>(bits);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = source[i] & 0xFFFFFF;
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return pixels;
}

// How many pixels of `shown` differ from the system icon drawn on the same background.
size_t IconDifference(const std::vector<std::uint32_t>& shown, int width, int height,
                      LPCSTR systemIcon) {
    // The canvas is filled with the captured top-left pixel, taken as the background behind the
    // icon. The icon is drawn at its default size at the origin, and every pixel of `shown` is
    // compared, so `shown` must hold width * height entries.
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof info.bmiHeader, width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    auto* pixels = static_cast<std::uint32_t*>(bits);
    std::fill(pixels, pixels + width * height, shown.empty() ? 0 : shown[0]);
    DrawIconEx(memory, 0, 0, LoadIconA(nullptr, systemIcon), 0, 0, 0, nullptr, DI_NORMAL);
    GdiFlush();
    size_t differing = 0;
    for (size_t i = 0; i < shown.size(); ++i)
        differing += (pixels[i] & 0xFFFFFF) != shown[i];
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return differing;
}

// Whether the box shows the system's error icon: its icon control, as painted on the screen,
// matches the error icon better than any other message-box icon, and nearly exactly.
bool ShowsErrorIcon(HWND box) {
    HWND icon = nullptr;
    for (HWND child : Children(box))
        if (ClassOf(child) == "Static" && HasStyle(child, SS_ICON)) icon = child;
    if (!icon) return false;
    return WaitUntil(
        [&] {
            RECT area{};
            GetWindowRect(icon, &area);
            // The capture is clamped to the standard icon size so control area beyond the icon is
            // not compared: a 40x40 control with SM_CXICON 32 gives a 32x32 capture.
            int width = std::min<int>(area.right - area.left, GetSystemMetrics(SM_CXICON));
            int height = std::min<int>(area.bottom - area.top, GetSystemMetrics(SM_CYICON));
            area.right = area.left + width;
            area.bottom = area.top + height;
            std::vector<std::uint32_t> shown = ScreenPixels(area);
            size_t error = IconDifference(shown, width, height, IDI_ERROR);
            // Another icon matching as well or better means no match. Otherwise fewer than one
            // pixel in 50 may differ: for 32x32 = 1024 pixels, at most 20. The whole test is
            // retried for up to 3 s while the box paints.
            for (LPCSTR other : {IDI_WARNING, IDI_INFORMATION, IDI_QUESTION})
                if (IconDifference(shown, width, height, other) <= error) return false;
            return error * 50 < shown.size();
        },
        3000);
}

} // namespace

// The client rectangle is mapped to screen coordinates, the expected text is drawn left-aligned
// from the top-left corner, and the screen must then equal it pixel for pixel. Any difference in
// smoothing, alignment or colour gives false, and so does a zero-sized label.
bool ShowsText(HWND label, const std::string& text) {
    RECT client{};
    GetClientRect(label, &client);
    MapWindowPoints(label, nullptr, reinterpret_cast<POINT*>(&client), 2);
    int width = client.right - client.left, height = client.bottom - client.top;
    if (width <= 0 || height <= 0) return false;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof info.bmiHeader, width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
    RECT area{0, 0, width, height};
    FillRect(memory, &area, GetSysColorBrush(COLOR_BTNFACE));
    // Points become a pixel height: at 96 dpi, MulDiv(8, 96, 72) = 11, and the minus sign asks for
    // the character height.
    HFONT font = CreateFontA(-MulDiv(8, GetDeviceCaps(screen, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL,
                             0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "MS Sans Serif");
    HGDIOBJ oldFont = SelectObject(memory, font);
    SetBkColor(memory, GetSysColor(COLOR_BTNFACE));
    SetTextColor(memory, GetSysColor(COLOR_BTNTEXT));
    DrawTextA(memory, text.c_str(), -1, &area, DT_LEFT | DT_NOPREFIX | DT_EXPANDTABS);
    GdiFlush();
    std::vector<std::uint32_t> expected(static_cast<const std::uint32_t*>(bits),
                                        static_cast<const std::uint32_t*>(bits) + width * height);
    SelectObject(memory, oldFont);
    DeleteObject(font);
    SelectObject(memory, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    for (auto& pixel : expected)
        pixel &= 0xFFFFFF;
    // Polled for up to 3 s because the label may repaint only after its text was set.
    return WaitUntil([&] { return ScreenPixels(client) == expected; }, 3000);
}

MessageBoxInfo ReadMessageBox(HWND box) {
    MessageBoxInfo info;
    info.caption = TextOf(box);
    info.text = TextOf(GetDlgItem(box, MessageBoxText));
    info.errorIcon = ShowsErrorIcon(box);
    int buttons = 0;
    for (HWND child : Children(box))
        if (ClassOf(child) == "Button" && IsWindowVisible(child)) ++buttons;
    info.onlyOk = buttons == 1 && GetDlgItem(box, IDOK) && IsWindowVisible(GetDlgItem(box, IDOK));
    return info;
}

bool DismissMessageBox(HWND box) {
    // The click is posted; true once the box is destroyed or hidden.
    Press(GetDlgItem(box, IDOK));
    return WaitForWindowGone(box);
}

} // namespace e2e
