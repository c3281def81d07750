// Ticks, method thunks, file versions and system error texts on the running system.
#include "crashreport/diagnostics/image/win/FileVersion.h"
#include "crashreport/diagnostics/image/SystemError.h"
#include "crashreport/diagnostics/image/win/SystemTools.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace qv {
namespace {

// Checks helpers against the running Windows system: tick arithmetic, method thunks that bind an
// object pointer to a plain function, reading and formatting file version resources, and texts for
// system error codes. The thunk tests build one thunk per object and call it through ordinary
// function pointers or as a registered window procedure. Each thunk is freed afterwards. The
// version and error tests compare results with fixed files and codes.
TEST(SystemToolsWin, TicksSince) {
    // Unsigned subtraction wraps, so the start stays 250 ticks back even right after the counter
    // passes zero.
    const uint32_t start = GetTickCount() - 250;
    const uint32_t elapsed = TicksSince(start);
    EXPECT_GE(elapsed, 250u);
    EXPECT_LT(elapsed, 60000u);
}

struct Counter {
    int base;
    int calls;
};

// The object pointer comes first, ahead of the two arguments the caller passes.
int __stdcall AddToCounter(Counter* self, int a, int b) {
    ++self->calls;
    return self->base + a * b;
}

// This has the same object-first shape as a window procedure. Message WM_USER + 5 counts the call
// and answers base + wParam. Every other message goes to the default procedure, so creating and
// destroying the window work normally.
LRESULT __stdcall CounterWindowProc(Counter* self, HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_USER + 5) {
        ++self->calls;
        return self->base + static_cast<LRESULT>(w);
    }
    return DefWindowProcA(window, message, w, l);
}

TEST(SystemToolsWin, MethodThunkPutsTheObjectInFront) {
    Counter first{1000, 0}, second{2000, 0};
    // Two thunks for the same function but different objects: each must route calls to its own
    // object, as the separate call counts show.
    void* thunk1 = MakeMethodThunk(&first, reinterpret_cast<const void*>(&AddToCounter));
    void* thunk2 = MakeMethodThunk(&second, reinterpret_cast<const void*>(&AddToCounter));
    ASSERT_TRUE(thunk1);
    ASSERT_TRUE(thunk2);
    const uint8_t* code = static_cast<const uint8_t*>(thunk1);
    // The first thunk's code must begin with this exact byte pattern at offsets 0, 1 and 6 to 8.
    EXPECT_EQ(code[0], 0x58);
    EXPECT_EQ(code[1], 0x68);
    EXPECT_EQ(code[6], 0x50);
    EXPECT_EQ(code[7], 0xFF);
    EXPECT_EQ(code[8], 0x25);
    using Plain = int(__stdcall*)(int, int);
    // The thunks take only the two plain arguments; the thunk itself supplies the object.
    const Plain call1 = reinterpret_cast<Plain>(thunk1);
    const Plain call2 = reinterpret_cast<Plain>(thunk2);
    // Many calls in a row: a stack imbalance of even 4 bytes per call would show.
    int sum = 0;
    for (int i = 0; i < 1000; ++i)
        sum += call1(i, 2) - 1000 - 2 * i;
    EXPECT_EQ(sum, 0);
    // For the second object, 2000 + 3*4 = 2012.
    EXPECT_EQ(call2(3, 4), 2012);
    EXPECT_EQ(first.calls, 1000);
    EXPECT_EQ(second.calls, 1);
    FreeMethodThunk(thunk1);
    FreeMethodThunk(thunk2);
    // Freeing a null thunk is allowed and does nothing visible.
    FreeMethodThunk(nullptr);
}

TEST(SystemToolsWin, MethodThunkAsWindowProcedure) {
    Counter counter{500, 0};
    void* thunk = MakeMethodThunk(&counter, reinterpret_cast<const void*>(&CounterWindowProc));
    ASSERT_TRUE(thunk);
    WNDCLASSA windowClass{};
    // The thunk is the class's procedure, so every message to the window reaches CounterWindowProc
    // with the counter in front.
    windowClass.lpfnWndProc = reinterpret_cast<WNDPROC>(thunk);
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "QvThunkTestWindow";
    ASSERT_TRUE(RegisterClassA(&windowClass));
    HWND window = CreateWindowExA(0, "QvThunkTestWindow", "", WS_POPUP, 0, 0, 1, 1, nullptr,
                                  nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_TRUE(window);
    // wParam 7 plus base 500 gives 507.
    EXPECT_EQ(SendMessageA(window, WM_USER + 5, 7, 0), 507);
    EXPECT_EQ(counter.calls, 1);
    DestroyWindow(window);
    // The class is unregistered before the thunk is freed, since the class still points at the
    // thunk's code.
    UnregisterClassA("QvThunkTestWindow", GetModuleHandleA(nullptr));
    FreeMethodThunk(thunk);
}

TEST(SystemToolsWin, FileVersions) {
    EXPECT_EQ(ReadFileVersion(QV_QUORVANE_EXE), MakeFileVersion(1, 0, 2, 11));
    EXPECT_EQ(FormatFileVersion(ReadFileVersion(QV_QUORVANE_EXE)), "1.0.2.11");
    EXPECT_EQ(ReadFileVersion(QV_IMAGETOOLS_DLL), 0u); // no version resource
    // A missing file and a null path give 0, the same value as a file without a version resource.
    EXPECT_EQ(ReadFileVersion("Z:/no/such/file.dll"), 0u);
    EXPECT_EQ(ReadFileVersion(nullptr), 0u);
    char kernel[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(GetModuleHandleA("kernel32.dll"), kernel, MAX_PATH), 0u);
    // Using the path of the loaded kernel32 module means the test needs no fixed system directory.
    EXPECT_NE(ReadFileVersion(kernel), 0u);
}

TEST(SystemToolsWin, SystemErrorTexts) {
    // The wording differs between Windows and Wine; the form does not.
    for (uint32_t code : {2u, 5u, 87u, 1400u}) {
        SCOPED_TRACE(code);
        const std::string text = SystemErrorText(code);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
        // A known code must not fall back to the "Unknown error" form.
        EXPECT_EQ(text.rfind("Unknown error", 0), std::string::npos) << text;
    }
    // A code without a message falls back to "Unknown error $" followed by the code in lowercase
    // hex.
    EXPECT_EQ(SystemErrorText(0x1FFFFFFFu), "Unknown error $1fffffff");
    // A status value: converted to ERROR_ACCESS_DENIED's text where the system converts it.
    const std::string status = SystemErrorText(0xC0000022u);
    EXPECT_TRUE(status == SystemErrorText(5) || status == "Unknown error $c0000022") << status;
    // A network message code: a text from the network messages or the fallback, never empty.
    const std::string network = SystemErrorText(2102);
    EXPECT_FALSE(network.empty());
    EXPECT_EQ(network.find_first_of("\r\n"), std::string::npos);
}

} // namespace
} // namespace qv
