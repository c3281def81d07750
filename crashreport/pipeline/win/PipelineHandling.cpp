/*
 * ProcessHandlingRequest drives one exception through the pipeline. It empties the temporary
 * folder, normalises the address, builds the exception object from the request and its payload,
 * tells the observer, and runs the phases. A handled exception that cannot continue goes to the
 * automatic decision. An unhandled one gets the report listener, is shown, decided, and gets its
 * post-actions. Paused threads are resumed at the end. The observer, save and send steps are
 * atomic function pointers that the setters may replace at any time; each use loads the pointer
 * once and skips the step when it is null.
 */
#include "crashreport/pipeline/win/PipelineHandling.h"

#include "crashreport/diagnostics/debuginfo/win/DebugInfo.h"
#include "crashreport/diagnostics/x86/win/X86ProcessMemory.h"
#include "crashreport/pipeline/ExceptionHandlers.h"
#include "crashreport/pipeline/ExceptionObject.h"
#include "crashreport/pipeline/OsExceptionClasses.h"
#include "crashreport/pipeline/win/CodePatch.h"
#include "crashreport/pipeline/win/Request.h"
#include "crashreport/pipeline/win/Restart.h"
#include "crashreport/pipeline/win/SettingsWin.h"
#include "crashreport/pipeline/win/ThreadPause.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace qv {

namespace {

std::atomic<THandlingObserver> observer{nullptr};
std::atomic<TReportSaveStep> saveStep{nullptr};
std::atomic<TReportSendStep> sendStep{nullptr};

// Only files are deleted; if a subfolder remains, RemoveDirectoryA fails and the folder stays. An
// empty name means no temporary path could be obtained.
void EmptyTemporaryFolder() {
    const std::string folder = ReporterTempFolder();
    if (folder.empty()) return;
    WIN32_FIND_DATAA found{};
    HANDLE search = FindFirstFileA((folder + "\\*.*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileA((folder + "\\" + found.cFileName).c_str());
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(folder.c_str());
}

uint32_t NormalisedAddress(uint32_t address) {
    diag::TAddress start = 0, end = 0;
    std::string name;
    // Address 0, or an address with no known routine, is returned unchanged. Otherwise the
    // routine's code between start and end is read from process memory to adjust the address.
    if (!address || !diag::RoutineAt(address, start, end, name)) return address;
    X86::TProcessMemoryReader code;
    return NormaliseExceptionAddress(code, static_cast<uint32_t>(start), static_cast<uint32_t>(end),
                                     address);
}

TBvRef<TIBvException> CreateFromRequest(const THandlingRequest& request, TRequestPayload* payload) {
    TExceptionCreateParams params;
    params.process = &Win32SettingsProcess();
    params.module = ImageOfAddress(reinterpret_cast<const void*>(request.exceptAddress));
    params.kind = request.kind;
    params.address = request.exceptAddress;
    params.mayContinue = request.mayContinue != 0;
    params.threadId = request.threadId;
    params.stackPointer = request.stackPointer;
    params.framePointer = request.framePointer;
    params.source = request.source;
    params.relatedObject = reinterpret_cast<void*>(static_cast<uintptr_t>(request.relatedObject));
    // Without a payload the object gets no context, object or prepared stack. Without a thrown
    // object, an operating-system exception object is made from the record, with the context when
    // there is one.
    if (payload) {
        const TX86Context* context = payload->hasContext ? &payload->context : nullptr;
        params.context = context;
        params.object = payload->object;
        if (!params.object && payload->hasRecord)
            params.object = MakeOsException(payload->record, context);
        params.preparedStack = payload->preparedStack;
    }
    return CreateException(params);
}

// The event is raised with no sender. The handled value returned is what callers store back as the
// handler outcome.
bool Fire(IBvException* exception, THandlerEvent event, TExceptionAction action, bool handled) {
    RaiseHandlerEvent(nullptr, event, action, handled, exception);
    return handled;
}

// The automatic actions, a critical report listener: when the report is complete, once.
void QV_STDCALL AutomaticActions(bool complete, const char* reportText, IBvException* exception) {
    // Incomplete reports are ignored. FirstCompletion makes the actions run only once per
    // exception, even if the listener is called again.
    if (!complete || !exception) return;
    TBvRef<IBvExceptionEx> extra;
    void* raw = nullptr;
    if (exception->QueryInterface(kIidBvExceptionEx, &raw) != kBvOk || !raw) return;
    extra = TBvRef<IBvExceptionEx>::Adopt(static_cast<IBvExceptionEx*>(raw));
    if (!extra->FirstCompletion()) return;
    // The action handlers hear of the send first; one that handles it (a program's own sender)
    // keeps the reporter's send from starting.
    if (exception->AutoSend() && !Fire(exception, kEventAction, kActionSendBugReport, false)) {
        // Without a send step, only the action event fires.
        if (TReportSendStep step = sendStep.load()) {
            if (exception->AttachScreenshot()) exception->Screenshot();
            step(exception, reportText, extra->AutoSendHandle());
        }
    }
    // With AutoClip the listener stays registered; otherwise it removes itself. A null report text
    // is copied as an empty string.
    if (exception->AutoClip())
        CopyToClipboard(reportText ? reportText : "");
    else
        exception->RemoveReportListener(&AutomaticActions);
}

void PostActions(IBvException* exception, bool wait) {
    void* raw = nullptr;
    if (exception->QueryInterface(kIidBvExceptionEx, &raw) != kBvOk || !raw) return;
    auto extra = TBvRef<IBvExceptionEx>::Adopt(static_cast<IBvExceptionEx*>(raw));
    // The full report is forced now when a critical listener waits for it, or when
    // completion-phase handlers exist and this exception calls handlers.
    if (extra->CriticalListenerExists() ||
        (HasCompletionPhaseHandler() && exception->CallHandlers()))
        exception->GetReport(true);
    // Saving needs AutoSave, must not be skipped because the report was already sent, runs only
    // for the first save test, and is skipped when an action handler handled the save.
    if (exception->AutoSave() && (!exception->AutoSaveIfNotSent() || !extra->Sent()) &&
        extra->FirstSaveTest() && !Fire(exception, kEventAction, kActionSaveBugReport, false)) {
        if (TReportSaveStep step = saveStep.load()) extra->SetSaved(step(exception));
    }
    if (wait) {
        void** sender = extra->AutoSendHandle();
        // When waiting, the caller blocks until the send thread ends. The handle is then closed
        // and cleared so it is not closed again.
        if (sender && *sender) {
            WaitForSingleObject(*sender, INFINITE);
            CloseHandle(*sender);
            *sender = nullptr;
        }
    }
}

// Step 9: the automatic decision after showing (or after a handler handled an exception that may
// not continue).
void DecideAutomatically(IBvException* exception) {
    const uint64_t now = RingNow();
    const ExceptionTimeRing& ring = PipelineTimeRing();
    const bool close = ring.RuleHolds(exception->AutoClose(), now);
    const bool restart = ring.RuleHolds(exception->AutoRestart(), now);
    // Example: with no rule holding, a non-continuable exception closes and a continuable one only
    // fires the continue event. When the restart rule holds for a non-continuable exception, only
    // restart runs. When both close and restart hold, close runs first.
    if (close || (!exception->Continuable() && !restart)) {
        Fire(exception, kEventAction, kActionCloseApplication, false);
        PostActions(exception, true);
        CloseApplication();
    }
    if (restart) {
        Fire(exception, kEventAction, kActionRestartApplication, false);
        PostActions(exception, true);
        RestartApplication();
    }
    Fire(exception, kEventAction, kActionContinueApplication, false);
}

void RunPhases(const THandlingRequest& request, IBvException* exception, IBvExceptionEx* extra,
               bool& handled, bool& paused) {
    extra->ChangePhase(1);
    // A hidden exception starts as handled and stays so unless the event changes it. Other
    // exceptions are pushed onto the time ring that the AutoClose and AutoRestart rules are
    // checked against.
    if (request.kind == kKindHidden) {
        handled = Fire(exception, kEventHidden, 0, true);
    } else {
        handled = false;
        PipelineTimeRing().Push(RingNow());
    }
    if (!handled) handled = Fire(exception, kEventException, 0, handled);
    extra->ChangePhase(2);
    if (!handled) {
        if (request.kind != kKindFreeze && exception->PauseThreads()) {
            // The faulting thread's id is passed; the paused flag makes ProcessHandlingRequest
            // resume the threads with the same id.
            SuspendApplicationThreads(true, request.threadId);
            paused = true;
        }
        if (exception->MakeScreenshot()) exception->Screenshot();
        if (auto* object = dynamic_cast<TIBvException*>(exception);
            object && exception->MakeReport())
            object->StartCompletion();
        handled = Fire(exception, kEventException, 0, handled);
    }
    // Phase 3, or 4 when the report is complete already. A completion that ends after phase 3
    // was entered makes the move to 4 itself and fires its handlers; the move is atomic on both
    // sides, so the phase-4 handlers run once whichever side sees the report complete first.
    auto* object = dynamic_cast<TIBvException*>(exception);
    extra->ChangePhase(3);
    // AdvancePhase(3, 4) succeeds on only one side. If the completion already moved the phase to
    // 4, it fired the handlers itself, so neither condition holds here.
    const bool moved = object && object->ReportComplete() && object->AdvancePhase(3, 4);
    if (!handled && (moved || exception->Phase() == 3))
        handled = Fire(exception, kEventException, 0, handled);
}

} // namespace

void SetHandlingObserver(THandlingObserver newObserver) {
    observer.store(newObserver);
}

void SetReportSaveStep(TReportSaveStep step) {
    saveStep.store(step);
}

void SetReportSendStep(TReportSendStep step) {
    sendStep.store(step);
}

void CopyToClipboard(const std::string& text) {
    if (!OpenClipboard(nullptr)) return;
    EmptyClipboard();
    // The size includes the terminating zero.
    if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1)) {
        if (void* bytes = GlobalLock(memory)) {
            std::memcpy(bytes, text.c_str(), text.size() + 1);
            GlobalUnlock(memory);
            // After a successful SetClipboardData the system owns the memory; it is freed here
            // only when that call fails.
            if (!SetClipboardData(CF_TEXT, memory)) GlobalFree(memory);
        } else {
            GlobalFree(memory);
        }
    }
    CloseClipboard();
}

bool IsConsoleProgram() {
    const auto* base = reinterpret_cast<const uint8_t*>(GetModuleHandleA(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    // The main module's headers are read with the 32-bit NT header layout.
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    return nt->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_CUI;
}

std::string ReporterTempFolder() {
    char temp[MAX_PATH + 1] = {};
    char program[MAX_PATH + 1] = {};
    if (!GetTempPathA(sizeof temp, temp) || !GetModuleFileNameA(nullptr, program, MAX_PATH))
        return {};
    std::string name = program;
    // Example: program "C:\Apps\Tool.exe" with temp "C:\Temp\" gives "C:\Temp\Tool.Brevanta". A
    // name with no dot is kept whole, since substr with npos takes the rest.
    name = name.substr(name.find_last_of("\\/") + 1);
    name = name.substr(0, name.find_last_of('.'));
    std::string folder = std::string(temp) + name + ".Brevanta";
    // A failure here, such as the folder already existing, is ignored.
    CreateDirectoryA(folder.c_str(), nullptr);
    return folder;
}

void PlainShowStep(IBvException* exception) {
    if (!exception) return;
    const uint8_t configuration = exception->ShowConfiguration();
    // Configurations above kShowMessageBox show nothing in this step.
    if (configuration > kShowMessageBox) return;
    const std::string message = exception->ExceptionMessage();
    if (IsConsoleProgram()) {
        std::fprintf(stderr, "%s\n", message.c_str());
        if (exception->AutoShowBugRep())
            std::fprintf(stderr, "%s\n", exception->GetReport(true).c_str());
        std::fflush(stderr);
        return;
    }
    char program[MAX_PATH + 1] = {};
    GetModuleFileNameA(nullptr, program, MAX_PATH);
    std::string title = program;
    // The title is the executable's name without path or extension, derived the same way as the
    // temporary folder.
    title = title.substr(title.find_last_of("\\/") + 1);
    title = title.substr(0, title.find_last_of('.'));
    MessageBoxA(nullptr, message.c_str(), title.c_str(),
                MB_OK | MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND);
}

void ProcessHandlingRequest(const THandlingRequest& request) {
    EmptyTemporaryFolder();
    // The phases, observer and decision all see the copy with the normalised address; the payload
    // is still looked up with the original request.
    THandlingRequest normalised = request;
    normalised.exceptAddress = NormalisedAddress(request.exceptAddress);
    TBvRef<TIBvException> created = CreateFromRequest(normalised, RequestPayload(request));
    // When no object is created, nothing further happens, including no thread pause.
    if (!created) return;
    IBvException* exception = created.Get();
    IBvExceptionEx* extra = created.Get();
    if (THandlingObserver watch = observer.load()) watch(normalised, exception);
    bool handled = false, paused = false;
    RunPhases(normalised, exception, extra, handled, paused);
    if (handled) {
        if (!exception->Continuable()) DecideAutomatically(exception);
    } else {
        if (exception->AutoSave() || exception->AutoSend() || exception->AutoClip())
            exception->AddReportListener(&AutomaticActions, true);
        exception->Show();
        // The user decides through the dialog only for a continuable exception shown in a
        // non-console program; otherwise the decision is automatic.
        const bool userChose = exception->Continuable() &&
                               exception->ShowConfiguration() != kShowNothing &&
                               !IsConsoleProgram();
        if (!userChose) DecideAutomatically(exception);
        PostActions(exception, false);
    }
    if (paused) SuspendApplicationThreads(false, request.threadId);
}

} // namespace qv
