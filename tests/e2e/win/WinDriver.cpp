// Test driver for end-to-end tests: starts a program under test, finds its window by caption,
// captures the screen or that window as a 24-bit BMP, closes the window with WM_CLOSE and
// checks the program's exit code. Runs under Wine (inside a virtual desktop when frames
// matter).
//
//   WinDriver screen|window PROGRAM CAPTION OUT.bmp
//
// Exit code 0 when the window appeared, the picture was written and the program ended with
// exit code 0; otherwise 1 with the reason on standard error (also written to OUT.bmp.status).
#include "tests/e2e/win/Remote.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct FindRequest {
    DWORD processId;
    const char* caption;
    HWND found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM param) {
    auto* request = reinterpret_cast<FindRequest*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char text[256] = {};
    GetWindowTextA(window, text, sizeof text);
    if (owner == request->processId && IsWindowVisible(window) &&
        request->caption == std::string(text)) {
        request->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND WaitForWindow(DWORD processId, const char* caption, DWORD timeoutMs) {
    FindRequest request{processId, caption, nullptr};
    for (DWORD waited = 0; waited < timeoutMs; waited += 100) {
        EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&request));
        if (request.found) return request.found;
        Sleep(100);
    }
    return nullptr;
}

int Fail(const std::string& outPath, const std::string& reason) {
    std::fprintf(stderr, "WinDriver: %s\n", reason.c_str());
    if (FILE* status = std::fopen((outPath + ".status").c_str(), "w")) {
        std::fprintf(status, "FAIL %s\n", reason.c_str());
        std::fclose(status);
    }
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: WinDriver screen|window PROGRAM CAPTION OUT.bmp\n");
        return 2;
    }
    std::string mode = argv[1], program = argv[2], caption = argv[3], out = argv[4];
    std::string commandLine = "\"" + program + "\"";
    std::vector<char> mutableLine(commandLine.begin(), commandLine.end());
    mutableLine.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, mutableLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return Fail(out, "cannot start " + program);
    HWND window = WaitForWindow(process.dwProcessId, caption.c_str(), 30000);
    if (!window) {
        TerminateProcess(process.hProcess, 99);
        return Fail(out, "no window captioned \"" + caption + "\" within 30 s");
    }
    Sleep(700); // let the window paint completely before the capture
    RECT area{};
    if (mode == "window") {
        GetWindowRect(window, &area);
    } else {
        area = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    }
    bool captured = e2e::CaptureScreenArea(area, out);
    PostMessageA(window, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 99);
        return Fail(out, "program did not end within 20 s of WM_CLOSE");
    }
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    if (!captured) return Fail(out, "screen capture failed");
    if (exitCode != 0) return Fail(out, "exit code " + std::to_string(exitCode));
    if (FILE* status = std::fopen((out + ".status").c_str(), "w")) {
        std::fputs("PASS\n", status);
        std::fclose(status);
    }
    return 0;
}
