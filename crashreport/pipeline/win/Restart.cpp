/*
 * Closes or restarts the process, and hands the exception time ring over from a dying instance to
 * the one it starts. RestartApplication creates the new instance suspended; HandOverRestartBlock
 * writes the old process id, a block handle duplicated into the new process and the saved ring
 * into a named shared-memory block. Only then is the new instance resumed and the old one
 * terminated. At start-up the new instance calls TakeOverRestartBlock, which finds the block by
 * its own id, waits for the predecessor to end and loads the ring into the file-wide timeRing that
 * PipelineTimeRing returns.
 */
#include "crashreport/pipeline/win/Restart.h"

#include <cstring>

namespace qv {

namespace {

// Eight header bytes (old process id, duplicated handle value) followed by the ring bytes at
// offset 8; both sides map exactly this size.
constexpr DWORD kBlockSize = 88;

// Saved into the block by the hand-over and filled from it by the take-over.
ExceptionTimeRing timeRing;

// A null access list: every user may open the block (the new instance may run elevated
// differently, or under another session's token).
struct TOpenSecurity {
    SECURITY_DESCRIPTOR descriptor{};
    SECURITY_ATTRIBUTES attributes{};
    TOpenSecurity() {
        InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
        // A present but null access list is what grants everyone access; marking the list absent
        // would let the creator's default apply instead.
        SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);
        // Not inheritable: the new process gets the block only through the explicit duplication.
        attributes = {sizeof attributes, &descriptor, FALSE};
    }
};

} // namespace

ExceptionTimeRing& PipelineTimeRing() {
    return timeRing;
}

uint64_t RingNow() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    // The two FILETIME halves are joined into one count of 100-ns ticks; with the header's
    // division, 4294967296 ticks become 429 ring seconds.
    return RingSecondsFromFileTime(static_cast<uint64_t>(now.dwHighDateTime) << 32 |
                                   now.dwLowDateTime);
}

std::string RestartBlockName(DWORD processId) {
    char name[32];
    // Upper-case hex without padding, so id 0x1A2C gives the suffix 1A2C; the prefix, at most
    // eight digits and the terminator fit in 32 bytes.
    wsprintfA(name, "BrevantaRestart$%X", static_cast<unsigned>(processId));
    return name;
}

void CloseApplication() {
    // Terminating itself skips static destructors and DLL detach notifications, so no finalisation
    // runs.
    TerminateProcess(GetCurrentProcess(), kCloseExitCode);
    ExitProcess(kCloseExitCode); // not reached
}

void RestartApplication() {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    char* commandLine = GetCommandLineA();
    // CreateProcessA may write into the command line it gets: hand it a copy.
    char copy[32768];
    // Truncates to 32767 characters plus the terminator, the longest command line CreateProcessA
    // accepts.
    lstrcpynA(copy, commandLine, sizeof copy);
    // Suspended so that the block exists before the new instance's start-up code can look for it.
    if (CreateProcessA(nullptr, copy, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                       &startup, &started)) {
        // The result is ignored: the new instance is resumed either way and, without a block,
        // starts with an empty ring.
        HandOverRestartBlock(started);
        ResumeThread(started.hThread);
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
    }
    TerminateProcess(GetCurrentProcess(), kRestartExitCode);
    ExitProcess(kRestartExitCode); // not reached
}

bool HandOverRestartBlock(const PROCESS_INFORMATION& started) {
    TOpenSecurity security;
    const std::string name = RestartBlockName(started.dwProcessId);
    HANDLE block = CreateFileMappingA(INVALID_HANDLE_VALUE, &security.attributes, PAGE_READWRITE, 0,
                                      kBlockSize, name.c_str());
    if (!block) return false;
    auto* view = static_cast<uint8_t*>(MapViewOfFile(block, FILE_MAP_WRITE, 0, 0, kBlockSize));
    if (!view) return false;
    HANDLE duplicated = nullptr;
    // The duplicate keeps the mapping alive in the new process once this process, and its own
    // handle, are gone.
    DuplicateHandle(GetCurrentProcess(), block, started.hProcess, &duplicated, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    const DWORD self = GetCurrentProcessId();
    const auto handleValue = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(duplicated));
    std::memcpy(view, &self, 4);
    std::memcpy(view + 4, &handleValue, 4);
    uint8_t ring[ExceptionTimeRing::kBytes];
    timeRing.Save(ring);
    std::memcpy(view + 8, ring, sizeof ring);
    UnmapViewOfFile(view);
    return true;
}

bool TakeOverRestartBlock() {
    const std::string name = RestartBlockName(GetCurrentProcessId());
    HANDLE block = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
    if (!block) return false;
    const auto* view =
        static_cast<const uint8_t*>(MapViewOfFile(block, FILE_MAP_READ, 0, 0, kBlockSize));
    if (!view) {
        CloseHandle(block);
        return false;
    }
    DWORD oldProcessId = 0;
    uint32_t handleValue = 0;
    std::memcpy(&oldProcessId, view, 4);
    std::memcpy(&handleValue, view + 4, 4);
    uint8_t ring[ExceptionTimeRing::kBytes];
    std::memcpy(ring, view + 8, sizeof ring);
    UnmapViewOfFile(view);
    // Closes the duplicate that kept the block alive; the handle opened here still holds it until
    // the end.
    if (handleValue) CloseHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handleValue)));
    // Waits so the two instances never handle exceptions at once; when the old process is already
    // gone the open fails and there is nothing to wait for.
    if (HANDLE old = OpenProcess(SYNCHRONIZE, FALSE, oldProcessId)) {
        WaitForSingleObject(old, INFINITE);
        CloseHandle(old);
    }
    CloseHandle(block);
    timeRing.Load(ring);
    return true;
}

} // namespace qv
