// The crash corpus's trace driver (crashdriver_Trace.exe PROGRAM): starts PROGRAM, waits until it
// is ready (its event "QvCorpusTraceReady$<pid>"), calls the program's export ostTraceProcess
// in that process through CreateRemoteThread with a buffer size, reads the snapshot from the
// shared memory "ostTraceProcessMap" and saves it as "bugreport.txt" in the current folder, then
// tells the program to end (event "QvCorpusTraceDone$<pid>") and ends with its exit code.
// Failures of its own end it with 92 and a line on standard error.
#include <windows.h>

#include <psapi.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kDriverFailed = 92;
constexpr DWORD kBufferSize = 1 << 20;

int Fail(const char* what) {
    std::fprintf(stderr, "trace driver: %s (error %lu)\n", what, GetLastError());
    std::fflush(stderr);
    return kDriverFailed;
}

HANDLE ProcessEvent(const char* what, DWORD processId) {
    const std::string name =
        std::string("QvCorpusTrace") + what + "$" + std::to_string(processId);
    return CreateEventA(nullptr, TRUE, FALSE, name.c_str());
}

// The export's address in the program: its offset in the program file's image plus the base of
// the program's first module.
void* RemoteExport(HANDLE process, const char* program) {
    HMODULE local = LoadLibraryExA(program, nullptr, DONT_RESOLVE_DLL_REFERENCES);
    if (!local) return nullptr;
    void* routine = reinterpret_cast<void*>(GetProcAddress(local, "ostTraceProcess"));
    const uintptr_t offset = reinterpret_cast<uintptr_t>(routine) - reinterpret_cast<uintptr_t>(local);
    FreeLibrary(local);
    HMODULE modules[1] = {};
    DWORD needed = 0;
    if (!routine || !EnumProcessModules(process, modules, sizeof modules, &needed) || !modules[0])
        return nullptr;
    return reinterpret_cast<uint8_t*>(modules[0]) + offset;
}

bool SaveSnapshot(const char* text) {
    FILE* file = std::fopen("bugreport.txt", "wb");
    if (!file) return false;
    const size_t length = std::strlen(text);
    const bool written = std::fwrite(text, 1, length, file) == length;
    return std::fclose(file) == 0 && written;
}

// Everything between the program's start and the end of the snapshot; the caller ends the
// program.
int Trace(const PROCESS_INFORMATION& started, HANDLE ready, const char* program) {
    HANDLE waits[2] = {ready, started.hProcess};
    if (WaitForMultipleObjects(2, waits, FALSE, 30000) != WAIT_OBJECT_0)
        return Fail("the program did not get ready");
    void* routine = RemoteExport(started.hProcess, program);
    if (!routine) return Fail("no export ostTraceProcess");
    HANDLE map = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBufferSize,
                                    "ostTraceProcessMap");
    auto* view = map ? static_cast<char*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, 0)) : nullptr;
    if (!view) return Fail("shared memory ostTraceProcessMap not made");
    int result = 0;
    HANDLE thread = CreateRemoteThread(started.hProcess, nullptr, 0,
                                       reinterpret_cast<LPTHREAD_START_ROUTINE>(routine),
                                       reinterpret_cast<void*>(static_cast<uintptr_t>(kBufferSize)),
                                       0, nullptr);
    DWORD code = 1;
    if (!thread) {
        result = Fail("CreateRemoteThread failed");
    } else if (WaitForSingleObject(thread, 30000) != WAIT_OBJECT_0 ||
               !GetExitCodeThread(thread, &code) || code != 0) {
        result = Fail("ostTraceProcess did not return 0 in time");
    } else if (view[0] == '\0') {
        result = Fail("the snapshot is empty");
    } else if (!SaveSnapshot(view)) {
        result = Fail("bugreport.txt not written");
    }
    if (thread) CloseHandle(thread);
    UnmapViewOfFile(view);
    CloseHandle(map);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: crashdriver_Trace PROGRAM\n");
        return kDriverFailed;
    }
    std::string command = std::string("\"") + argv[1] + "\"";
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                        nullptr, &startup, &started))
        return Fail("the program did not start");
    HANDLE ready = ProcessEvent("Ready", started.dwProcessId);
    HANDLE done = ProcessEvent("Done", started.dwProcessId);
    ResumeThread(started.hThread);
    int result = ready && done ? Trace(started, ready, argv[1]) : Fail("events not made");
    DWORD code = kDriverFailed;
    if (done) SetEvent(done);
    if (WaitForSingleObject(started.hProcess, 30000) != WAIT_OBJECT_0) {
        TerminateProcess(started.hProcess, kDriverFailed);
        result = result ? result : Fail("the program did not end");
    } else if (GetExitCodeProcess(started.hProcess, &code) && result == 0) {
        result = static_cast<int>(code);
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return result;
}
