// What every case of the crash corpus shares: starting the reporter the way a program that
// carries it does, and keeping the case's call chain as written at -O2 (no inlining, no cloning,
// no tail calls), so that the chain in the case's expectation is the true one in both builds.
#pragma once

#include "crashreport/pipeline/win/ReporterScope.h"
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

// As TReporterScope starts it, with the failure made visible; the process ends by its fault, so
// nothing stops the reporter.
inline void StartCaseReporter() {
    qv::JoinReportToPipeline();
    if (!qv::StartReporter()) {
        std::fprintf(stderr, "reporter not started\n");
        std::fflush(stderr);
        ExitProcess(kCaseReporterNotStarted);
    }
}

inline volatile int caseSink = 0;
