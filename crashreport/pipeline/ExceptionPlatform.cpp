/*
 * Keeps the process-wide platform, report builder and blocked-process test in atomics that any
 * thread may replace or read without a lock; ExceptionPlatform falls back to the Win32 platform on
 * Windows when none is installed.
 */
#include "crashreport/pipeline/ExceptionPlatform.h"

#include "crashreport/pipeline/ReportBuilder.h"

#include <atomic>

namespace qv {

namespace {
std::atomic<IExceptionPlatform*> installedPlatform{nullptr};
std::atomic<IReportBuilder*> installedBuilder{nullptr};
std::atomic<TProcessBlockedTest> processBlockedTest{nullptr};
} // namespace

#ifdef _WIN32
// win/ExceptionPlatformWin.cpp: the platform of this module's code on Windows.
IExceptionPlatform& Win32ExceptionPlatform();
#endif

IExceptionPlatform* ExceptionPlatform() {
    if (IExceptionPlatform* platform = installedPlatform.load()) return platform;
#ifdef _WIN32
    // Storing null through SetExceptionPlatform restores this default.
    return &Win32ExceptionPlatform();
#else
    return nullptr;
#endif
}

void SetExceptionPlatform(IExceptionPlatform* platform) {
    installedPlatform.store(platform);
}

void SetProcessBlockedTest(TProcessBlockedTest test) {
    processBlockedTest.store(test);
}

bool ProcessBlocked() {
    const TProcessBlockedTest test = processBlockedTest.load();
    // With no test installed, the process counts as not blocked.
    return test && test();
}

void SetReportBuilder(IReportBuilder* builder) {
    installedBuilder.store(builder);
}

IReportBuilder* ReportBuilder() {
    return installedBuilder.load();
}

} // namespace qv
