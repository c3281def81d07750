// The C++ run-time's interception points:
// - source 13: a C++ exception reaching the top of a thread or of main/WinMain ends in
//   std::terminate with the exception still current; it is reported (may continue only outside
//   the process's first thread, which then ends: exit code 0), then the thread ends;
// - source 11, may not continue, message "Runtime error" and what the run-time says: abort()
//   (SIGABRT), a pure virtual call (__cxa_pure_virtual, wrapped at link time), msvcrt's
//   invalid-parameter handler where msvcrt has one, std::terminate without an active exception;
//   the trace starts at the program's call of abort, std::terminate or the pure virtual method,
//   which their link-time wrappers note (HooksLinkWrappers.h);
// - source 15, hidden: the end of a catch block (__cxa_end_catch, wrapped at link time) calls
//   CheckHiddenException while the reporter runs.
// The raise hook (the --wrap of __cxa_throw, ThrowSite.h) stores the thrower's registers in
// the thread exception record.
#pragma once

#include "crashreport/pipeline/win/HooksLinkWrappers.h"

#include <exception>
#include <string>

namespace qv {

void InstallRuntimeHooks();
void RemoveRuntimeHooks();

// The end of a catch block that caught object: reports it as hidden (source 15) when hidden-
// exception handlers exist, this is not the handling thread, the object was not reported
// already and its message is not the one-character string of character 0 (what() empty).
void CheckHiddenException(const std::exception_ptr& object);
// Whether the end of a catch block on this thread is to be checked now (the reporter runs, the
// thread is not reporting, no exception is in flight).
bool HiddenCheckWanted();

// Marks the calling thread as reporting while it lives: the ends of catch blocks on the way
// (the pipeline's own tests of the object) are not checked as hidden exceptions.
class TReportingScope {
public:
    TReportingScope();
    ~TReportingScope();
    TReportingScope(const TReportingScope&) = delete;
    TReportingScope& operator=(const TReportingScope&) = delete;

private:
    bool outer_;
};

// Reports a run-time error (source 11, may not continue) with the message
// "Runtime error" + (detail empty ? "" : ": " + detail). With a site, the program's call into
// the run-time (HooksLinkWrappers.h), the report's address and registers are those of that
// call (the call instruction, when the calling routine's code can be decoded, else its return
// address without registers); without one, the caller's return address.
void ReportRuntimeError(const std::string& detail, const TCallSite* site = nullptr);

} // namespace qv
