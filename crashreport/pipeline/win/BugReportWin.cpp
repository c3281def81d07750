/*
 * Builds and saves crash and freeze reports for this process. BuildFirstVersion lists the threads
 * to report (the faulting thread, the main thread and, when asked, every other thread of the
 * process), reads each one's name, state, registers and stack range, writes the header and
 * sections, and parks the thread records in a mutex-guarded map keyed by the exception.
 * CompleteReport must follow for the same exception: it takes them out and finishes the sections
 * through TProcessWork, which walks the stacks and reports progress. WriteBugReportFile picks the
 * settings, the path (asking with a save dialog unless silent) and the duplicate rules, then saves
 * the text.
 */
#include "crashreport/pipeline/win/BugReportWin.h"

#include "crashreport/diagnostics/image/win/GuardedRead.h"
#include "crashreport/diagnostics/image/win/ModuleOf.h"
#include "crashreport/diagnostics/stackwalk/win/StackWalkWin.h"
#include "crashreport/diagnostics/x86/DisAsmText.h"
#include "crashreport/diagnostics/x86/win/X86ProcessMemory.h"
#include "crashreport/pipeline/BugReportHeader.h"
#include "crashreport/pipeline/BugReportSections.h"
#include "crashreport/pipeline/ExceptionHandlers.h"
#include "crashreport/pipeline/ExceptionObject.h"
#include "crashreport/pipeline/ExceptionPlatform.h"
#include "crashreport/pipeline/ReportBuilder.h"
#include "crashreport/pipeline/ReportFile.h"
#include "crashreport/pipeline/SettingsProcess.h"
#include "crashreport/pipeline/ThreadInfo.h"
#include "crashreport/pipeline/win/ReportFactsWin.h"
#include "crashreport/pipeline/win/ReportFileWin.h"
#include "crashreport/pipeline/win/ThreadInfoBuffer.h"
#include "crashreport/pipeline/win/ThreadOpen.h"
#include "support/TextUtils.h"

#include <windows.h>
#include <commdlg.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

namespace qv {

namespace {

// Numbers the reports of the process; HeaderInput pre-increments it, so the first report gets 1,
// and being atomic no two concurrent reports share a number.
std::atomic<uint64_t> reportCounter{0};

// Uses the defaults of ProcessBlocked: tests every 10 ms for up to 250 ms, so a true answer can
// cost a quarter second and means a process lock was held at every test.
bool ProcessIsBlocked() {
    return ProcessBlocked();
}

// A null module gives the executable's path; a failed call (0) or a result that fills the whole
// buffer (possible truncation) gives an empty text.
std::string ModulePath(HMODULE module) {
    char path[MAX_PATH * 2] = {};
    const DWORD length = GetModuleFileNameA(module, path, sizeof path);
    return length > 0 && length < sizeof path ? std::string(path, length) : std::string();
}

// A module carries the crash reporter when it holds a settings resource.
bool CarriesReporter(HMODULE module) {
    return module && FindResourceA(module, "TBREVANTA", MAKEINTRESOURCEA(10)); // RT_RCDATA
}

// One thread as the first version sees it.
struct TThreadFacts {
    TReportThread record;
    // Cleared when ThreadSectionName gives an empty heading, that is for a hidden thread that is
    // not the exception thread; CollectThreads then drops the record.
    bool include = true;
};

// Owns one handle and closes it when it goes out of scope; copying is deleted so the handle is
// closed exactly once, and a null handle is never closed.
class THandle {
public:
    explicit THandle(HANDLE handle = nullptr) : handle_(handle) {}
    ~THandle() {
        if (handle_) CloseHandle(handle_);
    }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    HANDLE Get() const { return handle_; }

private:
    HANDLE handle_;
};

// The calling thread's pseudo-handle is turned into a real handle so THandle can close it. For
// other threads the full access is tried first and then context access alone, so registers can
// still be read when suspending is refused; null when both fail.
HANDLE OpenReportThread(DWORD id) {
    if (id == GetCurrentThreadId()) {
        HANDLE own = nullptr;
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &own, 0,
                        FALSE, DUPLICATE_SAME_ACCESS);
        return own;
    }
    HANDLE thread =
        OpenThreadById(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, id);
    return thread ? thread : OpenThreadById(THREAD_GET_CONTEXT, id);
}

// The thread-list entry of a thread, or null.
const TThreadInfo* ListedThread(const std::vector<TThreadInfo>& listed, DWORD id) {
    // Linear search over the copy read once by CollectThreads; the first entry with the id wins.
    for (const TThreadInfo& info : listed)
        if (info.threadId == id) return &info;
    return nullptr;
}

// The thread's record: name, state, registers and stack range; `info` is its thread-list entry
// (null when it has none).
TThreadFacts InspectThread(DWORD id, const TThreadInfo* info, TIBvException& exception,
                           bool exceptionThread) {
    TThreadFacts facts;
    TReportThread& record = facts.record;
    record.threadId = id;
    record.exceptionThread = exceptionThread;
    if (info) {
        record.creationAddress = info->creationAddress;
        record.creatorThreadId = info->creatorThreadId;
    }
    // Closed when InspectThread returns; every use of it below is guarded by a null test.
    THandle handle(OpenReportThread(id));
    TThreadSectionFacts name;
    name.threadId = id;
    name.info = info;
    name.exceptionThread = exceptionThread;
    CONTEXT context = {};
    context.ContextFlags = CONTEXT_FULL;
    bool haveContext = false;
    if (handle.Get()) {
        const int priority = GetThreadPriority(handle.Get());
        // A failed query counts as normal priority, so the heading gets no priority tag.
        name.priority = priority == THREAD_PRIORITY_ERROR_RETURN ? 0 : priority;
        // The calling thread cannot suspend itself, so its registers are captured right here
        // instead.
        if (id == GetCurrentThreadId()) {
            RtlCaptureContext(&context);
            haveContext = true;
        } else {
            // SuspendThread returns the earlier suspend count, so a count above zero means someone
            // else had already suspended the thread and the heading says so; ResumeThread restores
            // the count. If suspending fails the context is still read from the running thread.
            const DWORD previous = SuspendThread(handle.Get());
            if (previous != static_cast<DWORD>(-1)) {
                name.suspended = previous > 0;
                haveContext = GetThreadContext(handle.Get(), &context) != FALSE;
                ResumeThread(handle.Get());
            } else {
                haveContext = GetThreadContext(handle.Get(), &context) != FALSE;
            }
        }
    }
    // Taken after the priority and suspend state are filled in above, since both end up in the
    // heading.
    record.sectionName = ThreadSectionName(name);
    facts.include = !record.sectionName.empty();
    // The exception thread's address and registers come from the exception, preferring the
    // registers saved at the fault over its recorded stack and frame pointers, not from the
    // context read above.
    if (exceptionThread) {
        record.currentAddress = exception.ExceptionAddress();
        if (const TX86Context* saved = exception.SavedContext()) {
            record.stackBottom = saved->esp;
            record.framePointer = saved->ebp;
        } else {
            record.stackBottom = exception.StackPointer();
            record.framePointer = exception.FramePointer();
        }
    } else if (haveContext) {
        record.currentAddress = context.Eip;
        record.stackBottom = context.Esp;
        record.framePointer = context.Ebp;
    }
    // The stack top is the upper bound that ThreadStackLimits reports, kept only when the stack
    // pointer lies below it: with base 0x00130000 and esp 0x0012FE00 the top is 0x00130000; an esp
    // at or above the base leaves it 0.
    uint32_t base = 0, limit = 0;
    if (handle.Get() && record.stackBottom && diag::ThreadStackLimits(handle.Get(), base, limit) &&
        record.stackBottom < base)
        record.stackTop = base;
    // A thread can be walked only with a known stack top and registers, which the exception thread
    // always has from the exception.
    record.accessible = record.stackTop != 0 && (haveContext || exceptionThread);
    // The main thread belongs to the executable; any other thread to the module holding its
    // creation address, and the record notes whether that module holds a settings resource.
    const HMODULE owner = ExceptionPlatform() && id == ExceptionPlatform()->MainThreadId()
                              ? GetModuleHandleA(nullptr)
                              : ModuleOf(reinterpret_cast<const void*>(record.creationAddress));
    record.inReporterModule = CarriesReporter(owner);
    return facts;
}

// The snapshot covers the threads of every process, so only this process's threads are kept, minus
// the ids already ordered, in snapshot order; a failed snapshot gives an empty list.
std::vector<DWORD> OtherThreads(const std::vector<DWORD>& already) {
    std::vector<DWORD> ids;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ids;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId() &&
            std::find(already.begin(), already.end(), entry.th32ThreadID) == already.end())
            ids.push_back(entry.th32ThreadID);
    CloseHandle(snapshot);
    return ids;
}

// Order of the report: in a freeze the main thread alone leads; otherwise the faulting thread,
// then the main thread when it differs (faulting 0x10, main 0x4 gives 0x10, 0x4), then every other
// thread when ListThreads is set.
std::vector<TReportThread> CollectThreads(TIBvException& exception) {
    IExceptionPlatform* platform = ExceptionPlatform();
    const DWORD main = platform ? platform->MainThreadId() : 0;
    const DWORD faulting = exception.ExceptionThread();
    std::vector<DWORD> order;
    if (exception.Kind() == kKindFreeze) {
        if (main) order.push_back(main);
    } else {
        order.push_back(faulting);
        if (main && main != faulting) order.push_back(main);
    }
    if (exception.ListThreads()) {
        const std::vector<DWORD> others = OtherThreads(order);
        order.insert(order.end(), others.begin(), others.end());
    }
    // The thread list read once: each lookup takes the list mutex and asks every entry's thread
    // whether it ended (a server round trip each under Wine).
    std::vector<TThreadInfo> listed;
    // An unreadable list leaves every thread without name, class or creator.
    if (!ReadThreadInfoList(listed)) listed.clear();
    std::vector<TReportThread> threads;
    for (DWORD id : order) {
        // In a freeze no thread is the exception thread, the faulting id included.
        const bool isException = exception.Kind() != kKindFreeze && id == faulting;
        TThreadFacts facts = InspectThread(id, ListedThread(listed, id), exception, isException);
        if (facts.include) threads.push_back(std::move(facts.record));
    }
    return threads;
}

// Splits the Plugins setting at '|' with 1-based items, trimmed, empty ones dropped: "A| |B "
// gives "A" and "B".
std::vector<std::string> PluginNames(TIBvException& exception) {
    std::vector<std::string> names;
    const std::string list = exception.TextOf("Plugins");
    for (int i = 1; i <= ItemCount(list, '|'); ++i) {
        std::string name = TrimmedCopy(ItemAt(list, i, '|'));
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

// The work of completing one exception's report on this process.
class TProcessWork final : public IReportWork {
public:
    // Copies the stack candidates prepared at the fault and the three walk options from the
    // exception's settings once per work object.
    explicit TProcessWork(TIBvException& exception)
        : exception_(exception), prepared_(exception.PreparedStack()) {
        options_.showRelAddrs = exception.ShowRelAddrs();
        options_.showRelLines = exception.ShowRelLines();
        options_.hideUglyItems = exception.HideUglyItems();
    }
    std::string AddressLine(uint32_t address) override {
        return diag::FormatProcessCodeAddress(address, options_.showRelAddrs,
                                              options_.showRelLines);
    }
    // Only the control registers of the record are set: the walk needs just eip, esp and ebp.
    TThreadTrace WalkThread(const TReportThread& thread) override {
        CONTEXT context = {};
        context.ContextFlags = CONTEXT_CONTROL;
        context.Eip = thread.currentAddress;
        context.Esp = thread.stackBottom;
        context.Ebp = thread.framePointer;
        diag::TStackWalkResult walked;
        // The exception thread from the candidates prepared at the fault or the throw: a C++
        // exception caught after its stack was unwound (a thread wrapper's catch) has lost the
        // frames between the throw and the catch by now.
        if (!WalkLive(thread, walked)) walked = WalkFromRecord(thread, context);
        TThreadTrace trace;
        trace.text = walked.text;
        trace.hash1 = walked.hash1;
        trace.hash2 = walked.hash2;
        trace.faultRoutine = walked.faultRoutineStart;
        // Each identity of the form "abc|def" gives a companion entry of "def" then "abc", split
        // at the first bar; identities without a bar are skipped.
        for (const std::string& identity : walked.minDebugInfoIdentities) {
            const size_t bar = identity.find('|');
            if (bar == std::string::npos) continue;
            trace.companionFiles.push_back({identity.substr(bar + 1), identity.substr(0, bar)});
        }
        return trace;
    }
    // The exception thread from the candidates taken at the fault, when there are any: its
    // stack may have been overwritten since (the exception dispatching, or the thread ran on
    // after a hidden exception). Others from the registers of the first version.
    diag::TStackWalkResult WalkFromRecord(const TReportThread& thread, const CONTEXT& context) {
        // Without prepared candidates or a known stack top, or for any other thread, the walk runs
        // from the recorded registers alone with no thread handle.
        if (!thread.exceptionThread || prepared_.empty() || !thread.stackTop)
            return diag::WalkThreadContext(nullptr, context, thread.stackTop,
                                           thread.exceptionThread, options_,
                                           thread.creationAddress);
        diag::TStackWalkInput input = diag::ThreadWalkInput(context, thread.stackTop, true);
        input.creatorAddress = thread.creationAddress;
        input.prepared = prepared_.data();
        input.preparedSize = static_cast<uint32_t>(prepared_.size());
        diag::TProcessStackEnvironment environment;
        return diag::WalkThreadStack(environment, diag::ProcessStackWalkTables(), input, options_);
    }
    // A thread other than the exception's runs on after the first version: its stack is walked
    // as it stands now (suspended just to read its registers), not from the registers of then.
    bool WalkLive(const TReportThread& thread, diag::TStackWalkResult& walked) {
        // The exception thread and the calling thread are never walked live; false sends them to
        // WalkFromRecord.
        if (thread.exceptionThread || thread.threadId == GetCurrentThreadId()) return false;
        THandle handle(
            OpenThreadById(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION,
                           thread.threadId));
        // False when the thread cannot be opened with these rights or its walk fails, and
        // WalkThread then falls back to the registers of the first version.
        return handle.Get() &&
               diag::WalkOtherThread(handle.Get(), options_, walked, thread.creationAddress);
    }
    // Available only with a context saved at the exception; the aggregate fills TCpuRegisters in
    // the order eax, ebx, ecx, edx, esi, edi, eip, esp, ebp, which must match its members.
    bool Registers(TCpuRegisters& r) override {
        const TX86Context* context = exception_.SavedContext();
        if (!context) return false;
        r = {context->eax, context->ebx, context->ecx, context->edx, context->esi,
             context->edi, context->eip, context->esp, context->ebp};
        return true;
    }
    // The count is clipped to the end of the memory region holding the address, so the read never
    // runs into the next region: a region ending at 0x130000, address 0x12FF00 and count 0x200
    // give 0x100 bytes. A failed query or read gives nothing.
    std::vector<uint8_t> StackBytes(uint32_t address, uint32_t count) override {
        MEMORY_BASIC_INFORMATION region = {};
        if (!VirtualQuery(reinterpret_cast<const void*>(address), &region, sizeof region))
            return {};
        const uint32_t end = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(region.BaseAddress) +
                                                   region.RegionSize);
        std::vector<uint8_t> bytes(std::min<uint32_t>(count, end - address));
        if (!GuardedRead(reinterpret_cast<const void*>(address), bytes.data(), bytes.size()))
            return {};
        return bytes;
    }
    bool CanDisassemble() override { return true; }
    // No routine start, no text; the routine is decoded around the address up to the LimitDisAsm
    // setting.
    std::string Disassembly(uint32_t routine, uint32_t address) override {
        if (!routine) return {};
        X86::TDebugInfoNameSource names;
        X86::TProcessCode code(nullptr, &names);
        X86::TFunctionInfo info;
        return X86::DisassembleFunction(code.Source(), routine, address, exception_.LimitDisAsm(),
                                        info);
    }
    // An unknown plugin name gives an empty text.
    std::string PluginText(const std::string& name) override {
        TReportPlugin plugin;
        if (!FindReportPlugin(name, plugin)) return {};
        return ReportPluginText(plugin, &exception_);
    }
    // The bar runs from 0 to 1000: done 3 of 12 gives 250, a total of 0 gives full. The first call
    // resets the window to one area with the wait text, and messages are pumped only once the
    // window is shown.
    void Progress(int done, int total) override {
        IProgressAlert* alert = exception_.PleaseWait();
        if (!alert) return;
        if (done == 0) {
            alert->ClearAreas();
            alert->AddArea(exception_.PlWaitText().c_str(), 1000);
        }
        alert->SetPosition(total > 0 ? done * 1000 / total : 1000);
        if (showing_) alert->ProcessMessages();
    }
    // Set by CompleteReport only after the window is shown.
    void SetShowing(bool showing) { showing_ = showing; }

private:
    TIBvException& exception_;
    const std::vector<uint8_t> prepared_;
    diag::TStackWalkOptions options_;
    bool showing_ = false;
};

class TProcessReportBuilder final : public IReportBuilder {
public:
    // When MakeReport says no, nothing is written or stored, and CompleteReport then finds no
    // threads. The thread records go to the exception, the prepared stack only with the exception
    // thread's record.
    void BuildFirstVersion(TIBvException& exception, IBvFields& header,
                           IBvFields& sections) override {
        if (!exception.MakeReport()) return; // the class filters decided against a report
        X86::TSharedImagePages sharedPages;
        TProcessReportFacts facts;
        THeaderInput input = HeaderInput(exception);
        BuildReportHeader(header, facts, input);
        std::vector<TReportThread> threads = CollectThreads(exception);
        TProcessWork work(exception);
        BuildReportSections(sections, threads, work, SectionOptions(exception));
        std::vector<TThreadRecord> records;
        for (const TReportThread& thread : threads) {
            TThreadRecord record;
            record.sectionName = thread.sectionName;
            record.currentAddress = thread.currentAddress;
            record.exceptionThread = thread.exceptionThread;
            record.stackBottom = thread.stackBottom;
            record.stackTop = thread.stackTop;
            record.creationAddress = thread.creationAddress;
            record.framePointer = thread.framePointer;
            record.creatorThreadId = thread.creatorThreadId;
            if (thread.exceptionThread) record.preparedStack = exception.PreparedStack();
            records.push_back(std::move(record));
        }
        exception.SetThreadRecords(std::move(records));
        // The map is shared by every exception being reported, so it is touched only under the
        // lock; a second build for the same exception replaces the earlier list.
        std::lock_guard<std::mutex> guard(lock_);
        threads_[&exception] = std::move(threads);
    }

    // Takes the threads out and erases them, so each list is completed once; an exception never
    // built gets an empty list.
    void CompleteReport(TIBvException& exception, IBvFields& header, IBvFields& sections) override {
        std::vector<TReportThread> threads;
        {
            std::lock_guard<std::mutex> guard(lock_);
            auto found = threads_.find(&exception);
            if (found != threads_.end()) {
                threads = std::move(found->second);
                threads_.erase(found);
            }
        }
        TProcessWork work(exception);
        X86::TSharedImagePages sharedPages; // every thread's walk decodes the same system code
        IProgressAlert* alert = exception.PleaseWait();
        IExceptionPlatform* platform = ExceptionPlatform();
        // Completing on the calling thread (no worker): the please-wait window shows progress.
        const bool direct = !platform || platform->CurrentThreadId() != exception.WorkerThreadId();
        // ProcessIsBlocked is tested last, so its wait of up to 250 ms is paid only when the
        // window would otherwise be shown.
        const bool show = direct && alert && exception.PlWaitBox() && !ProcessIsBlocked();
        if (show) {
            alert->Show(nullptr, false);
            work.SetShowing(true);
        }
        const TCompletion completion =
            CompleteReportSections(header, sections, threads, work, SectionOptions(exception),
                                   [&exception] { return exception.Destroying(); });
        // Checksums are stored only when every section was completed, not when Destroying stopped
        // the work.
        if (completion.complete)
            exception.SetStackChecksums(completion.checksums[0], completion.checksums[1],
                                        completion.checksums[2]);
        if (show) alert->Close();
    }

    std::string AssembleText(TIBvException&, IBvFields& header, IBvFields& sections) override {
        return AssembleReportText(ReportItemsOf(header), ReportItemsOf(sections));
    }

private:
    // The counter advances for every header, freezes included. Module paths are given only for
    // modules other than the main one. Plugins without their own section go into the header as
    // callbacks that hold the exception's address, so they are valid only while it lives.
    static THeaderInput HeaderInput(TIBvException& exception) {
        TSettingsHost& host = exception.Process().Host();
        THeaderInput input;
        input.kind = exception.Kind();
        input.exceptionNumber = ++reportCounter;
        if (input.kind != kKindFreeze) {
            input.exceptionClass = exception.ExceptionClass();
            input.exceptionMessage = exception.ExceptionMessage();
        }
        input.frozenMessage = exception.FrozenMsg();
        input.versionSetting = exception.ModuleVersionText();
        const TModuleHandle main = host.MainModule();
        if (exception.ModuleHandle() && exception.ModuleHandle() != main)
            input.currentModulePath = host.ModuleFileName(exception.ModuleHandle());
        if (host.ReporterModule() && host.ReporterModule() != main)
            input.reporterModulePath = host.ModuleFileName(host.ReporterModule());
        for (const std::string& name : PluginNames(exception)) {
            TReportPlugin plugin;
            if (!FindReportPlugin(name, plugin) || plugin.ownSection) continue;
            TIBvException* owner = &exception;
            input.plugins.push_back(
                {plugin.name, [plugin, owner] { return ReportPluginText(plugin, owner); }});
        }
        return input;
    }

    // Mirrors HeaderInput: a found plugin with its own section is listed here and not in the
    // header.
    static TSectionOptions SectionOptions(TIBvException& exception) {
        TSectionOptions options;
        options.listThreads = exception.ListThreads();
        options.cpuRegisters = exception.CpuRegs();
        options.stackDump = exception.StackDump();
        options.disassembly = exception.ShowDisAsm();
        options.exceptionAddress = exception.ExceptionAddress();
        for (const std::string& name : PluginNames(exception)) {
            TReportPlugin plugin;
            if (FindReportPlugin(name, plugin) && plugin.ownSection)
                options.sectionPlugins.push_back(plugin.name);
        }
        return options;
    }

    std::mutex lock_;
    // Keyed by the exception's address; holds the threads between BuildFirstVersion and
    // CompleteReport.
    std::map<const TIBvException*, std::vector<TReportThread>> threads_;
};

// One builder for the process, made on first use; the static's initialisation is thread-safe.
TProcessReportBuilder& Builder() {
    static TProcessReportBuilder builder;
    return builder;
}

// Falls back to the executable's folder when the desktop folder cannot be had.
std::string DesktopFolder() {
    char folder[MAX_PATH] = {};
    if (SHGetFolderPathA(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, folder) == S_OK)
        return folder;
    return FolderOf(ModulePath(nullptr));
}

// The save dialog; false when cancelled.
bool AskForFile(TSettingsCore& settings, std::string& path) {
    char name[MAX_PATH * 2] = {};
    // The name after the last slash or backslash; with neither, npos + 1 wraps to 0 and the whole
    // path is kept: "C:\r\bug.txt" gives "bug.txt".
    const std::string proposed = path.substr(path.find_last_of("\\/") + 1);
    // Copies at most one byte less than the buffer, so the zeroed buffer keeps its terminator.
    proposed.copy(name, sizeof name - 1);
    const std::string folder = DesktopFolder();
    const std::string title = settings.TextOf("SaveBtnTxt");
    OPENFILENAMEA dialog = {};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = GetActiveWindow();
    // Filter pairs of zero-terminated texts, closed by an extra zero.
    dialog.lpstrFilter = "*.txt\0*.txt\0\0";
    dialog.lpstrFile = name;
    dialog.nMaxFile = sizeof name;
    dialog.lpstrInitialDir = folder.c_str();
    dialog.lpstrTitle = title.c_str();
    dialog.lpstrDefExt = "txt";
    dialog.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST;
    if (!GetSaveFileNameA(&dialog)) return false;
    // The chosen path replaces the proposed one only on OK.
    path = name;
    return true;
}

} // namespace

void InstallBugReportBuilder() {
    SetReportBuilder(&Builder());
}

// The raw BugRepFile text is resolved against the executable's path and the settings' module, the
// main module standing in when there is none.
std::string BugReportFileName(TSettingsCore& settings) {
    TSettingsHost& host = settings.Process().Host();
    const std::string executable = host.ModuleFileName(host.MainModule());
    const std::string module =
        host.ModuleFileName(settings.ModuleHandle() ? settings.ModuleHandle() : host.MainModule());
    return ResolveBugReportFileName(settings.RawTextOf("BugRepFile"), executable, module);
}

// Settings come from the exception, else from the default process's primary settings; with
// neither, nothing is saved. The report is the given text, else the exception's report, and an
// empty one is not saved.
bool WriteBugReportFile(const std::string& fileName, const std::string& reportText,
                        TIBvException* exception, bool silent) {
    // Holds the primary settings' reference so the pointer below stays valid until return.
    TBvRef<TIBvSettings> primary;
    TSettingsCore* settings = exception;
    if (!settings) {
        TSettingsProcess* process = DefaultSettingsProcess();
        if (process) primary = process->Primary();
        settings = primary.Get();
    }
    if (!settings) return false;
    std::string path = fileName.empty() ? BugReportFileName(*settings) : fileName;
    if (!silent) {
        // With a process lock held no dialog is opened; a beep is the only answer.
        if (ProcessIsBlocked()) {
            MessageBeep(MB_ICONHAND);
            return false;
        }
        if (!AskForFile(*settings, path)) return false;
    }
    const std::string report = !reportText.empty() ? reportText
                               : exception         ? exception->GetReport(true)
                                                   : std::string();
    if (report.empty()) return false;
    TReportSaveOptions options;
    options.append = settings->BooleanOf("AppendBugReps");
    options.sizeLimit = settings->IntegerOf("BugRepFileSize");
    // The kind of report decides whether the exception or the freeze duplicate settings apply.
    const bool exceptionRules = UsesExceptionDuplicateSettings(report);
    options.noDuplicates = settings->BooleanOf(exceptionRules ? "NoDupExcepts" : "NoDupFreezes");
    options.duplicateDefinition =
        settings->IntegerOf(exceptionRules ? "DupExceptDef" : "DupFreezeDef");
    if (SaveReportToFile(path, report, options) != TReportSaveResult::Saved) return false;
    // Marks the exception saved only when no file name was passed in, whether or not the dialog
    // changed the path.
    if (fileName.empty() && exception) exception->SetSaved(true);
    return true;
}

} // namespace qv
