// The stack walker on this process under Wine: its own call chain, a paused thread waiting in
// a system DLL (named by the nearest export, checked with GetProcAddress), stack limits, an
// unreadable stack, and stacks that another thread scribbles on while they are walked.
#include "crashreport/diagnostics/stackwalk/win/StackWalkWin.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <random>
#include <thread>

namespace StackWalkWinTest {

volatile int sink = 0;
qv::diag::TStackWalkResult captured;

__attribute__((noipa)) void WalkHere() {
    captured = qv::diag::WalkCurrentThread({});
    sink = sink + 1;
}
__attribute__((noipa)) void Middle() {
    WalkHere();
    sink = sink + 2;
}
__attribute__((noipa)) void Outer() {
    Middle();
    sink = sink + 3;
}

namespace {

std::vector<std::string> Names(const qv::diag::TStackWalkResult& result) {
    std::vector<std::string> names;
    for (const qv::diag::TStackItem& item : result.trace)
        names.push_back(item.functionName);
    return names;
}

TEST(StackWalkWin, CurrentThreadShowsItsOwnChain) {
    Outer();
    const std::vector<std::string> names = Names(captured);
    ASSERT_GE(names.size(), 3u) << captured.text;
    EXPECT_EQ(names[0], "StackWalkWinTest.WalkHere") << captured.text;
    EXPECT_EQ(names[1], "StackWalkWinTest.Middle") << captured.text;
    EXPECT_EQ(names[2], "StackWalkWinTest.Outer") << captured.text;
    EXPECT_EQ(captured.trace[0].unitName, "StackWalkWinTest");
    EXPECT_GT(captured.trace[0].relativeLine, 0);
    EXPECT_TRUE(captured.hasLineInfo);
}

TEST(StackWalkWin, StackLimitsOfAnotherThread) {
    std::atomic<uint32_t> base{0}, limit{0};
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE handle = nullptr;
    std::thread worker([&] {
        // NT_TIB.StackBase and StackLimit of this thread, at fs:[4] and fs:[8].
        uint32_t ownBase = 0, ownLimit = 0;
        asm volatile("movl %%fs:4, %0\n\tmovl %%fs:8, %1" : "=r"(ownBase), "=r"(ownLimit));
        limit = ownLimit;
        base = ownBase;
        handle = OpenThread(THREAD_QUERY_INFORMATION, FALSE, GetCurrentThreadId());
        WaitForSingleObject(go, INFINITE);
    });
    while (base == 0)
        Sleep(1);
    while (!handle)
        Sleep(1);
    uint32_t foundBase = 0, foundLimit = 0;
    EXPECT_TRUE(qv::diag::ThreadStackLimits(handle, foundBase, foundLimit));
    EXPECT_EQ(foundBase, base.load());
    EXPECT_EQ(foundLimit, limit.load());
    SetEvent(go);
    worker.join();
    CloseHandle(handle);
    CloseHandle(go);
}

DWORD WINAPI WaitForEvent(void* event) {
    return WaitForSingleObject(event, INFINITE);
}

// A thread waiting for an event: its top frames lie in system DLLs without debug information,
// each named by the nearest export below its address.
TEST(StackWalkWin, PausedThreadShowsExportNamesOfSystemDlls) {
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE waiting = CreateThread(nullptr, 0, &WaitForEvent, go, 0, nullptr);
    Sleep(100);
    qv::diag::TStackWalkResult result, unchecked;
    ASSERT_TRUE(qv::diag::WalkOtherThread(waiting, {}, result));
    qv::diag::TStackWalkOptions dumb;
    dumb.dumbTrace = true;
    ASSERT_TRUE(qv::diag::WalkOtherThread(waiting, dumb, unchecked));
    SetEvent(go);
    WaitForSingleObject(waiting, INFINITE);
    CloseHandle(waiting);
    CloseHandle(go);
    int checked = 0;
    for (const qv::diag::TStackItem& item : result.trace) {
        if (item.moduleName == "???" || item.functionName.empty() ||
            item.functionName == "EntryPoint")
            continue;
        HMODULE module = GetModuleHandleA(item.moduleName.c_str());
        if (!module) continue;
        const FARPROC exported = GetProcAddress(module, item.functionName.c_str());
        if (!exported) continue; // a C++ export or an ordinal: not comparable by name
        const uint32_t start = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(exported));
        EXPECT_LE(start, item.address) << item.functionName;
        EXPECT_EQ(item.relativeAddress, item.address - start) << item.functionName;
        ++checked;
    }
    EXPECT_GT(checked, 0) << result.text;
    bool waitFrame = false;
    for (const std::string& name : Names(result))
        waitFrame = waitFrame || name.find("WaitForSingleObject") != std::string::npos;
    EXPECT_TRUE(waitFrame) << result.text << "\n(without chain optimisation)\n" << unchecked.text;
    bool ownFrame = false; // the thread routine that waits
    for (const std::string& name : Names(result))
        ownFrame = ownFrame || name.find(".WaitForEvent") != std::string::npos;
    EXPECT_TRUE(ownFrame) << result.text << "\n(without chain optimisation)\n" << unchecked.text;
}

TEST(StackWalkWin, UnreadableStackGivesAnEmptyTrace) {
    void* block = VirtualAlloc(nullptr, 65536, MEM_COMMIT, PAGE_NOACCESS);
    ASSERT_NE(block, nullptr);
    const uint32_t low = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block));
    qv::diag::TProcessStackEnvironment environment;
    qv::diag::TStackWalkInput input;
    input.faultAddress = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&Outer));
    input.stackBottom = low;
    input.stackTop = low + 65536;
    const qv::diag::TStackWalkResult result =
        qv::diag::WalkThreadStack(environment, qv::diag::ProcessStackWalkTables(), input, {});
    EXPECT_TRUE(result.text.empty());
    EXPECT_TRUE(result.trace.empty());
    VirtualFree(block, 0, MEM_RELEASE);
}

// A stack that another thread keeps changing (values, and the protection of its pages) while
// it is walked: every walk ends with a trace or nothing, never with a fault, and asks the
// system for each memory region once, not once per slot.
TEST(StackWalkWin, ScribbledStackNeverFaults) {
    constexpr uint32_t Size = 16 * 1024;
    uint8_t* block = static_cast<uint8_t*>(VirtualAlloc(nullptr, Size, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(block, nullptr);
    const uint32_t low = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block));
    // Real return addresses of this program to scribble with.
    Outer();
    std::vector<uint32_t> codes;
    for (const qv::diag::TStackItem& item : captured.trace)
        codes.push_back(item.address + 5);
    codes.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&Middle)));
    std::atomic<bool> stop{false};
    std::thread scribbler([&] {
        std::mt19937 random(18);
        while (!stop) {
            uint32_t* words = reinterpret_cast<uint32_t*>(block);
            for (int i = 0; i < 256; ++i) {
                const uint32_t slot = random() % (Size / 4);
                DWORD old = 0;
                if (VirtualProtect(block + (slot * 4 & ~4095u), 4096, PAGE_READWRITE, &old))
                    words[slot] = random() % 2 ? codes[random() % codes.size()]
                                               : low + (random() % Size & ~3u);
            }
            DWORD old = 0;
            VirtualProtect(block + (random() % (Size / 4096)) * 4096, 4096, PAGE_NOACCESS, &old);
        }
    });
    int traces = 0;
    for (int i = 0; i < 10; ++i) {
        qv::diag::TProcessStackEnvironment environment;
        qv::diag::TStackWalkInput input;
        input.faultAddress = codes[0];
        input.stackBottom = low;
        input.stackTop = low + Size;
        input.framePointer = low + 4096;
        const qv::diag::TStackWalkResult result =
            qv::diag::WalkThreadStack(environment, qv::diag::ProcessStackWalkTables(), input, {});
        if (!result.trace.empty()) ++traces;
        EXPECT_EQ(result.text.find(">> internal error"), std::string::npos) << result.text;
        // Every slot's value is looked up, but the system is asked once per region (the
        // block's pieces of differing protection, the program, a few more).
        EXPECT_LT(environment.RegionQueries(), 64u) << "walk " << i;
    }
    stop = true;
    scribbler.join();
    VirtualFree(block, 0, MEM_RELEASE);
    RecordProperty("walks_with_a_trace", traces);
}

// A real thread's stack while the thread itself runs deep recursion up and down.
__attribute__((noipa)) int Churn(int depth, volatile bool& stop) {
    volatile char local[64];
    local[depth % 64] = static_cast<char>(depth);
    if (stop) return depth;
    return depth > 0 ? Churn(depth - 1, stop) + local[depth % 64] : 0;
}

TEST(StackWalkWin, RunningThreadWalkedWhileItsStackChanges) {
    volatile bool stop = false;
    HANDLE handle = nullptr;
    std::thread worker([&] {
        handle = OpenThread(THREAD_ALL_ACCESS, FALSE, GetCurrentThreadId());
        while (!stop)
            sink = Churn(200, stop);
    });
    while (!handle)
        Sleep(1);
    int walked = 0;
    for (int i = 0; i < 50; ++i) {
        qv::diag::TStackWalkResult result;
        if (qv::diag::WalkOtherThread(handle, {}, result)) ++walked;
        EXPECT_EQ(result.text.find(">> internal error"), std::string::npos) << result.text;
    }
    stop = true;
    worker.join();
    CloseHandle(handle);
    EXPECT_EQ(walked, 50);
}

} // namespace
} // namespace StackWalkWinTest
