// The end-to-end view of Quorvane.exe: the running program with the controls of its main
// window found by class and caption, and the steps a user takes (load through the real
// open-file dialog, analyse, answer message boxes), all through window messages and input.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/win/Remote.h"

#include <ostream>

// Rectangles compare and print in test expectations.
inline bool operator==(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline std::ostream& operator<<(std::ostream& out, const RECT& r) {
    return out << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}

namespace e2e {

// Paths of the build (Windows form, with backslashes).
std::string WindowsPath(std::string path);
std::string QuorvaneExe();
std::string SourcePath(const std::string& relative);
std::string ScreenshotPath(const std::string& fileName);

// The lines of a text file (LF or CR LF ends); a final line end opens no further line.
std::vector<std::string> ReadLines(const std::string& path);
// The paragraphs of a rich edit's text (CR LF or CR between them).
std::vector<std::string> Paragraphs(const std::string& text);
// An expected report: a golden report of the analysis tests (tests/analysis/golden) with its
// first line, the data file's name, replaced by the full path the window shows.
std::vector<std::string> ExpectedReport(const std::string& goldenName, const std::string& path);

// A private folder under %TEMP% for data files, removed with everything in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    std::string Write(const std::string& name, const std::string& content);
    std::string Path(const std::string& name) const { return folder_ + "\\" + name; }

private:
    std::string folder_;
};

struct MessageBoxInfo {
    std::string caption;
    std::string text;
    bool errorIcon = false;
    bool onlyOk = false;
};

class QuorvaneWindow {
public:
    explicit QuorvaneWindow(const std::string& exe = QuorvaneExe());
    // The main window and every control were found.
    bool Ready() const { return ready_; }

    Program program;
    HWND form = nullptr, panel = nullptr, report = nullptr;
    HWND loadButton = nullptr, analyzeButton = nullptr, randomBox = nullptr;
    HWND fixedEdit = nullptr, propEdit = nullptr, closeButton = nullptr;
    HWND aboutButton = nullptr, groupBox = nullptr, dataLabel = nullptr;
    HWND fixedLabel = nullptr, propLabel = nullptr;

    // "Load Data", then the path typed into the open-file dialog and Open pressed. False when
    // the dialog did not appear or did not close.
    bool LoadThroughDialog(const std::string& path);
    // "Load Data", then Cancel.
    bool CancelLoad();
    // "Analyze"; waits until the report area changed. False when it did not within 20 s.
    bool Analyze();
    void SetRandomEffects(bool checked);
    std::vector<std::string> Report() const { return Paragraphs(TextOf(report)); }
    std::string Label() const { return TextOf(dataLabel); }
    bool AnalyzeEnabled() const { return IsWindowEnabled(analyzeButton) != FALSE; }
    // The controls that must never show are hidden.
    bool HiddenControlsHidden() const;

    // A message box of the program (a dialog captioned "Quorvane"), or null after the timeout.
    HWND WaitForMessageBox(DWORD timeoutMs = 10000) const;
    // Ends the program through WM_CLOSE; its exit code, or nothing when it did not end.
    std::optional<DWORD> Close();

private:
    bool ready_ = false;
};

MessageBoxInfo ReadMessageBox(HWND box);
// Whether a label shows exactly `text` on the screen: its client area, captured, equals the
// text drawn here in the form's font ("MS Sans Serif", 8 points) on the button face.
bool ShowsText(HWND label, const std::string& text);
// Presses the box's OK button and waits for it to go.
bool DismissMessageBox(HWND box);

} // namespace e2e
