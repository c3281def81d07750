// The exception object's facts, filters and flags. The report parts (header, sections, text,
// completion, listeners) are in ExceptionReport.cpp.
#include "crashreport/pipeline/ExceptionObject.h"

#include "crashreport/pipeline/ExceptionClasses.h"
#include "crashreport/pipeline/ExceptionHandlers.h"
#include "crashreport/pipeline/ExceptionPlatform.h"
#include "crashreport/pipeline/SettingsProcess.h"

#include <new>

namespace qv {

namespace {

// Process-wide hook that Show calls. SetExceptionShowStep stores it and Show loads it, so
// installing it on one thread and showing on another needs no further lock. While it is null, Show
// does nothing.
std::atomic<TExceptionShowStep> showStep{nullptr};

// Keeps only the low 32 bits of the pointer, the width the exception's address fields use.
uint32_t AddressValue(const void* address) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
}

} // namespace

void SetExceptionShowStep(TExceptionShowStep step) {
    showStep.store(step);
}

// Uses the given settings process, else the default one; with neither, the result is an empty
// reference. A failed allocation also gives an empty reference rather than throwing. The reference
// adopts the object before Initialise runs, so the object already has its owner during
// initialisation.
TBvRef<TIBvException> CreateException(const TExceptionCreateParams& params) {
    TSettingsProcess* process = params.process ? params.process : DefaultSettingsProcess();
    if (!process) return {};
    // Without settings of its own the exception takes those of the main module.
    const TModuleHandle module = params.module ? params.module : process->Host().MainModule();
    TIBvException* object = new (std::nothrow) TIBvException(*process, module);
    if (!object) return {};
    auto reference = TBvRef<TIBvException>::Adopt(object);
    object->Initialise(params);
    return reference;
}

// The private copy is what lets this exception change settings for itself alone, for example the
// PauseThreads value written in ApplyClassFilters.
TIBvException::TIBvException(TSettingsProcess& process, TModuleHandle module)
    : TBvSettingsImpl<IBvException>(process, module) {
    UsePrivateCopy();
}

// The facts are stored first because ApplyClassFilters reads object_ and EnsureFirstVersion relies
// on the settings the filters set. The thread id comes from params, else from the platform's
// current thread, else it is 0.
void TIBvException::Initialise(const TExceptionCreateParams& params) {
    IExceptionPlatform* platform = ExceptionPlatform();
    kind_ = params.kind;
    object_ = params.object;
    address_ = params.address;
    mayContinue_ = params.mayContinue;
    mayContinueInitially_ = params.mayContinue;
    threadId_ = params.threadId ? params.threadId : platform ? platform->CurrentThreadId() : 0;
    stackPointer_ = params.stackPointer;
    framePointer_ = params.framePointer;
    // Used only when the caller gave neither pointer. One given and the other zero is kept as it
    // is.
    if (!stackPointer_ && !framePointer_) {
        // The creating code's own, as the best stand-in for code that gave none.
        const volatile uint32_t marker = 0;
        stackPointer_ = AddressValue(const_cast<const uint32_t*>(&marker));
        framePointer_ = AddressValue(__builtin_frame_address(0));
    }
    if (params.context) {
        context_ = *params.context;
        contextPresent_ = true;
    }
    source_ = params.source;
    relatedObject_ = params.relatedObject;
    packageModule_ = params.packageModule;
    preparedStack_ = params.preparedStack;
    completeAtOnce_ = params.completeAtOnce;
    // Without a platform no please-wait object is created.
    if (platform) pleaseWait_ = platform->CreatePleaseWait(PlWaitTitle().c_str());
    ApplyClassFilters();
    if (completeAtOnce_) EnsureFirstVersion();
}

// Picks a settings column prefix and reads every flag from it. An exception whose class, or an
// ancestor, is named in F1Classes reads "F1NoBugRep", "F1ShowCfg" and so on. F1 is tested before
// F2, so a class listed in both uses F1. An exception without a type_info uses "Gn".
void TIBvException::ApplyClassFilters() {
    // Filter 1 first, then filter 2; an exception without object matches neither.
    std::string column = "Gn";
    if (const std::type_info* type = ExceptionType(object_)) {
        if (ClassOrAncestorNamed(type, SplitClassList(RawTextOf("F1Classes"))))
            column = "F1";
        else if (ClassOrAncestorNamed(type, SplitClassList(RawTextOf("F2Classes"))))
            column = "F2";
    }
    auto flag = [&](const char* name) { return BooleanOf((column + name).c_str()); };
    makeReport_ = !flag("NoBugRep");
    // A screenshot also needs ScrShotDepth above 0, whatever the column says.
    makeScreenshot_ = !flag("NoScrShot") && IntegerOf("ScrShotDepth") > 0;
    // PauseThreads is written into this exception's own settings. It is true only when the shared
    // PauseThreads is set and the column's NoSuspend flag is clear.
    WriteBoolean("PauseThreads", !flag("NoSuspend") && BooleanOf("PauseThreads"));
    callHandlers_ = !flag("NoHandlers");
    // The integer is truncated to uint8_t. The show configurations are 0 to 4 (kShowFullDialog to
    // kShowNothing).
    showConfiguration_ = static_cast<uint8_t>(IntegerOf((column + "ShowCfg").c_str()));
    {
        std::lock_guard<std::mutex> guard(assistantLock_);
        showAssistant_ = TextOf((column + "Assis").c_str());
    }
    // Attaching starts out equal to taking a screenshot. The two can then be changed separately.
    attachScreenshot_ = makeScreenshot_.load();
}

// Answers the two exception interface ids itself and leaves every other id to the settings base.
void* TIBvException::FindInterface(const TBvGuid& iid) {
    if (iid == kIidBvException) return static_cast<IBvException*>(this);
    if (iid == kIidBvExceptionEx) return static_cast<IBvExceptionEx*>(this);
    return TBvSettingsImpl<IBvException>::FindInterface(iid);
}

bool TIBvException::ScreenshotWanted() {
    return makeScreenshot_.load();
}

uint8_t QV_STDCALL TIBvException::Phase() {
    return phase_.load();
}

bool QV_STDCALL TIBvException::Continuable() {
    return mayContinue_.load();
}

// mayContinueInitially_ is fixed in Initialise. For example, an exception created with mayContinue
// false stays false after SetContinuable(true).
void QV_STDCALL TIBvException::SetContinuable(bool value) {
    // An exception that cannot be continued never becomes continuable.
    mayContinue_ = value && mayContinueInitially_;
}

TExceptionKind QV_STDCALL TIBvException::Kind() {
    return kind_;
}

std::exception_ptr QV_STDCALL TIBvException::ExceptionObject() {
    return object_;
}

// The class name is computed once, even under concurrent calls, and then cached. Each call returns
// a copy of the cached text.
std::string QV_STDCALL TIBvException::ExceptionClass() {
    std::call_once(classOnce_, [&] { classText_ = ClassDisplayName(ExceptionType(object_)); });
    return classText_;
}

std::string QV_STDCALL TIBvException::ExceptionMessage() {
    std::call_once(messageOnce_, [&] { messageText_ = ExceptionMessageOf(object_); });
    return messageText_;
}

uint32_t QV_STDCALL TIBvException::ExceptionAddress() {
    return address_;
}

uint32_t QV_STDCALL TIBvException::ExceptionThread() {
    return threadId_;
}

// Shares objectLock_ with SetStackChecksums, so a reader never sees a half-written set of the
// three values.
uint32_t QV_STDCALL TIBvException::StackChecksum(int32_t index) {
    if (index < 0 || index > 2) return 0;
    std::lock_guard<std::recursive_mutex> guard(objectLock_);
    return checksums_[index];
}

void TIBvException::SetStackChecksums(uint32_t first, uint32_t second, uint32_t third) {
    std::lock_guard<std::recursive_mutex> guard(objectLock_);
    checksums_[0] = first;
    checksums_[1] = second;
    checksums_[2] = third;
}

// The pointer refers into this object and is null when Initialise received no context.
const TX86Context* QV_STDCALL TIBvException::SavedContext() {
    return contextPresent_ ? &context_ : nullptr;
}

TExceptionSource QV_STDCALL TIBvException::Source() {
    return source_;
}

void* QV_STDCALL TIBvException::RelatedObject() {
    return relatedObject_;
}

TModuleHandle QV_STDCALL TIBvException::PackageModule() {
    return packageModule_;
}

// Captures lazily on the first call while makeScreenshot_ is set. screenshotTried_ stops any retry
// after a failed capture. The failure also clears makeScreenshot_, so MakeScreenshot reports false
// afterwards. A first call made while makeScreenshot_ is clear does not count as a try. A
// screenshot set earlier with SetScreenshot means no capture is made at all.
TScreenshotRef QV_STDCALL TIBvException::Screenshot() {
    std::lock_guard<std::mutex> guard(screenshotLock_);
    if (!screenshot_ && !screenshotTried_ && makeScreenshot_) {
        screenshotTried_ = true;
        IExceptionPlatform* platform = ExceptionPlatform();
        screenshot_ = platform ? platform->TakeScreenshot(ScrShotAppOnly()) : nullptr;
        if (!screenshot_) makeScreenshot_ = false;
    }
    return screenshot_;
}

void QV_STDCALL TIBvException::SetScreenshot(TScreenshotRef screenshot) {
    std::lock_guard<std::mutex> guard(screenshotLock_);
    screenshot_ = std::move(screenshot);
}

bool QV_STDCALL TIBvException::MakeReport() {
    return makeReport_;
}
void QV_STDCALL TIBvException::SetMakeReport(bool value) {
    makeReport_ = value;
}
bool QV_STDCALL TIBvException::MakeScreenshot() {
    return makeScreenshot_;
}
void QV_STDCALL TIBvException::SetMakeScreenshot(bool value) {
    makeScreenshot_ = value;
}
bool QV_STDCALL TIBvException::CallHandlers() {
    return callHandlers_;
}
void QV_STDCALL TIBvException::SetCallHandlers(bool value) {
    callHandlers_ = value;
}
bool QV_STDCALL TIBvException::AttachScreenshot() {
    return attachScreenshot_;
}
void QV_STDCALL TIBvException::SetAttachScreenshot(bool value) {
    attachScreenshot_ = value;
}
uint8_t QV_STDCALL TIBvException::ShowConfiguration() {
    return showConfiguration_;
}
void QV_STDCALL TIBvException::SetShowConfiguration(uint8_t value) {
    showConfiguration_ = value;
}

std::string QV_STDCALL TIBvException::AssistantToShow() {
    std::lock_guard<std::mutex> guard(assistantLock_);
    return showAssistant_;
}

// A null name is stored as an empty text.
void QV_STDCALL TIBvException::SetAssistantToShow(const char* name) {
    std::lock_guard<std::mutex> guard(assistantLock_);
    showAssistant_ = name ? name : "";
}

// Any exception thrown by the installed step is swallowed, so Show never throws to its caller.
void QV_STDCALL TIBvException::Show() {
    if (TExceptionShowStep step = showStep.load()) {
        try {
            step(this);
        } catch (...) {
        }
    }
}

// The listener lists are read under the process-wide handler-list lock, the same lock that guards
// the handler lists.
bool QV_STDCALL TIBvException::CriticalListenerExists() {
    std::lock_guard<std::recursive_mutex> guard(HandlerListLock());
    for (const TProcListener& listener : procListeners_)
        if (listener.critical) return true;
    for (const TMethodListener& listener : methodListeners_)
        if (listener.critical) return true;
    return false;
}

uint32_t QV_STDCALL TIBvException::WorkerThreadId() {
    return workerThreadId_;
}

void QV_STDCALL TIBvException::ChangePhase(uint8_t phase) {
    phase_ = phase;
}

bool QV_STDCALL TIBvException::Sent() {
    return sent_;
}
void QV_STDCALL TIBvException::SetSent(bool value) {
    sent_ = value;
}
bool QV_STDCALL TIBvException::Saved() {
    return saved_;
}
void QV_STDCALL TIBvException::SetSaved(bool value) {
    saved_ = value;
}

// Only the call whose increment brings the counter to zero gets true. With a counter that starts
// one below zero, the first caller gets true and every later caller false, on any thread.
// FirstSaveTest works the same way.
bool QV_STDCALL TIBvException::FirstCompletion() {
    return firstCompleteCounter_.fetch_add(1) + 1 == 0;
}

bool QV_STDCALL TIBvException::FirstSaveTest() {
    return firstAutoSaveCounter_.fetch_add(1) + 1 == 0;
}

// Hands out the field's address so that the pipeline can close the handle and null the field in
// place.
void** QV_STDCALL TIBvException::AutoSendHandle() {
    return &autoSendHandle_;
}

// Returns a copy taken under objectLock_, so callers can iterate it while records are still being
// added.
std::vector<TThreadRecord> TIBvException::ThreadRecords() {
    std::lock_guard<std::recursive_mutex> guard(objectLock_);
    return threadRecords_;
}

void TIBvException::SetThreadRecords(std::vector<TThreadRecord> records) {
    std::lock_guard<std::recursive_mutex> guard(objectLock_);
    threadRecords_ = std::move(records);
}

void TIBvException::AddThreadRecord(TThreadRecord record) {
    std::lock_guard<std::recursive_mutex> guard(objectLock_);
    threadRecords_.push_back(std::move(record));
}

} // namespace qv
