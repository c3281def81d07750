// Driving another program's windows from an end-to-end test: start it, find its windows by
// class and caption, read and set texts through window messages, press buttons and keys,
// capture windows as BMP. Every wait has a timeout, so a test fails instead of hanging.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// A started program, terminated (exit code 99) if it still runs when this object goes.
class Program {
public:
    Program(const std::string& exe, const std::string& arguments = "");
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool Started() const { return info_.hProcess != nullptr; }
    DWORD Id() const { return info_.dwProcessId; }
    bool Running() const;
    // The exit code once the program ended within timeoutMs, else nothing.
    std::optional<DWORD> WaitForExit(DWORD timeoutMs);

private:
    PROCESS_INFORMATION info_{};
};

// Visible top-level windows of a process, in z-order.
std::vector<HWND> TopWindows(DWORD processId);
// Waits for a visible top-level window of the process with this class and caption (an empty
// string matches any); null after the timeout.
HWND WaitForWindow(DWORD processId, const std::string& className, const std::string& caption,
                   DWORD timeoutMs = 20000);
// Waits until the window is gone or hidden.
bool WaitForWindowGone(HWND window, DWORD timeoutMs = 10000);

std::string ClassOf(HWND window);
// The window's text through WM_GETTEXT (so edits and rich edits answer too).
std::string TextOf(HWND window);
void SetTextOf(HWND window, const std::string& text);
// Direct children in window (z) order.
std::vector<HWND> Children(HWND parent);
// The first descendant with this class and text, or null.
HWND FindDescendant(HWND root, const std::string& className, const std::string& text);
// The window's rectangle in the client coordinates of `reference`.
RECT RectIn(HWND window, HWND reference);
bool HasStyle(HWND window, LONG style);

// Polls `condition` every 20 ms until it holds or the timeout passes.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs = 10000);

// Presses a button as the mouse would (BM_CLICK, posted so that a modal loop it opens does not
// block the test).
void Press(HWND button);
// Real keyboard input to the foreground window: the keys go down in order and up in reverse.
void PressKeys(std::initializer_list<WORD> keys);
// Real mouse click at a screen position.
void ClickAt(POINT screen);
// Brings the window to the foreground (for real input).
bool MakeForeground(HWND window);

// Captures a rectangle of the screen (screen coordinates) as a 24-bit bottom-up BMP file.
// False when the rectangle is empty or a step fails (no bitmap, file not written completely).
bool CaptureScreenArea(const RECT& area, const std::string& bmpPath);
// Captures the window with its frame from the screen as a 24-bit BMP (CaptureScreenArea).
bool CaptureWindow(HWND window, const std::string& bmpPath);

} // namespace e2e
