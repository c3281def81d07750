// The exception object: one per exception, freeze or snapshot that the pipeline handles. It
// carries the facts of the exception, a private copy of the settings (changeable for this one
// exception), the decisions of the class filters, the bug report (header fields and sections,
// built through the process's report builder, ReportBuilder.h) and its listeners.
//
// Ownership: reference counted; CreateException hands out the first reference, the object is
// destroyed when the last goes. Destruction sets Destroying() first, waits for the worker that
// completes the report, detaches header and sections (references others hold stay usable) and
// closes the background sending thread's handle.
//
// Threads: used by the handling thread, the worker that completes the report, the dialog and
// synchronous handlers on the main thread. Report text, version and thread records are guarded
// by the object lock; the listener lists by the process-wide handler-list lock. Nothing throws
// to the caller except std::bad_alloc from building texts; failures of handlers, listeners and
// the report builder are swallowed.
#pragma once

#include "crashreport/pipeline/ExceptionInterfaces.h"
#include "crashreport/pipeline/Settings.h"
#include "crashreport/ui/ProgressAlert.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

namespace qv {

class TSettingsProcess;

// What the pipeline passes to create an exception object.
struct TExceptionCreateParams {
    // The settings whose module's records are copied: process null = DefaultSettingsProcess();
    // module null = the process's main module.
    TSettingsProcess* process = nullptr;
    TModuleHandle module = nullptr;
    TExceptionKind kind = kKindNormal;
    // The thrown object (C++ exception, or an object of OsExceptionClasses.h); null for none.
    std::exception_ptr object;
    uint32_t address = 0;
    bool mayContinue = true;
    uint32_t threadId = 0;     // 0: the calling thread
    uint32_t stackPointer = 0; // 0 (both): the calling code's
    uint32_t framePointer = 0;
    const TX86Context* context = nullptr; // copied; null: none
    TExceptionSource source = 0;
    void* relatedObject = nullptr;
    TModuleHandle packageModule = nullptr;
    // Candidates captured at fault time: a 32-bit count followed by that many 5-byte items
    // (diag::TDAPreStackItem); copied; empty: none.
    std::vector<uint8_t> preparedStack;
    // Build and complete the report on the creating thread instead of a worker thread.
    bool completeAtOnce = false;
};

// One thread section of the report, as the report records it while completing.
struct TThreadRecord {
    std::string sectionName;
    uint32_t currentAddress = 0;
    bool exceptionThread = false;
    bool osException = false; // the thread's exception is an operating-system exception
    uint32_t stackBottom = 0;
    uint32_t stackTop = 0;
    uint32_t creationAddress = 0;
    uint32_t framePointer = 0;
    std::vector<uint8_t> preparedStack; // as TExceptionCreateParams::preparedStack
    std::vector<uint32_t> rawStack;     // raw stack words
    uint32_t creatorThreadId = 0;
};

// The dialog's show step, installed by the dialog (null: Show does nothing).
using TExceptionShowStep = void (*)(IBvException* exception);
void SetExceptionShowStep(TExceptionShowStep step);

// The step of the wait for the worker between two turns of the please-wait window's messages.
inline constexpr int kPleaseWaitStepMs = 50;

class TIBvException;
// A new exception object (one reference), with the class filters applied; null when memory runs
// out or there is no settings process.
TBvRef<TIBvException> CreateException(const TExceptionCreateParams& params);

class TIBvException final : public TBvSettingsImpl<IBvException>, public IBvExceptionEx {
public:
    TIBvException(TSettingsProcess& process, TModuleHandle module);

    // IBvUnknown (shared by both interfaces).
    int32_t QV_STDCALL QueryInterface(const TBvGuid& iid, void** object) override {
        return TBvSettingsImpl<IBvException>::QueryInterface(iid, object);
    }
    uint32_t QV_STDCALL AddRef() override { return TBvSettingsImpl<IBvException>::AddRef(); }
    uint32_t QV_STDCALL Release() override { return TBvSettingsImpl<IBvException>::Release(); }

    // IBvException
    uint8_t QV_STDCALL Phase() override;
    bool QV_STDCALL Continuable() override;
    void QV_STDCALL SetContinuable(bool value) override;
    TExceptionKind QV_STDCALL Kind() override;
    std::exception_ptr QV_STDCALL ExceptionObject() override;
    std::string QV_STDCALL ExceptionClass() override;
    std::string QV_STDCALL ExceptionMessage() override;
    uint32_t QV_STDCALL ExceptionAddress() override;
    uint32_t QV_STDCALL ExceptionThread() override;
    uint32_t QV_STDCALL StackChecksum(int32_t index) override;
    const TX86Context* QV_STDCALL SavedContext() override;
    TExceptionSource QV_STDCALL Source() override;
    void* QV_STDCALL RelatedObject() override;
    TModuleHandle QV_STDCALL PackageModule() override;
    IBvFields* QV_STDCALL ReportHeader() override;
    IBvFields* QV_STDCALL ReportSections() override;
    std::string QV_STDCALL ReportText() override;
    void QV_STDCALL SetReportText(const char* text) override;
    std::string QV_STDCALL GetReport(bool complete) override;
    TScreenshotRef QV_STDCALL Screenshot() override;
    void QV_STDCALL SetScreenshot(TScreenshotRef screenshot) override;
    void QV_STDCALL BeginChange() override;
    void QV_STDCALL EndChange() override;
    void QV_STDCALL AddReportListener(TReportListenerProc listener, bool critical) override;
    void QV_STDCALL AddReportListener(TReportListenerMethod code, void* object,
                                      bool critical) override;
    void QV_STDCALL RemoveReportListener(TReportListenerProc listener) override;
    void QV_STDCALL RemoveReportListener(TReportListenerMethod code, void* object) override;
    bool QV_STDCALL MakeReport() override;
    void QV_STDCALL SetMakeReport(bool value) override;
    bool QV_STDCALL MakeScreenshot() override;
    void QV_STDCALL SetMakeScreenshot(bool value) override;
    bool QV_STDCALL CallHandlers() override;
    void QV_STDCALL SetCallHandlers(bool value) override;
    bool QV_STDCALL AttachScreenshot() override;
    void QV_STDCALL SetAttachScreenshot(bool value) override;
    uint8_t QV_STDCALL ShowConfiguration() override;
    void QV_STDCALL SetShowConfiguration(uint8_t value) override;
    std::string QV_STDCALL AssistantToShow() override;
    void QV_STDCALL SetAssistantToShow(const char* name) override;
    void QV_STDCALL Show() override;

    // IBvExceptionEx
    bool QV_STDCALL CriticalListenerExists() override;
    uint32_t QV_STDCALL WorkerThreadId() override;
    void QV_STDCALL ChangePhase(uint8_t phase) override;
    bool QV_STDCALL Sent() override;
    void QV_STDCALL SetSent(bool value) override;
    bool QV_STDCALL Saved() override;
    void QV_STDCALL SetSaved(bool value) override;
    bool QV_STDCALL FirstCompletion() override;
    bool QV_STDCALL FirstSaveTest() override;
    void** QV_STDCALL AutoSendHandle() override;

    // For the pipeline and the report (not interface slots).
    // Stores the facts, creates the please-wait window, applies the class filters and, for a
    // report completed at once, builds and completes the report.
    void Initialise(const TExceptionCreateParams& params);
    // Applies the class filters of the settings to the object (again).
    void ApplyClassFilters();
    bool Destroying() const { return destroying_.load(); }
    uint32_t StackPointer() const { return stackPointer_; }
    uint32_t FramePointer() const { return framePointer_; }
    const std::vector<uint8_t>& PreparedStack() const { return preparedStack_; }
    void SetStackChecksums(uint32_t first, uint32_t second, uint32_t third);
    // The please-wait window (no reference of its own; null when none could be made).
    IProgressAlert* PleaseWait() const { return pleaseWait_; }
    std::vector<TThreadRecord> ThreadRecords();
    void SetThreadRecords(std::vector<TThreadRecord> records);
    void AddThreadRecord(TThreadRecord record);
    // Builds the first version of header and sections when not done yet.
    void EnsureFirstVersion();
    // Starts completing the report on the worker thread (once; on the calling thread for a report
    // completed at once or when no worker can start).
    void StartCompletion();
    // Waits until the report is complete (starting the completion when needed): in steps of
    // kPleaseWaitStepMs with the please-wait window shown and the worker at the highest priority
    // when PlWaitBox is set and the object has a please-wait window, else without limit. Returns
    // at once on the worker itself and in a blocked process (the report may stay incomplete).
    void WaitForCompletion();
    bool ReportComplete() const { return reportComplete_.load(); }
    // Moves the phase from `from` to `to` when it is `from` (atomically, against the completion's
    // own move from 3 to 4); whoever makes the move fires the new phase's handlers.
    bool AdvancePhase(uint8_t from, uint8_t to) { return phase_.compare_exchange_strong(from, to); }
    uint64_t ReportVersion();
    // Records a change of the report (header item, section content): see BeginChange.
    void ReportModified();

private:
    class TReportObserver final : public ::qv::TFieldsObserver {
    public:
        explicit TReportObserver(TIBvException& owner) : owner_(owner) {}
        void BeginUpdate() override { owner_.BeginChange(); }
        void EndUpdate() override { owner_.EndChange(); }
        void FieldsChanged(TIBvFields&) override { owner_.ReportModified(); }

    private:
        TIBvException& owner_;
    };
    struct TProcListener {
        TReportListenerProc proc;
        bool critical;
    };
    struct TMethodListener {
        TReportListenerMethod code;
        void* object;
        bool critical;
    };

    ~TIBvException() override;
    void* FindInterface(const TBvGuid& iid) override;
    bool ScreenshotWanted() override;
    TIBvFields* Header();
    TIBvFields* Sections();
    void CompleteNow();
    // After completion: a late exception (phase 3) enters phase 4 and its handlers run.
    void EnterCompletionPhase();
    static void WorkerRoutine(void* argument);
    std::string AssembleNow();
    std::string CurrentText();
    void Changed();
    void NotifyListeners();

    std::atomic<uint8_t> phase_{0};
    std::atomic<bool> mayContinue_{true};
    bool mayContinueInitially_ = true;
    TExceptionKind kind_ = kKindNormal;
    std::exception_ptr object_;
    uint32_t address_ = 0;
    uint32_t threadId_ = 0;
    uint32_t checksums_[3] = {0, 0, 0};
    uint32_t stackPointer_ = 0;
    uint32_t framePointer_ = 0;
    TX86Context context_{};
    bool contextPresent_ = false;
    TExceptionSource source_ = 0;
    void* relatedObject_ = nullptr;
    TModuleHandle packageModule_ = nullptr;
    std::vector<uint8_t> preparedStack_;

    std::mutex partsLock_; // creation of header and sections
    TIBvFields* header_ = nullptr;
    TIBvFields* sections_ = nullptr;
    TReportObserver observer_{*this};
    std::recursive_mutex firstVersionLock_;
    bool firstVersionBuilding_ = false;
    std::atomic<bool> firstVersionBuilt_{false};

    std::recursive_mutex objectLock_; // report text, version, thread records
    std::string reportText_;
    bool textCached_ = false;
    uint64_t reportVersion_ = 0;
    std::vector<TThreadRecord> threadRecords_;
    std::string classText_, messageText_;
    std::once_flag classOnce_, messageOnce_;
    std::atomic<bool> reportComplete_{false};
    std::atomic<int32_t> updateDepth_{0};
    std::atomic<bool> modified_{false};
    std::vector<TProcListener> procListeners_;     // handler-list lock
    std::vector<TMethodListener> methodListeners_; // handler-list lock

    std::mutex completionLock_;
    std::condition_variable completionChanged_;
    bool completionStarted_ = false;
    bool completionFinished_ = false;
    void* workerHandle_ = nullptr;
    std::atomic<uint32_t> workerThreadId_{0};
    std::atomic<bool> destroying_{false};
    bool completeAtOnce_ = false;

    IProgressAlert* pleaseWait_ = nullptr;
    std::atomic<bool> makeReport_{true};
    std::atomic<bool> makeScreenshot_{false};
    std::atomic<bool> attachScreenshot_{false};
    std::atomic<bool> callHandlers_{true};
    std::atomic<uint8_t> showConfiguration_{0};
    std::mutex assistantLock_;
    std::string showAssistant_;
    std::mutex screenshotLock_;
    bool screenshotTried_ = false;
    TScreenshotRef screenshot_;
    std::atomic<int32_t> firstCompleteCounter_{-1};
    std::atomic<int32_t> firstAutoSaveCounter_{-1};
    void* autoSendHandle_ = nullptr;
    std::atomic<bool> sent_{false};
    std::atomic<bool> saved_{false};
};

} // namespace qv
