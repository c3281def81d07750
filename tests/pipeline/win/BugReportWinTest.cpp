// The complete bug report of a real access violation under Wine, read back item by item. Where
// Wine gives other facts than Windows (no registered owner, no terminal-services client), the
// test accepts what either system gives.
#include "crashreport/diagnostics/stackwalk/win/StackWalkWin.h"
#include "crashreport/pipeline/BugReportHeader.h"
#include "crashreport/pipeline/ExceptionObject.h"
#include "crashreport/pipeline/OsExceptionClasses.h"
#include "crashreport/pipeline/ReportFile.h"
#include "crashreport/pipeline/ReportText.h"
#include "crashreport/pipeline/win/BugReportWin.h"
#include "crashreport/pipeline/win/SettingsWin.h"
#include "crashreport/pipeline/win/ThreadInfoBuffer.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <regex>

namespace qv {
namespace {

// The faulting thread: it writes to address 0; the vectored handler keeps the fault's record
// and context and parks the thread (its stack above the fault stays as it was) until released.
struct TFault {
    // KeepFault compares the faulting thread's id against the current thread's, so faults on any
    // other thread are passed on.
    DWORD threadId = 0;
    // Both events are manual-reset and start unsignalled. The handler sets faulted once the copies
    // are taken, and the test sets release to let the parked thread exit.
    HANDLE faulted = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Copies of the fault's record and registers, taken inside the handler before it redirects the
    // thread.
    EXCEPTION_RECORD record = {};
    CONTEXT context = {};
    // Take the stack candidates at the fault, then wipe what the fault left above its stack
    // pointer (the parked thread never returns there).
    bool prepare = false;
    // Packed stack candidates, filled only when prepare is set. They stay empty if the thread's
    // stack limits cannot be read.
    std::vector<uint8_t> prepared;
};

// Runs on the faulting thread inside the handler. It builds stack candidates from the faulted EBP,
// ESP and EIP and the stack bounds, then zeroes up to 64 dwords from the faulted ESP upward,
// stopping before the base. After that, a walk of the live stack can no longer reach the faulting
// routine's caller.
void PrepareAndWipe(TFault& facts) {
    const CONTEXT& context = facts.context;
    uint32_t base = 0, limit = 0;
    // Without stack limits nothing is prepared and nothing is wiped.
    if (!diag::ThreadStackLimits(GetCurrentThread(), base, limit)) return;
    diag::TProcessStackEnvironment environment;
    facts.prepared = diag::PackStackCandidates(diag::PrepareStackCandidates(
        environment, context.Ebp, base, context.Esp, true, context.Eip));
    // The stores go through volatile so the compiler keeps them. For example, ESP 0x0019FE00 with
    // base 0x0019FF00 wipes all 64 slots, which are 256 bytes ending exactly at the base.
    auto* slot = reinterpret_cast<volatile uint32_t*>(context.Esp);
    for (uint32_t i = 0; i < 64 && context.Esp + 4 * i < base; ++i)
        slot[i] = 0;
}
// Shared with the handler. It is set before the faulting thread starts and cleared after that
// thread is gone, and while it is null the handler passes every exception on.
TFault* fault = nullptr;

// The redirected EIP lands here. The thread waits for release and then exits, so it never returns
// into the frames above its stack pointer.
__attribute__((noinline)) void ParkFaultedThread() {
    WaitForSingleObject(fault->release, INFINITE);
    ExitThread(0);
}

LONG CALLBACK KeepFault(EXCEPTION_POINTERS* pointers) {
    if (!fault || GetCurrentThreadId() != fault->threadId ||
        pointers->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION)
        return EXCEPTION_CONTINUE_SEARCH;
    // The copies are taken before Eip and Esp are changed below, so the report sees the registers
    // exactly as they were at the fault.
    fault->record = *pointers->ExceptionRecord;
    fault->context = *pointers->ContextRecord;
    if (fault->prepare) PrepareAndWipe(*fault);
    // Continuing execution resumes the thread in ParkFaultedThread with ESP rounded down to a
    // multiple of 16; for example 0x0019FE3C becomes 0x0019FE30. The frames above ESP stay
    // untouched.
    pointers->ContextRecord->Eip = reinterpret_cast<DWORD>(&ParkFaultedThread);
    pointers->ContextRecord->Esp &= ~15u;
    // Signalled only after the copies and any preparation are done, so the test's wait returns
    // complete facts.
    SetEvent(fault->faulted);
    return EXCEPTION_CONTINUE_EXECUTION;
}

// The null write raises the access violation. Because of noinline, this routine stays its own
// frame, which the report must name.
__attribute__((noinline)) void WriteThroughNull(volatile int* target) {
    *target = 42;
}

// The caller frame the report must list above WriteThroughNull. The empty asm after the call keeps
// the call from becoming a tail jump, so its return address stays on the stack.
__attribute__((noinline)) void ReportedFaultRoutine() {
    WriteThroughNull(nullptr);
    asm volatile("" ::: "memory");
}

// An address that follows a call instruction in the caller, as a thread's creation address is.
__attribute__((noinline)) const void* ReturnAddress() {
    // Returns the caller's return address, which lies just after a call instruction in the calling
    // function.
    return __builtin_return_address(0);
}

// Blocks in Sleep forever, so this thread's section shows a Sleep frame.
DWORD WINAPI SleepingThread(void*) {
    Sleep(INFINITE);
    return 0;
}

// The handler parks this thread in ParkFaultedThread, so it never reaches its return.
DWORD WINAPI FaultingThread(void*) {
    ReportedFaultRoutine();
    return 0;
}

// The Part's order of header items (plug-in lines and companion files may stand between them).
const char* const kHeaderOrder[] = {
    "date/time",        "computer name",    "wts client name", "user name",
    "registered owner", "operating system", "system language", "system up time",
    "program up time",  "processor",        "processors",      "physical memory",
    "system resources", "free disk space",  "display mode",    "process id",
    "allocated memory", "command line",     "executable",      "current module",
    "exec. date/time",  "module date/time", "version",         "bde version",
    "compiled with",    "Brevanta version", "callstack crc",   "exception number",
    "exception class",  "exception message"};

// Takes the report up to the first blank line, which is the header. For each line it keeps the
// text before ": " with the padding spaces trimmed, so "user name   : x" gives "user name". A line
// without ": " is kept whole, because npos takes the full string.
std::vector<std::string> HeaderNames(const std::string& report) {
    std::vector<std::string> names;
    const std::string header = report.substr(0, report.find("\r\n\r\n"));
    for (const std::string& line : SplitReportLines(header)) {
        const size_t colon = line.find(": ");
        std::string name = line.substr(0, colon);
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        names.push_back(name);
    }
    return names;
}

// regex_match requires the whole text to match the pattern, not just a part of it.
bool Matches(const std::string& text, const char* pattern) {
    return std::regex_match(text, std::regex(pattern));
}

TEST(BugReportWin, CompleteReportOfARealAccessViolation) {
    // The buffer is opened and the builder installed before any thread is recorded or any
    // exception is created.
    OpenThreadInfoBuffer();
    InstallBugReportBuilder();
    TFault facts;
    fault = &facts;
    // Another thread: suspended, above normal priority, created (as its record says) by the
    // main thread at the start of SleepingThread.
    DWORD sleeperId = 0;
    HANDLE sleeper = CreateThread(nullptr, 0, SleepingThread, nullptr, 0, &sleeperId);
    ASSERT_NE(sleeper, nullptr);
    SetThreadPriority(sleeper, THREAD_PRIORITY_ABOVE_NORMAL);
    // The pause lets the new thread reach Sleep before it is suspended, so its stack shows that
    // call.
    Sleep(50);
    SuspendThread(sleeper);
    // A return address inside this test body, so the sleeper's created-by line resolves to
    // TestBody.
    const void* creation = ReturnAddress();
    ASSERT_TRUE(
        RecordThreadInfo(sleeperId, sleeper, nullptr, GetCurrentThreadId(), creation, nullptr));
    PVOID handler = AddVectoredExceptionHandler(1, KeepFault);
    // The thread is created suspended so that facts.threadId is stored before it can run.
    // Otherwise KeepFault could still see id 0 and pass the fault on.
    HANDLE thread =
        CreateThread(nullptr, 0, FaultingThread, nullptr, CREATE_SUSPENDED, &facts.threadId);
    ASSERT_NE(thread, nullptr);
    ResumeThread(thread);
    ASSERT_EQ(WaitForSingleObject(facts.faulted, 10000), WAIT_OBJECT_0);

    TX86Context context;
    // The static_assert ensures the copy below reads no further than the end of CONTEXT.
    static_assert(sizeof(TX86Context) <= sizeof(CONTEXT));
    std::memcpy(&context, &facts.context, sizeof context);
    TOsExceptionRecord record;
    record.code = facts.record.ExceptionCode;
    record.address = reinterpret_cast<uint32_t>(facts.record.ExceptionAddress);
    record.parameterCount = facts.record.NumberParameters;
    // At most kMaxParameters values are copied, while parameterCount keeps the count the system
    // reported.
    for (DWORD i = 0; i < facts.record.NumberParameters && i < record.kMaxParameters; ++i)
        record.parameters[i] = facts.record.ExceptionInformation[i];
    TExceptionCreateParams params;
    params.process = &Win32SettingsProcess();
    params.module = GetModuleHandleA(nullptr);
    params.address = record.address;
    params.threadId = facts.threadId;
    params.stackPointer = context.esp;
    params.framePointer = context.ebp;
    params.context = &context;
    params.object = MakeOsException(record, &context);
    TBvRef<TIBvException> exception = CreateException(params);
    ASSERT_TRUE(exception);
    exception->SetPlWaitBox(false);
    const std::string report = exception->GetReport(true);

    // Clean-up happens right after the report is built and before any assertion, so a failing
    // ASSERT cannot leave the threads or the handler behind.
    ResumeThread(sleeper);
    TerminateThread(sleeper, 0);
    CloseHandle(sleeper);
    SetEvent(facts.release);
    WaitForSingleObject(thread, 10000);
    CloseHandle(thread);
    RemoveVectoredExceptionHandler(handler);
    fault = nullptr;

    SCOPED_TRACE(report);
    // Setting QV_SHOW_REPORT prints the whole report.
    if (std::getenv("QV_SHOW_REPORT")) std::printf("%s\n", report.c_str());
    ASSERT_TRUE(exception->ReportComplete());
    EXPECT_TRUE(report.starts_with("date/time"));
    EXPECT_EQ(report.find(kCalculatedSoon), std::string::npos);

    // Header items in the Part's order, each with the facts of this system.
    const std::vector<std::string> names = HeaderNames(report);
    // Holds the index of the last known name seen. Each known name must come at or after it: "user
    // name" (3) after "computer name" (1) passes, while "date/time" (0) after that would fail.
    size_t position = 0;
    for (const std::string& name : names) {
        const auto known = std::find(std::begin(kHeaderOrder), std::end(kHeaderOrder), name);
        if (known == std::end(kHeaderOrder)) continue; // plug-in lines, companion files
        const size_t at = static_cast<size_t>(known - std::begin(kHeaderOrder));
        EXPECT_GE(at, position) << name << " out of order";
        position = at;
    }
    auto item = [&](const char* name) { return ExtractHeaderItem(report, name); };
    SYSTEMTIME now;
    GetLocalTime(&now);
    char today[16];
    // Only the date is compared: today's yyyy-mm-dd must equal the first ten characters of the
    // date/time item.
    std::snprintf(today, sizeof today, "%04d-%02d-%02d", now.wYear, now.wMonth, now.wDay);
    EXPECT_TRUE(Matches(item("date/time"), R"(\d{4}-\d\d-\d\d, \d\d:\d\d:\d\d, \d{1,3}ms)"));
    EXPECT_EQ(item("date/time").substr(0, 10), today);
    char computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof computer;
    GetComputerNameA(computer, &size);
    EXPECT_EQ(item("computer name"), computer);
    char user[257] = {};
    size = sizeof user;
    GetUserNameA(user, &size);
    // The report may add " <admin>" after the user name.
    EXPECT_TRUE(item("user name") == user || item("user name") == std::string(user) + " <admin>")
        << item("user name");
    EXPECT_TRUE(Matches(item("operating system"), R"(Windows .+ build \d+)"))
        << item("operating system");
    EXPECT_FALSE(item("system language").empty());
    EXPECT_TRUE(Matches(item("system up time"), R"((\d+ (day|hour|minute|second)s? ?){1,2})"));
    EXPECT_TRUE(Matches(item("program up time"),
                        R"((\d+ (day|hour|minute|second)s? ?){1,2}|\d+ milliseconds)"));
    EXPECT_FALSE((item("processor") + item("processors")).empty());
    EXPECT_TRUE(Matches(item("physical memory"), R"(\d+/\d+ MB \(free/total\))"));
    EXPECT_TRUE(Matches(item("free disk space"), R"(\([A-Z]:\) .+)")) << item("free disk space");
    const std::string display = item("display mode");
    // An empty display mode is also accepted.
    EXPECT_TRUE(display.empty() || Matches(display, R"(\d+x\d+, \d+ bit)")) << display;
    char pid[16];
    // The process id is in hexadecimal after "$"; for example, 4660 gives "$1234".
    std::snprintf(pid, sizeof pid, "$%lX", GetCurrentProcessId());
    EXPECT_EQ(item("process id"), pid);
    EXPECT_TRUE(Matches(item("allocated memory"), R"(\d+([.,]\d\d)? (Bytes|KB|MB|GB))"));
    EXPECT_EQ(item("executable"), "pipeline_win32_tests.exe");
    EXPECT_EQ(item("current module"), "");
    EXPECT_TRUE(Matches(item("exec. date/time"), R"(\d{4}-\d\d-\d\d \d\d:\d\d)"));
    EXPECT_EQ(item("compiled with"), CompiledWithText());
    EXPECT_TRUE(item("compiled with").ends_with(", mingw-w64 i686"));
    EXPECT_EQ(item("Brevanta version"), "3.0d");
    // The three stack checksums make up the callstack crc item, and the first of them must be
    // nonzero.
    const uint32_t checksums[3] = {exception->StackChecksum(0), exception->StackChecksum(1),
                                   exception->StackChecksum(2)};
    EXPECT_EQ(item("callstack crc"), CallstackCrcText(checksums));
    EXPECT_NE(checksums[0], 0u);
    EXPECT_TRUE(Matches(item("exception number"), R"([1-9]\d*)"));
    EXPECT_EQ(item("exception class"), "EAccessViolation");
    EXPECT_NE(item("exception message").find("Access violation"), std::string::npos);
    // Wine has no registered owner and no terminal-services client; Windows may have both.
    EXPECT_TRUE(item("wts client name").empty() || GetSystemMetrics(SM_REMOTESESSION));

    // Sections: the faulting thread first, then the main thread, then the rest.
    const std::vector<std::string> reports = SplitReportFile(report + "\r\n\r\n");
    ASSERT_EQ(reports.size(), 1u);
    // The first section starts after the header's blank line. The faulting thread has no recorded
    // name, so its heading is "thread $id:".
    const size_t firstSection = report.find("\r\n\r\n") + 4;
    char threadName[32];
    std::snprintf(threadName, sizeof threadName, "thread $%lX:", facts.threadId);
    EXPECT_EQ(report.compare(firstSection, std::strlen(threadName), threadName), 0)
        << report.substr(firstSection, 60);
    const size_t faultingSection = firstSection;
    const size_t nextSection = report.find("\r\n\r\n", faultingSection);
    const std::string faulting = report.substr(faultingSection, nextSection - faultingSection);
    EXPECT_NE(faulting.find("WriteThroughNull"), std::string::npos) << faulting;
    EXPECT_NE(faulting.find("ReportedFaultRoutine"), std::string::npos) << faulting;
    EXPECT_NE(report.find("\r\n\r\nmain thread ($"), std::string::npos);
    char sleeping[64];
    std::snprintf(sleeping, sizeof sleeping, "\r\n\r\nthread $%lX <suspended> <priority:1>:\r\n",
                  sleeperId);
    const size_t sleeperSection = report.find(sleeping);
    ASSERT_NE(sleeperSection, std::string::npos);
    // The sleeper's section runs from its heading to the next blank line. The +4 skips the CRLF
    // pair that precedes the heading.
    const std::string sleeperText = report.substr(
        sleeperSection + 4, report.find("\r\n\r\n", sleeperSection + 4) - sleeperSection - 4);
    const size_t createdBy = sleeperText.find("\r\n>> created by main thread ($");
    ASSERT_NE(createdBy, std::string::npos) << sleeperText;
    // The creation address is the section's last line, right after the created-by line.
    EXPECT_EQ(sleeperText.find("\r\n", sleeperText.find("\r\n", createdBy + 2) + 2),
              std::string::npos)
        << sleeperText;
    EXPECT_NE(sleeperText.find("TestBody", createdBy), std::string::npos) << sleeperText;
    EXPECT_NE(sleeperText.find(" Sleep"), std::string::npos) << sleeperText;
    char eip[32];
    std::snprintf(eip, sizeof eip, "eip = %08lX", facts.context.Eip);
    EXPECT_NE(report.find("\r\n\r\ncpu registers:\r\neax = "), std::string::npos);
    EXPECT_NE(report.find(eip), std::string::npos);
    char dump[32];
    std::snprintf(dump, sizeof dump, "stack dump:\r\n%08lX  ", facts.context.Esp);
    EXPECT_NE(report.find(dump), std::string::npos);
    EXPECT_NE(report.find("\r\n\r\ndisassembling:\r\n"), std::string::npos);
    EXPECT_NE(report.find("WriteThroughNull", report.find("disassembling:")), std::string::npos);
    // No blank line inside a section: every blank line starts a section name.
    for (size_t at = report.find("\r\n\r\n"); at != std::string::npos;
         at = report.find("\r\n\r\n", at + 4))
        EXPECT_NE(report.find(":", at + 4), std::string::npos);

    // Saved silently into a file of its own, and read back.
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    const std::string path = std::string(folder) + "qv-bugreport-" +
                             std::to_string(GetCurrentProcessId()) + "\\report.txt";
    // Writes to a new folder named after the process id. The saved text must equal the report
    // followed by a closing blank line.
    ASSERT_TRUE(WriteBugReportFile(path, "", exception.Get(), true));
    std::string saved;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    saved.resize(GetFileSize(file, nullptr));
    DWORD read = 0;
    ReadFile(file, saved.data(), static_cast<DWORD>(saved.size()), &read, nullptr);
    CloseHandle(file);
    EXPECT_EQ(saved, report + "\r\n\r\n");
    EXPECT_FALSE(exception->Saved()); // not the bug-report file
    DeleteFileA(path.c_str());
    // The per-process folder is removed once the file is gone.
    RemoveDirectoryA(FolderOf(path).c_str());
}

TEST(BugReportWin, TheExceptionThreadIsWalkedFromTheCandidatesTakenAtTheFault) {
    OpenThreadInfoBuffer();
    InstallBugReportBuilder();
    TFault facts;
    // With prepare set, the handler takes stack candidates at the fault and then wipes the stack
    // above it.
    facts.prepare = true;
    fault = &facts;
    PVOID handler = AddVectoredExceptionHandler(1, KeepFault);
    HANDLE thread =
        CreateThread(nullptr, 0, FaultingThread, nullptr, CREATE_SUSPENDED, &facts.threadId);
    ASSERT_NE(thread, nullptr);
    ResumeThread(thread);
    ASSERT_EQ(WaitForSingleObject(facts.faulted, 10000), WAIT_OBJECT_0);
    ASSERT_FALSE(facts.prepared.empty());
    // The stack as it is now no longer knows the faulting routine's caller.
    const diag::TStackWalkResult now =
        diag::WalkThreadContext(thread, facts.context, 0, true, diag::TStackWalkOptions());
    EXPECT_EQ(now.text.find("ReportedFaultRoutine"), std::string::npos) << now.text;

    TX86Context context;
    std::memcpy(&context, &facts.context, sizeof context);
    TExceptionCreateParams params;
    params.process = &Win32SettingsProcess();
    params.module = GetModuleHandleA(nullptr);
    params.address = reinterpret_cast<uint32_t>(facts.record.ExceptionAddress);
    params.threadId = facts.threadId;
    params.stackPointer = context.esp;
    params.framePointer = context.ebp;
    params.context = &context;
    // With the candidates taken at the fault, the report's first section must still name both
    // routines.
    params.preparedStack = facts.prepared;
    TBvRef<TIBvException> exception = CreateException(params);
    ASSERT_TRUE(exception);
    exception->SetPlWaitBox(false);
    exception->SetListThreads(false);
    const std::string report = exception->GetReport(true);
    SetEvent(facts.release);
    WaitForSingleObject(thread, 10000);
    CloseHandle(thread);
    RemoveVectoredExceptionHandler(handler);
    fault = nullptr;

    const size_t first = report.find("\r\n\r\n") + 4;
    const std::string faulting = report.substr(first, report.find("\r\n\r\n", first) - first);
    EXPECT_NE(faulting.find("WriteThroughNull"), std::string::npos) << faulting;
    EXPECT_NE(faulting.find("ReportedFaultRoutine"), std::string::npos) << faulting;
    // The first record is the exception thread, and it keeps the prepared stack exactly as it was
    // passed in.
    const std::vector<TThreadRecord> records = exception->ThreadRecords();
    ASSERT_FALSE(records.empty());
    EXPECT_TRUE(records[0].exceptionThread);
    EXPECT_EQ(records[0].preparedStack, facts.prepared);
}

} // namespace
} // namespace qv
