/*
 * A thin Win32 layer for the tests. Program owns a child process started from a command line and
 * terminates it if it is still running when destroyed. Window lookups list the process's visible
 * top-level windows or walk child z-order, and text moves through messages sent with timeouts.
 * Clicks are posted messages, while keys and mouse clicks go through SendInput, and screen areas
 * can be saved as 24-bit BMP files. WaitUntil polls a condition every 20 ms and underlies
 * WaitForWindow, WaitForWindowGone and MakeForeground.
 */
#include "tests/e2e/win/Remote.h"

#include <cstdio>

namespace e2e {

Program::Program(const std::string& exe, const std::string& arguments) {
    // The exe is quoted so a path with spaces stays one argument. CreateProcessA may write into
    // the command line, so it gets a writable NUL-terminated copy. On failure info_ is zeroed, so
    // the null process handle marks the program as not started.
    std::string commandLine = "\"" + exe + "\"" + (arguments.empty() ? "" : " " + arguments);
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info_))
        info_ = {};
}

Program::~Program() {
    if (!info_.hProcess) return;
    // A program still running is killed with exit code 99 and given up to 5 s to end; then both
    // handles are closed.
    if (Running()) {
        TerminateProcess(info_.hProcess, 99);
        WaitForSingleObject(info_.hProcess, 5000);
    }
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
}

bool Program::Running() const {
    // A zero-timeout wait reports WAIT_TIMEOUT only while the process handle is unsignalled, that
    // is, still alive.
    return info_.hProcess && WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT;
}

std::optional<DWORD> Program::WaitForExit(DWORD timeoutMs) {
    // nullopt when no process was started or it did not end within the timeout; otherwise its exit
    // code.
    if (!info_.hProcess || WaitForSingleObject(info_.hProcess, timeoutMs) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(info_.hProcess, &code);
    return code;
}

namespace {

struct TopWindowSearch {
    DWORD processId;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectTopWindow(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<TopWindowSearch*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    // Returning TRUE keeps enumeration going over every top-level window. Only visible windows of
    // the process are kept, so hidden ones never match WaitForWindow.
    if (owner == search->processId && IsWindowVisible(window)) search->found.push_back(window);
    return TRUE;
}

} // namespace

std::vector<HWND> TopWindows(DWORD processId) {
    TopWindowSearch search{processId, {}};
    EnumWindows(CollectTopWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND WaitForWindow(DWORD processId, const std::string& className, const std::string& caption,
                   DWORD timeoutMs) {
    HWND found = nullptr;
    // An empty class or caption matches anything. The first window in EnumWindows order that
    // matches is returned, or null after the timeout.
    WaitUntil(
        [&] {
            for (HWND window : TopWindows(processId))
                if ((className.empty() || ClassOf(window) == className) &&
                    (caption.empty() || TextOf(window) == caption)) {
                    found = window;
                    return true;
                }
            return false;
        },
        timeoutMs);
    return found;
}

bool WaitForWindowGone(HWND window, DWORD timeoutMs) {
    // A hidden window counts as gone, just like a destroyed one.
    return WaitUntil([&] { return !IsWindow(window) || !IsWindowVisible(window); }, timeoutMs);
}

std::string ClassOf(HWND window) {
    char name[256] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

std::string TextOf(HWND window) {
    DWORD_PTR length = 0;
    // SMTO_ABORTIFHUNG with 5 s limits makes a hung window yield an empty string instead of
    // stalling the test. The buffer has room for the NUL and is cut to the count copied: "Open"
    // has length 4, a 5-byte buffer, and 4 copied.
    if (!SendMessageTimeoutA(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length))
        return {};
    std::string text(length + 1, '\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutA(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                             SMTO_ABORTIFHUNG, 5000, &copied))
        return {};
    text.resize(copied);
    return text;
}

void SetTextOf(HWND window, const std::string& text) {
    DWORD_PTR ignored = 0;
    SendMessageTimeoutA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                        SMTO_ABORTIFHUNG, 5000, &ignored);
}

std::vector<HWND> Children(HWND parent) {
    std::vector<HWND> children;
    // Direct children only, in z-order from the top.
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        children.push_back(child);
    return children;
}

HWND FindDescendant(HWND root, const std::string& className, const std::string& text) {
    for (HWND child : Children(root)) {
        // Depth-first like FindByClass, but both class and exact text must match.
        if (ClassOf(child) == className && TextOf(child) == text) return child;
        if (HWND inner = FindDescendant(child, className, text)) return inner;
    }
    return nullptr;
}

RECT RectIn(HWND window, HWND reference) {
    RECT rect{};
    GetWindowRect(window, &rect);
    // Two points, left-top and right-bottom, convert from screen coordinates to the reference
    // window's client coordinates.
    MapWindowPoints(nullptr, reference, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

bool HasStyle(HWND window, LONG style) {
    // True only when every bit of `style` is set.
    return (GetWindowLongA(window, GWL_STYLE) & style) == style;
}

bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
    // The condition is checked before the clock, so a timeout of 0 still checks once. Unsigned
    // subtraction keeps the elapsed time right across a GetTickCount wraparound.
    for (DWORD start = GetTickCount();;) {
        if (condition()) return true;
        if (GetTickCount() - start >= timeoutMs) return false;
        Sleep(20);
    }
}

void Press(HWND button) {
    // Posted, so this returns before the click is handled; callers wait for its effect.
    PostMessageA(button, BM_CLICK, 0, 0);
}

void PressKeys(std::initializer_list<WORD> keys) {
    std::vector<INPUT> inputs;
    for (WORD key : keys) {
        INPUT down{};
        down.type = INPUT_KEYBOARD;
        down.ki.wVk = key;
        inputs.push_back(down);
    }
    // Keys go down in the given order and up in reverse, all in one SendInput: {VK_CONTROL, 'A'}
    // gives Ctrl down, A down, A up, Ctrl up.
    for (auto key = std::rbegin(keys); key != std::rend(keys); ++key) {
        INPUT up{};
        up.type = INPUT_KEYBOARD;
        up.ki.wVk = *key;
        up.ki.dwFlags = KEYEVENTF_KEYUP;
        inputs.push_back(up);
    }
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

void ClickAt(POINT screen) {
    // The mouse events carry no coordinates, so the click lands wherever the cursor was just
    // moved.
    SetCursorPos(screen.x, screen.y);
    INPUT clicks[2] = {};
    clicks[0].type = clicks[1].type = INPUT_MOUSE;
    clicks[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    clicks[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(2, clicks, sizeof(INPUT));
}

bool MakeForeground(HWND window) {
    SetForegroundWindow(window);
    // SetForegroundWindow can be refused, so the change is confirmed by polling for up to 5 s.
    return WaitUntil([&] { return GetForegroundWindow() == window; }, 5000);
}

bool CaptureScreenArea(const RECT& area, const std::string& bmpPath) {
    int width = area.right - area.left, height = area.bottom - area.top;
    if (width <= 0 || height <= 0) return false;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // With a positive height the rows already lie in file order, so the bits are written out
    // unchanged.
    info.bmiHeader.biHeight = height; // bottom-up, as BMP files store it
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24; // no alpha channel: viewers show it opaque
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = false;
    if (bitmap) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY);
        GdiFlush();
        SelectObject(memory, old);
        // Each row is padded to a multiple of 4 bytes: width 10 needs 30 bytes, rounded to 32.
        DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
        DWORD imageSize = stride * static_cast<DWORD>(height);
        BITMAPFILEHEADER file{};
        file.bfType = 0x4D42;
        // There is no palette, so the pixels follow straight after both headers.
        file.bfOffBits = sizeof file + sizeof info.bmiHeader;
        file.bfSize = file.bfOffBits + imageSize;
        if (FILE* out = std::fopen(bmpPath.c_str(), "wb")) {
            ok = std::fwrite(&file, sizeof file, 1, out) == 1 &&
                 std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out) == 1 &&
                 std::fwrite(bits, imageSize, 1, out) == 1;
            // ok is true only when all three writes and the close succeed.
            ok = std::fclose(out) == 0 && ok;
        }
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return ok;
}

bool CaptureWindow(HWND window, const std::string& bmpPath) {
    RECT area{};
    GetWindowRect(window, &area);
    return CaptureScreenArea(area, bmpPath);
}

} // namespace e2e
