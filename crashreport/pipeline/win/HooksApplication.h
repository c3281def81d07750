// The window layer's interception points and the thread seam:
// - source 5: fw::TApplication::HandleException (OnException), reached by C++ exceptions that
//   escape event handlers and, through the layer's structured-exception frame
//   (OnSystemException), by operating-system exceptions in window procedures, timer procedures
//   and the message loop, converted into exception objects (OsExceptionClasses.h) whose record
//   and context go into the thread exception record. May continue.
// - source 4: fw::TApplication::ShowException (OnShowException). May continue.
// - sources 10, 16, 17: ReportThreadException of the thread hooks (ThreadExceptionSeam.h).
#pragma once

namespace qv {

void InstallApplicationHooks();
void RemoveApplicationHooks();

} // namespace qv
