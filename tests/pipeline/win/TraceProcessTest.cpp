// ostTraceProcess from outside: pipeline_case.exe hosts the reporter (case "trace-host", with a
// stand-in report builder whose text tells what the snapshot was); this test calls the export in
// that process with CreateRemoteThread and reads the report from "ostTraceProcessMap" and, with
// size 0, from the clipboard.
#include <windows.h>

#include <psapi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs the host program with its standard output and error going into one pipe; text gathers
// everything read from it, and the destructor waits up to 30 seconds for the host to end before
// terminating it with code 99.
struct THost {
    PROCESS_INFORMATION process{};
    HANDLE output = nullptr;
    std::string text;

    bool Start() {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE writeEnd = nullptr;
        if (!CreatePipe(&output, &writeEnd, &inherit, 0)) return false;
        // Only the write end may pass to the child; the read end stays with this process.
        SetHandleInformation(output, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = writeEnd;
        startup.hStdError = writeEnd;
        std::string command = std::string("\"") + QV_PIPELINE_CASE + "\" trace-host";
        // CreateProcessA may write into its command line, so it gets a writable copy ending in a
        // zero byte.
        std::vector<char> line(command.begin(), command.end());
        line.push_back('\0');
        const bool started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE,
                                            CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
        // With the parent's copy of the write end closed, ReadFile reports the end of the pipe
        // once the host exits instead of blocking forever.
        CloseHandle(writeEnd);
        return started && ReadUntil("ready");
    }
    bool ReadUntil(const std::string& what) {
        const DWORD start = GetTickCount();
        char buffer[512];
        // The 30-second limit is checked only between reads, so a read that blocks is not cut
        // short by it.
        while (text.find(what) == std::string::npos && GetTickCount() - start < 30000) {
            DWORD got = 0;
            if (!ReadFile(output, buffer, sizeof buffer, &got, nullptr) || got == 0) return false;
            text.append(buffer, got);
        }
        return text.find(what) != std::string::npos;
    }
    ~THost() {
        if (process.hProcess) {
            if (WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0)
                TerminateProcess(process.hProcess, 99);
            CloseHandle(process.hProcess);
            CloseHandle(process.hThread);
        }
        if (output) CloseHandle(output);
    }
};

// The export's address in the host: its offset in the program file's image plus the host's base.
void* RemoteExport(HANDLE process) {
    // Loading without resolving references maps the image without running its imports' code, just
    // enough to learn the export's offset; for example an export at local base + 0x1234 lands at
    // the host's base + 0x1234.
    HMODULE local = LoadLibraryExA(QV_PIPELINE_CASE, nullptr, DONT_RESOLVE_DLL_REFERENCES);
    if (!local) return nullptr;
    const auto offset = reinterpret_cast<uintptr_t>(
                            reinterpret_cast<void*>(GetProcAddress(local, "ostTraceProcess"))) -
                        reinterpret_cast<uintptr_t>(local);
    FreeLibrary(local);
    HMODULE modules[1] = {};
    DWORD needed = 0;
    // The first module EnumProcessModules lists is the host's program image.
    if (!EnumProcessModules(process, modules, sizeof modules, &needed) || !modules[0])
        return nullptr;
    return reinterpret_cast<uint8_t*>(modules[0]) + offset;
}

bool CallRemote(HANDLE process, void* routine, DWORD argument) {
    HANDLE thread =
        CreateRemoteThread(process, nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(routine),
                           reinterpret_cast<void*>(static_cast<uintptr_t>(argument)), 0, nullptr);
    if (!thread) return false;
    const bool ended = WaitForSingleObject(thread, 30000) == WAIT_OBJECT_0;
    // Starts at 1 so that a failed GetExitCodeThread counts as failure; the exit code is the
    // export's return value, and 0 means success.
    DWORD code = 1;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    return ended && code == 0;
}

std::string ClipboardText() {
    std::string text;
    if (!OpenClipboard(nullptr)) return text;
    if (HANDLE data = GetClipboardData(CF_TEXT)) {
        // CF_TEXT is copied up to its first zero byte; an unopenable or empty clipboard yields an
        // empty string.
        if (const char* bytes = static_cast<const char*>(GlobalLock(data))) text = bytes;
        GlobalUnlock(data);
    }
    CloseClipboard();
    return text;
}

TEST(TraceProcess, SnapshotIntoSharedMemoryAndClipboard) {
    THost host;
    ASSERT_TRUE(host.Start()) << host.text;
    void* routine = RemoteExport(host.process.hProcess);
    ASSERT_TRUE(routine);

    constexpr DWORD kSize = 40;
    HANDLE map = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                    "ostTraceProcessMap");
    ASSERT_TRUE(map);
    auto* view = static_cast<char*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, 4096));
    ASSERT_TRUE(view);
    // Filling with '#' shows which bytes the host wrote: with size 40 it writes 39 characters and
    // a zero at view[39], so view[40] must still be '#'.
    std::memset(view, '#', 4096);
    ASSERT_TRUE(CallRemote(host.process.hProcess, routine, kSize));
    // At most size - 1 characters and a zero byte; nothing beyond.
    const std::string expected = "snapshot kind=1 tracing=1 object=0 handl";
    EXPECT_EQ(std::string(view), expected.substr(0, kSize - 1));
    EXPECT_EQ(view[kSize], '#');
    ASSERT_TRUE(CallRemote(host.process.hProcess, routine, 4096));
    EXPECT_EQ(std::string(view).substr(0, 73),
              "snapshot kind=1 tracing=1 object=0 handling=HandleExceptionThread xxxxxxx");
    UnmapViewOfFile(view);
    CloseHandle(map);

    if (OpenClipboard(nullptr)) {
        // Emptied first, so the text read afterwards can only come from the size-0 call.
        EmptyClipboard();
        CloseClipboard();
    }
    ASSERT_TRUE(CallRemote(host.process.hProcess, routine, 0));
    EXPECT_EQ(ClipboardText().substr(0, 34), "snapshot kind=1 tracing=1 object=0");

    // The host waits on this per-process event before finishing; its last output line "seen total"
    // marks that it has printed its own check results.
    const std::string done = "QvTraceDone$" + std::to_string(host.process.dwProcessId);
    HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, done.c_str());
    ASSERT_TRUE(event);
    SetEvent(event);
    CloseHandle(event);
    host.ReadUntil("seen total");
    ASSERT_EQ(WaitForSingleObject(host.process.hProcess, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(host.text.find("FAILED"), std::string::npos) << host.text;
    EXPECT_NE(host.text.find("check handling-thread-named-again ok"), std::string::npos)
        << host.text;
}

} // namespace
