// The handling thread "HandleExceptionThread": created with the highest priority, it reads
// 56-byte handling requests from an anonymous pipe and runs the installed handling routine on
// each, one at a time, in the order written. After a request it sets the request's completion
// event and posts WM_NULL to the requesting thread, so that a message loop waiting for the event
// wakes up. A request with a null event (or a failed read) ends the thread.
//
// The thread is entered in the thread list under the name "-" (the report hides it). Exceptions
// inside the handling routine are swallowed. Start and stop are not thread-safe: the reporter's
// start-up and shut-down call them.
#pragma once

#include "crashreport/pipeline/HandlingRequest.h"

#include <windows.h>

namespace qv {

using THandlingRoutine = void (*)(const THandlingRequest& request);

// False when the pipe or the thread cannot be created (requests are then not processed).
bool StartHandlingThread(THandlingRoutine routine);
// Writes a terminating request and waits up to 500 ms for the thread, then terminates it; when
// the process is blocked (the thread could not end cleanly) only the pipe is closed.
void StopHandlingThread(bool processBlocked);

// The thread's id, or (DWORD)-1 before it exists.
DWORD HandlingThreadId();
bool OnHandlingThread();

// Writes the request whole into the pipe; false when there is no pipe or the write fails.
bool WriteHandlingRequest(const THandlingRequest& request);
// Runs the installed routine on the calling thread (the blocked-process path), swallowing what
// it raises. Nothing happens without a routine.
void RunHandlingRoutine(const THandlingRequest& request);

} // namespace qv
