// The thread wrapper under Wine: a thread procedure that throws (C++) or faults ends with exit
// code 0xFFFFFFFF and reaches the reporting seam with source 16 and the address of the throw or
// the fault; procedures with a wrong calling convention return normally. Exceptions of the window
// layer's thread objects arrive with source 17 (Execute) and 10 (synchronised method).
#include "crashreport/diagnostics/debuginfo/win/DebugInfo.h"
#include "crashreport/pipeline/win/ThreadExceptionSeam.h"
#include "crashreport/pipeline/win/ThreadHooks.h"
#include "crashreport/pipeline/win/ThreadInfoBuffer.h"
#include "framework/win/Thread.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <vector>

extern "C" {
DWORD __stdcall QvTestPopsTwelveTooMany(void* argument);
}
// A procedure declared stdcall with one argument that removes 16 bytes (ret $16).
asm(R"(
    .text
    .globl _QvTestPopsTwelveTooMany@4
_QvTestPopsTwelveTooMany@4:
    movl 4(%esp), %eax
    addl $1, %eax
    ret $16
)");

namespace qv {
namespace {

struct TSeen {
    uint8_t source;
    DWORD threadId;
    uint32_t address;
    DWORD code;
    bool cpp;
    void* related;
};
std::mutex seenLock;
std::vector<TSeen> seen;

void RecordReport(const TThreadExceptionReport& report) {
    std::lock_guard<std::mutex> lock(seenLock);
    seen.push_back({report.source, report.threadId, report.exceptionAddress,
                    report.record ? report.record->ExceptionCode : 0u,
                    static_cast<bool>(report.cppException), report.relatedObject});
}

int throwLine = 0, faultLine = 0;

// Each line that is looked up holds its whole statement.
// clang-format off
__attribute__((noinline)) DWORD WINAPI Throws(void*) {
    throwLine = __LINE__; throw std::runtime_error("escaping the thread");
}

__attribute__((noinline)) DWORD WINAPI Faults(void* target) {
    faultLine = __LINE__; *static_cast<volatile int*>(target) = 1;
    return 0;
}

// clang-format on
DWORD __cdecl CdeclProcedure(void* argument) {
    return static_cast<DWORD>(reinterpret_cast<uintptr_t>(argument)) + 2;
}

int32_t LineOf(uint32_t address) {
    std::string module, unit, routine;
    int32_t line = 0;
    diag::TAddress start = 0;
    diag::DescribeAddress(address, module, unit, line, start, routine);
    return line;
}

DWORD RunThread(LPTHREAD_START_ROUTINE procedure, void* argument, DWORD& threadId) {
    HANDLE thread = CreateThread(nullptr, 0, procedure, argument, 0, &threadId);
    if (!thread) return 0xDEAD;
    WaitForSingleObject(thread, 10000);
    DWORD exitCode = 0xDEAD;
    GetExitCodeThread(thread, &exitCode);
    CloseHandle(thread);
    return exitCode;
}

class ThreadWrapper : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(OpenThreadInfoBuffer());
        ASSERT_TRUE(InstallThreadHooks());
        SetThreadExceptionSink(&RecordReport);
        std::lock_guard<std::mutex> lock(seenLock);
        seen.clear();
    }
    void TearDown() override {
        SetThreadExceptionSink(nullptr);
        RemoveThreadHooks();
        CloseThreadInfoBuffer();
    }
    std::vector<TSeen> Seen() {
        std::lock_guard<std::mutex> lock(seenLock);
        return seen;
    }
};

TEST_F(ThreadWrapper, EscapingExceptionsEndTheThreadAndAreReported) {
    struct Case {
        LPTHREAD_START_ROUTINE procedure;
        bool cpp;
        const int* line;
    };
    const Case cases[] = {{&Throws, true, &throwLine}, {&Faults, false, &faultLine}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i);
        {
            std::lock_guard<std::mutex> lock(seenLock);
            seen.clear();
        }
        DWORD threadId = 0;
        EXPECT_EQ(RunThread(cases[i].procedure, nullptr, threadId), kFailedThreadExitCode);
        const std::vector<TSeen> reports = Seen();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].source, kSourceThreadProcedure);
        EXPECT_EQ(reports[0].threadId, threadId);
        EXPECT_EQ(reports[0].cpp, cases[i].cpp);
        EXPECT_EQ(reports[0].code, cases[i].cpp ? 0u : EXCEPTION_ACCESS_VIOLATION);
        EXPECT_EQ(reports[0].related, nullptr);
        // A throw is known by the return address of its __cxa_throw call, a fault by its
        // instruction.
        const uint32_t address = reports[0].address - (cases[i].cpp ? 1 : 0);
        EXPECT_EQ(LineOf(address), *cases[i].line) << std::hex << reports[0].address;
        TThreadInfo info;
        EXPECT_FALSE(ReadThreadInfo(threadId, info)) << "the ended thread left the list";
    }
}

TEST_F(ThreadWrapper, WrongCallingConventionsReturnNormally) {
    struct Case {
        const void* procedure;
        DWORD expected;
    };
    const Case cases[] = {
        {reinterpret_cast<const void*>(&CdeclProcedure), 42},          // leaves its argument
        {reinterpret_cast<const void*>(&QvTestPopsTwelveTooMany), 41}, // 12 bytes too many
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        DWORD threadId = 0;
        auto procedure =
            reinterpret_cast<LPTHREAD_START_ROUTINE>(const_cast<void*>(cases[i].procedure));
        EXPECT_EQ(RunThread(procedure, reinterpret_cast<void*>(40), threadId), cases[i].expected)
            << "case " << i;
        // The same on this thread: without the stack pointer restored, this frame would be
        // off by 4 or 12 bytes after the call.
        volatile uint32_t guard = 0x5AFE5AFE;
        EXPECT_EQ(RunThreadProcedure(procedure, reinterpret_cast<void*>(40), kSourceThreadProcedure,
                                     nullptr),
                  cases[i].expected)
            << "case " << i;
        EXPECT_EQ(guard, 0x5AFE5AFEu) << "case " << i;
    }
    EXPECT_TRUE(Seen().empty());
}

int executeThrowLine = 0;

class TFailingWorker : public fw::TThread {
public:
    explicit TFailingWorker(int mode) : mode_(mode) {}

protected:
    // Each line that is looked up holds its whole statement.
    // clang-format off
    void Execute() override {
        if (mode_ == 0) {
            executeThrowLine = __LINE__; throw std::runtime_error("from Execute");
        }
        if (mode_ == 1) *static_cast<volatile int*>(nullptr) = 1;
        Synchronize([] { throw std::logic_error("from a synchronised method"); });
    }

    // clang-format on
private:
    int mode_;
};

TEST_F(ThreadWrapper, ThreadObjectExceptionsCarryTheirSources) {
    struct Case {
        int mode;
        std::vector<uint8_t> sources;
    };
    // Mode 2: the synchronised method's exception is reported on the main thread (10), then
    // thrown again in the thread, where it escapes Execute (17).
    const Case cases[] = {{0, {kSourceThreadExecute}},
                          {1, {kSourceThreadExecute}},
                          {2, {kSourceSynchronize, kSourceThreadExecute}}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i);
        {
            std::lock_guard<std::mutex> lock(seenLock);
            seen.clear();
        }
        TFailingWorker worker(cases[i].mode);
        ASSERT_TRUE(worker.Start());
        worker.WaitFor(); // runs the synchronised method here, on the main thread
        const std::vector<TSeen> reports = Seen();
        ASSERT_EQ(reports.size(), cases[i].sources.size());
        for (size_t r = 0; r < reports.size(); ++r) {
            EXPECT_EQ(reports[r].source, cases[i].sources[r]) << "report " << r;
            EXPECT_EQ(reports[r].related, &worker) << "report " << r;
        }
        if (cases[i].mode == 0) {
            EXPECT_EQ(LineOf(reports[0].address - 1), executeThrowLine);
        }
        if (cases[i].mode == 1) {
            EXPECT_EQ(reports[0].code, EXCEPTION_ACCESS_VIOLATION);
            DWORD exitCode = 0;
            GetExitCodeThread(worker.Handle(), &exitCode);
            EXPECT_EQ(exitCode, kFailedThreadExitCode);
        } else {
            EXPECT_TRUE(worker.FatalException());
        }
    }
}

} // namespace
} // namespace qv
