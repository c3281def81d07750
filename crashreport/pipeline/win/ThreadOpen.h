// Opening a thread by its id without importing OpenThread: kernel32's OpenThread came late to
// the system family (and may be missing), ntdll's NtOpenThread is the native call beneath it.
// Both are looked up at run time (ResolveThreadOpeners, a step of the reporter's start-up, also
// done on first use), so that a program carrying the crash reporter still loads on systems
// without them; where neither exists, threads cannot be opened by id and the callers carry on
// without a handle.
#pragma once

#include <windows.h>

namespace qv {

enum class TThreadOpenRoute { Kernel32, Ntdll };

// Looks both functions up (once; later calls do nothing).
void ResolveThreadOpeners();

// Whether the route's function exists in this process.
bool ThreadOpenRouteAvailable(TThreadOpenRoute route);

// A handle of the thread with the access asked for, through OpenThread, else NtOpenThread;
// null when the thread does not exist, the access is refused, or neither function exists.
// The caller closes the handle.
HANDLE OpenThreadById(DWORD access, DWORD threadId);

// Through one route only (tests); null when that route is missing or refuses.
HANDLE OpenThreadVia(TThreadOpenRoute route, DWORD access, DWORD threadId);

} // namespace qv
