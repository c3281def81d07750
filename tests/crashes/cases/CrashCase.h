// What every case of the crash corpus shares: starting the reporter the way a program that
// carries it does, and keeping the case's call chain as written at -O2 (no inlining, no cloning,
// no tail calls), so that the chain in the case's expectation is the true one in both builds.
#pragma once

#include "crashreport/pipeline/ExceptionObject.h"
#include "crashreport/pipeline/win/BlockedProcess.h"
#include "crashreport/pipeline/win/BugReportWin.h"
#include "crashreport/pipeline/win/PipelineHandling.h"
#include "crashreport/pipeline/win/Reporter.h"

#include <windows.h>

#include <cstdio>

#define QV_CASE_ROUTINE __attribute__((noinline, noclone, used))

// After a call: the call is no tail call, so its return address stays on the stack.
#define QV_CASE_KEEP_FRAME() asm volatile("" ::: "memory")

// Exit code of a case whose reporter did not start (the check names it).
inline constexpr int kCaseReporterNotStarted = 90;
// Exit code of a case that got past its fault.
inline constexpr int kCaseSurvived = 91;

// The automatic save into the bug-report file (AutoSave): silent, into BugRepFile.
inline bool SaveCaseReport(qv::IBvException* exception) {
    return qv::WriteBugReportFile({}, {}, dynamic_cast<qv::TIBvException*>(exception), true);
}

// Interim: StartReporter does not yet install the bug report's builder, the blocked-process test
// and the automatic save step (the pipeline and the report each provide their half), so the
// corpus joins them here, as StartReporter is to do. Remove once StartReporter does it.
inline void JoinReportToPipeline() {
    qv::InstallBugReportBuilder();
    qv::SetProcessBlockedTest([] { return qv::ProcessLocksHeld(); });
    qv::SetReportSaveStep(&SaveCaseReport);
}

inline void StartCaseReporter() {
    JoinReportToPipeline();
    if (!qv::StartReporter()) {
        std::fprintf(stderr, "reporter not started\n");
        std::fflush(stderr);
        ExitProcess(kCaseReporterNotStarted);
    }
}

inline volatile int caseSink = 0;
