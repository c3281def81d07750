// The exception object's bug report: header and sections built through the process's report
// builder, the worker thread that completes them, the cached text with its version, and the
// report listeners.
#include "crashreport/pipeline/ExceptionObject.h"

#include "crashreport/pipeline/ExceptionHandlers.h"
#include "crashreport/pipeline/ExceptionPlatform.h"
#include "crashreport/pipeline/ReportBuilder.h"

#include <chrono>
#include <new>

namespace qv {

TIBvException::~TIBvException() {
    destroying_ = true;
    IExceptionPlatform* platform = ExceptionPlatform();
    void* worker = nullptr;
    {
        std::lock_guard<std::mutex> guard(completionLock_);
        worker = workerHandle_;
        workerHandle_ = nullptr;
    }
    if (worker && platform) {
        // A worker that drops the last reference itself must not wait for itself. In a blocked
        // process the worker may wait for a lock that never comes free, and even a finished one
        // cannot leave (a thread's exit takes the loader lock), so it is ended instead.
        if (platform->CurrentThreadId() == workerThreadId_)
            platform->CloseThreadHandle(worker);
        else if (ProcessBlocked())
            platform->EndWorker(worker);
        else
            platform->FinishWorker(worker);
    }
    std::lock_guard<std::mutex> guard(partsLock_);
    for (TIBvFields* part : {header_, sections_}) {
        if (!part) continue;
        part->SetExceptionOwner(nullptr);
        part->Release();
    }
    if (pleaseWait_) pleaseWait_->Release();
    if (autoSendHandle_ && platform) platform->CloseThreadHandle(autoSendHandle_);
}

TIBvFields* TIBvException::Header() {
    std::lock_guard<std::mutex> guard(partsLock_);
    if (!header_) {
        header_ = new (std::nothrow) TIBvFields();
        if (header_) {
            header_->AcceptData();
            header_->SetExceptionOwner(&observer_);
        }
    }
    return header_;
}

TIBvFields* TIBvException::Sections() {
    std::lock_guard<std::mutex> guard(partsLock_);
    if (!sections_) {
        sections_ = new (std::nothrow) TIBvFields();
        if (sections_) {
            sections_->AcceptData();
            sections_->SetExceptionOwner(&observer_);
        }
    }
    return sections_;
}

void TIBvException::EnsureFirstVersion() {
    if (firstVersionBuilt_) return;
    // Recursive: a builder that asks for header or text while building gets what is there.
    std::lock_guard<std::recursive_mutex> guard(firstVersionLock_);
    if (firstVersionBuilt_ || firstVersionBuilding_) return;
    firstVersionBuilding_ = true;
    TIBvFields* header = Header();
    TIBvFields* sections = Sections();
    IReportBuilder* builder = ReportBuilder();
    if (builder && header && sections && !destroying_) {
        BeginChange();
        try {
            builder->BuildFirstVersion(*this, *header, *sections);
        } catch (...) {
        }
        EndChange();
    }
    firstVersionBuilt_ = true;
    firstVersionBuilding_ = false;
}

IBvFields* QV_STDCALL TIBvException::ReportHeader() {
    EnsureFirstVersion();
    TIBvFields* header = Header();
    if (header) header->AddRef();
    return header;
}

IBvFields* QV_STDCALL TIBvException::ReportSections() {
    EnsureFirstVersion();
    TIBvFields* sections = Sections();
    if (sections) sections->AddRef();
    return sections;
}

void TIBvException::StartCompletion() {
    EnsureFirstVersion();
    {
        std::lock_guard<std::mutex> guard(completionLock_);
        if (completionStarted_) return;
        completionStarted_ = true;
    }
    IExceptionPlatform* platform = ExceptionPlatform();
    void* handle = nullptr;
    uint32_t id = 0;
    // A blocked process starts no thread (it could not run before the lock comes free).
    if (!completeAtOnce_ && !ProcessBlocked() && platform &&
        platform->StartWorker(&WorkerRoutine, this, handle, id)) {
        std::lock_guard<std::mutex> guard(completionLock_);
        workerHandle_ = handle;
        if (!workerThreadId_) workerThreadId_ = id;
        return;
    }
    CompleteNow();
}

void TIBvException::WorkerRoutine(void* argument) {
    auto* self = static_cast<TIBvException*>(argument);
    if (IExceptionPlatform* platform = ExceptionPlatform())
        self->workerThreadId_ = platform->CurrentThreadId(); // before StartWorker returns, maybe
    self->CompleteNow();
}

void TIBvException::CompleteNow() {
    TIBvFields* header = Header();
    TIBvFields* sections = Sections();
    IReportBuilder* builder = ReportBuilder();
    if (!destroying_) {
        // One notification for the whole completion, saying "complete".
        BeginChange();
        if (builder && header && sections) {
            try {
                builder->CompleteReport(*this, *header, *sections);
            } catch (...) {
            }
        }
        if (!destroying_) {
            reportComplete_ = true;
            modified_ = true;
        }
        EndChange();
    }
    {
        std::lock_guard<std::mutex> guard(completionLock_);
        completionFinished_ = true;
        completionChanged_.notify_all();
    }
    if (reportComplete_) EnterCompletionPhase();
}

void TIBvException::EnterCompletionPhase() {
    // Only an object someone still holds: one whose last reference is gone is being destroyed
    // and must not be handed to handlers (which could take and drop a reference of their own).
    if (destroying_ || !AddRefIfAlive()) return;
    uint8_t late = 3;
    if (!destroying_ && phase_.compare_exchange_strong(late, 4)) {
        bool handled = false;
        RaiseHandlerEvent(nullptr, kEventException, kActionSendBugReport, handled, this);
    }
    Release();
}


void TIBvException::WaitForCompletion() {
    StartCompletion();
    IExceptionPlatform* platform = ExceptionPlatform();
    // The worker itself (a listener asking for the text) cannot wait for its own end.
    if (platform && workerThreadId_ && platform->CurrentThreadId() == workerThreadId_) return;
    // A blocked process completed its report on the calling thread; a worker started before the
    // block may wait for the lock, so nobody waits for it.
    if (ProcessBlocked()) return;
    auto done = [&] { return completionFinished_ || destroying_.load(); };
    std::unique_lock<std::mutex> guard(completionLock_);
    if (done()) return;
    IProgressAlert* alert = pleaseWait_;
    void* worker = workerHandle_;
    if (!alert || !worker || !PlWaitBox()) {
        completionChanged_.wait(guard, done);
        return;
    }
    // The user waits: the worker gets the processor, and the please-wait window (whose progress
    // the worker moves) stays responsive through short waits.
    if (platform) platform->RaiseWorkerPriority(worker);
    guard.unlock();
    const bool shown = alert->Show(nullptr, false);
    guard.lock();
    while (!done()) {
        completionChanged_.wait_for(guard, std::chrono::milliseconds(kPleaseWaitStepMs), done);
        guard.unlock();
        alert->ProcessMessages();
        guard.lock();
    }
    guard.unlock();
    if (shown) alert->Close();
}

std::string TIBvException::AssembleNow() {
    TIBvFields* header = Header();
    TIBvFields* sections = Sections();
    IReportBuilder* builder = ReportBuilder();
    if (!builder || !header || !sections) return std::string();
    try {
        return builder->AssembleText(*this, *header, *sections);
    } catch (...) {
        return std::string();
    }
}

std::string TIBvException::CurrentText() {
    uint64_t version = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(objectLock_);
        if (textCached_) return reportText_;
        version = reportVersion_;
    }
    EnsureFirstVersion();
    std::string text = AssembleNow();
    // Kept only when no change came while it was assembled: otherwise it may miss that change.
    std::lock_guard<std::recursive_mutex> guard(objectLock_);
    if (reportVersion_ == version && !textCached_) {
        reportText_ = text;
        textCached_ = true;
    }
    return text;
}

std::string QV_STDCALL TIBvException::GetReport(bool complete) {
    if (complete) WaitForCompletion();
    return CurrentText();
}

std::string QV_STDCALL TIBvException::ReportText() {
    return GetReport(true);
}

void QV_STDCALL TIBvException::SetReportText(const char* text) {
    {
        std::lock_guard<std::recursive_mutex> guard(objectLock_);
        reportText_ = text ? text : "";
        textCached_ = true;
    }
    NotifyListeners();
}

uint64_t TIBvException::ReportVersion() {
    std::lock_guard<std::recursive_mutex> guard(objectLock_);
    return reportVersion_;
}

void QV_STDCALL TIBvException::BeginChange() {
    updateDepth_.fetch_add(1);
}

void QV_STDCALL TIBvException::EndChange() {
    int32_t depth = updateDepth_.load();
    do {
        if (depth <= 0) return; // unbalanced: nothing to end
    } while (!updateDepth_.compare_exchange_weak(depth, depth - 1));
    if (depth == 1 && modified_.exchange(false)) Changed();
}

void TIBvException::ReportModified() {
    // The flag first: an EndChange racing with this call then sees it.
    modified_ = true;
    if (updateDepth_.load() == 0 && modified_.exchange(false)) Changed();
}

void TIBvException::Changed() {
    {
        std::lock_guard<std::recursive_mutex> guard(objectLock_);
        ++reportVersion_;
        textCached_ = false;
        reportText_.clear();
    }
    NotifyListeners();
}

void TIBvException::NotifyListeners() {
    std::vector<TProcListener> procs;
    std::vector<TMethodListener> methods;
    {
        std::lock_guard<std::recursive_mutex> guard(HandlerListLock());
        procs = procListeners_;
        methods = methodListeners_;
    }
    if (procs.empty() && methods.empty()) return;
    const bool complete = reportComplete_;
    const std::string text = CurrentText();
    for (const TProcListener& listener : procs) {
        try {
            listener.proc(complete, text.c_str(), this);
        } catch (...) {
        }
    }
    for (const TMethodListener& listener : methods) {
        try {
            listener.code(listener.object, complete, text.c_str(), this);
        } catch (...) {
        }
    }
}

void QV_STDCALL TIBvException::AddReportListener(TReportListenerProc listener, bool critical) {
    if (!listener) return;
    // The first version's own change notification comes before the listener is listed.
    EnsureFirstVersion();
    {
        std::lock_guard<std::recursive_mutex> guard(HandlerListLock());
        for (TProcListener& entry : procListeners_)
            if (entry.proc == listener) {
                entry.critical = critical;
                return;
            }
        procListeners_.push_back({listener, critical});
    }
    const std::string text = GetReport(false);
    try {
        listener(reportComplete_, text.c_str(), this);
    } catch (...) {
    }
}

void QV_STDCALL TIBvException::AddReportListener(TReportListenerMethod code, void* object,
                                                 bool critical) {
    if (!code) return;
    // The first version's own change notification comes before the listener is listed.
    EnsureFirstVersion();
    {
        std::lock_guard<std::recursive_mutex> guard(HandlerListLock());
        for (TMethodListener& entry : methodListeners_)
            if (entry.code == code && entry.object == object) {
                entry.critical = critical;
                return;
            }
        methodListeners_.push_back({code, object, critical});
    }
    const std::string text = GetReport(false);
    try {
        code(object, reportComplete_, text.c_str(), this);
    } catch (...) {
    }
}

void QV_STDCALL TIBvException::RemoveReportListener(TReportListenerProc listener) {
    std::lock_guard<std::recursive_mutex> guard(HandlerListLock());
    for (auto entry = procListeners_.begin(); entry != procListeners_.end(); ++entry)
        if (entry->proc == listener) {
            procListeners_.erase(entry);
            return;
        }
}

void QV_STDCALL TIBvException::RemoveReportListener(TReportListenerMethod code, void* object) {
    std::lock_guard<std::recursive_mutex> guard(HandlerListLock());
    for (auto entry = methodListeners_.begin(); entry != methodListeners_.end(); ++entry)
        if (entry->code == code && entry->object == object) {
            methodListeners_.erase(entry);
            return;
        }
}

} // namespace qv
