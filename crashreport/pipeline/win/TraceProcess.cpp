/*
 * Runs the exported snapshot routine on whatever thread calls it: it names the threads, raises the
 * tracing flag while CreateException builds a freeze report, then hands the text to the clipboard
 * or to a shared-memory view. The flag is lowered after the build and again in the catch-all, so
 * an exception during the build still leaves TracingProcess false. The caller's thread information
 * is cleared after the catch, on every path.
 */
#include "crashreport/pipeline/win/TraceProcess.h"

#include "crashreport/pipeline/ExceptionObject.h"
#include "crashreport/pipeline/win/HandlingThread.h"
#include "crashreport/pipeline/win/PipelineHandling.h"
#include "crashreport/pipeline/win/SettingsWin.h"
#include "crashreport/pipeline/win/ThreadInfoBuffer.h"

#include <atomic>
#include <cstring>
#include <string>

// The export's undecorated name (the compiler's is "ostTraceProcess@4").
asm(".section .drectve\n.ascii \" -export:ostTraceProcess=ostTraceProcess@4\"\n.text\n");

namespace qv {

namespace {

std::atomic<bool> tracing{false};

std::string SnapshotReport() {
    TExceptionCreateParams params;
    params.process = &Win32SettingsProcess();
    params.module = GetModuleHandleA(nullptr);
    params.kind = kKindFreeze;
    params.mayContinue = true;
    params.completeAtOnce = true;
    TBvRef<TIBvException> snapshot = CreateException(params);
    // A null reference from CreateException gives an empty report, which the export then copies
    // nowhere.
    if (!snapshot) return {};
    snapshot->SetPlWaitBox(false);
    snapshot->SetListThreads(true);
    return snapshot->GetReport(true);
}

void CopyToSharedMemory(const std::string& text, DWORD bufferSize) {
    HANDLE map = OpenFileMappingA(FILE_MAP_WRITE, FALSE, "Global\\ostTraceProcessMap");
    if (!map) map = OpenFileMappingA(FILE_MAP_WRITE, FALSE, "ostTraceProcessMap");
    if (!map) return;
    if (auto* view = static_cast<char*>(MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, bufferSize))) {
        // Room is kept for the terminating zero: with bufferSize 10 and a 25-character report, 9
        // characters are copied and view[9] is zero. The caller passes only sizes from 1 to
        // 0x7FFFFFFF, so bufferSize - 1 never wraps.
        const size_t count = text.size() < bufferSize - 1 ? text.size() : bufferSize - 1;
        std::memcpy(view, text.data(), count);
        view[count] = '\0';
        UnmapViewOfFile(view);
    }
    CloseHandle(map);
}

} // namespace

bool TracingProcess() {
    return tracing.load();
}

} // namespace qv

extern "C" DWORD WINAPI ostTraceProcess(DWORD bufferSize) {
    using namespace qv;
    const DWORD self = GetCurrentThreadId();
    const DWORD handling = HandlingThreadId();
    try {
        SetThreadName(self, "-");
        // -1 from HandlingThreadId means there is no handling thread; only otherwise is a name set
        // and later restored.
        if (handling != static_cast<DWORD>(-1)) SetThreadName(handling, "HandleExceptionThread");
        tracing.store(true);
        const std::string report = SnapshotReport();
        tracing.store(false);
        if (handling != static_cast<DWORD>(-1)) SetThreadName(handling, "-");
        if (!report.empty()) {
            // Read as signed: 0 and every value with the top bit set go to the clipboard.
            if (static_cast<LONG>(bufferSize) < 1)
                CopyToClipboard(report);
            else
                CopyToSharedMemory(report, bufferSize);
        }
    } catch (...) {
        tracing.store(false);
    }
    ClearThreadInfo(self);
    return 0;
}
