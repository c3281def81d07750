#include "crashreport/pipeline/ExceptionPlatform.h"

#include "crashreport/pipeline/ReportBuilder.h"

#include <atomic>

namespace qv {

namespace {
std::atomic<IExceptionPlatform*> installedPlatform{nullptr};
std::atomic<IReportBuilder*> installedBuilder{nullptr};
} // namespace

#ifdef _WIN32
// win/ExceptionPlatformWin.cpp: the platform of this module's code on Windows.
IExceptionPlatform& Win32ExceptionPlatform();
#endif

IExceptionPlatform* ExceptionPlatform() {
    if (IExceptionPlatform* platform = installedPlatform.load()) return platform;
#ifdef _WIN32
    return &Win32ExceptionPlatform();
#else
    return nullptr;
#endif
}

void SetExceptionPlatform(IExceptionPlatform* platform) {
    installedPlatform.store(platform);
}

void SetReportBuilder(IReportBuilder* builder) {
    installedBuilder.store(builder);
}

IReportBuilder* ReportBuilder() {
    return installedBuilder.load();
}

} // namespace qv
