// Call chains known by construction, for measuring the stack walker against the truth. This
// file is compiled twice, at -O0 and at -O2 (stackwalk_truth_O0/O2.exe). Each scenario runs
// on its own thread, goes through routines of one shape after another and stops at Leaf: by a
// fault (a write through a null pointer) or by waiting until the driver has walked it.
//
// Every routine of a chain is kept out of inlining, cloning and tail calls (noipa, and work
// after each call), so that the chain the debug information names is the chain that runs;
// InlinedHelper is always inlined and counts as its caller, as the debug information has it.
#include "tests/diagnostics/stackwalk/truth/TruthScenarios.h"

#include <windows.h>

#include <cstdlib>
#include <thread>

#define TRUTH_ROUTINE __attribute__((noipa))
#define WITH_FRAME_POINTER __attribute__((noipa, optimize("no-omit-frame-pointer")))
#define WITHOUT_FRAME_POINTER __attribute__((noipa, optimize("omit-frame-pointer")))

namespace truth {

volatile int sink = 0;
volatile bool reached = false;
int* volatile nowhere = nullptr;
TStopHook stopHook = nullptr;

// The stop: a fault, or the hook that lets the driver walk this thread and waits.
TRUTH_ROUTINE void Leaf(int x) {
    reached = true;
    if (stopHook) {
        stopHook();
    } else {
        *nowhere = x;
    }
    sink = sink + x;
}

WITH_FRAME_POINTER void WithFramePointer(int x) {
    Leaf(x + 1);
    sink = sink + 1;
}

WITHOUT_FRAME_POINTER void WithoutFramePointer(int x) {
    WithFramePointer(x + 1);
    sink = sink + 2;
}

TRUTH_ROUTINE void WithAlloca(int x) {
    volatile char* buffer = static_cast<volatile char*>(__builtin_alloca(64 + (x & 63)));
    buffer[0] = static_cast<char>(x);
    WithoutFramePointer(x + buffer[0]);
    sink = sink + buffer[1];
}

TRUTH_ROUTINE void Recurse(int depth, int x) {
    if (depth > 0)
        Recurse(depth - 1, x + 1);
    else
        WithAlloca(x);
    sink = sink + depth;
}

// Plain: Start -> Recurse (8 times) -> WithAlloca -> WithoutFramePointer -> WithFramePointer
// -> Leaf.
TRUTH_ROUTINE void PlainStart(int x) {
    Recurse(8, x);
    sink = sink + 3;
}

// Through a function pointer and a virtual call.
TRUTH_ROUTINE void PointerTarget(int x) {
    WithFramePointer(x);
    sink = sink + 4;
}
void (*volatile pointerTarget)(int) = &PointerTarget;

struct TBase {
    virtual ~TBase() = default;
    virtual void Run(int x) = 0;
};
struct TDerived : TBase {
    TRUTH_ROUTINE void Run(int x) override {
        pointerTarget(x);
        sink = sink + 5;
    }
};
TDerived derived;
TBase* volatile object = &derived;

TRUTH_ROUTINE void IndirectStart(int x) {
    object->Run(x);
    sink = sink + 6;
}

// An inlined helper between two routines.
TRUTH_ROUTINE void Inner(int x) {
    Leaf(x);
    sink = sink + 7;
}

static inline __attribute__((always_inline)) void InlinedHelper(int x) {
    Inner(x * 3);
    sink = sink + x;
}

TRUTH_ROUTINE void InlineStart(int x) {
    InlinedHelper(x + 2);
    sink = sink + 8;
}

// Callbacks from system DLLs: qsort (msvcrt) and EnumWindows (user32).
TRUTH_ROUTINE int Compare(const void* a, const void* b) {
    WithoutFramePointer(*static_cast<const int*>(a));
    return *static_cast<const int*>(a) - *static_cast<const int*>(b);
}

TRUTH_ROUTINE void SortStart(int x) {
    int values[2] = {x, x + 1};
    std::qsort(values, 2, sizeof values[0], &Compare);
    sink = sink + values[0];
}

TRUTH_ROUTINE BOOL CALLBACK EnumProc(HWND, LPARAM x) {
    WithFramePointer(static_cast<int>(x));
    return FALSE;
}

TRUTH_ROUTINE void EnumStart(int x) {
    EnumWindows(&EnumProc, x);
    sink = sink + 9;
}

// A window procedure painting: the message loop's DispatchMessageA has the system call the
// procedure back for WM_PAINT (on Windows a user-mode callback from the kernel, under Wine
// through its own user32 and ntdll), which then posts WM_QUIT to end the loop.
TRUTH_ROUTINE LRESULT CALLBACK PaintProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_PAINT) return DefWindowProcA(window, message, wParam, lParam);
    PAINTSTRUCT paint;
    BeginPaint(window, &paint);
    WithFramePointer(static_cast<int>(GetWindowLongPtrA(window, GWLP_USERDATA)));
    EndPaint(window, &paint);
    PostQuitMessage(0);
    return 0;
}

TRUTH_ROUTINE void PaintStart(int x) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = &PaintProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "TruthPaint";
    RegisterClassA(&windowClass); // fails harmlessly when an earlier run registered it
    HWND window = CreateWindowA("TruthPaint", "paint", WS_OVERLAPPEDWINDOW, 0, 0, 120, 80, nullptr,
                                nullptr, windowClass.hInstance, nullptr);
    SetWindowLongPtrA(window, GWLP_USERDATA, x);
    ShowWindow(window, SW_SHOWNORMAL);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0)
        DispatchMessageA(&message);
    DestroyWindow(window);
    sink = sink + 11;
}

// A chain 18 deep: DeepA and DeepB (with a frame pointer) alternate 13 times, then the inlined
// helper's chain.
TRUTH_ROUTINE void DeepA(int n, int x);
WITH_FRAME_POINTER void DeepB(int n, int x) {
    if (n > 0)
        DeepA(n - 1, x);
    else
        InlineStart(x);
    sink = sink + n;
}
TRUTH_ROUTINE void DeepA(int n, int x) {
    if (n > 0)
        DeepB(n - 1, x);
    else
        InlineStart(x);
    sink = sink + n;
}
TRUTH_ROUTINE void DeepStart(int x) {
    DeepA(12, x);
    sink = sink + 10;
}

const TScenario scenarios[] = {
    {"plain", &PlainStart,
     {"truth.Leaf", "truth.WithFramePointer", "truth.WithoutFramePointer", "truth.WithAlloca",
      "truth.Recurse", "truth.PlainStart"}},
    {"indirect", &IndirectStart,
     {"truth.Leaf", "truth.WithFramePointer", "truth.PointerTarget", "truth.TDerived.Run",
      "truth.IndirectStart"}},
    {"inline", &InlineStart, {"truth.Leaf", "truth.Inner", "truth.InlineStart"}},
    {"qsort", &SortStart,
     {"truth.Leaf", "truth.WithFramePointer", "truth.WithoutFramePointer", "truth.Compare",
      "truth.SortStart"}},
    {"enumwindows", &EnumStart,
     {"truth.Leaf", "truth.WithFramePointer", "truth.EnumProc", "truth.EnumStart"}},
    {"deep", &DeepStart,
     {"truth.Leaf", "truth.Inner", "truth.InlineStart", "truth.DeepA|truth.DeepB",
      "truth.DeepStart"}},
    {"paint", &PaintStart,
     {"truth.Leaf", "truth.WithFramePointer", "truth.PaintProc", "truth.PaintStart"}},
};

const TScenario* Scenarios(size_t& count) {
    count = std::size(scenarios);
    return scenarios;
}

} // namespace truth
