// The blocked-process test: while the loader lock or the process-environment lock (the two
// critical sections of the process environment block) is held, the handling thread may not get
// on (thread start and end, loading a library and much of the C library wait for them), so the
// exception is then handled on the faulting thread itself.
//
// Which lock-word layout the system uses is decided once, by entering a freshly made lock and
// looking at its count (see HandlingRequest.h). Nothing here waits for a lock.
#pragma once

#include "crashreport/pipeline/HandlingRequest.h"

#include <windows.h>

namespace qv {

TLockLayout SystemLockLayout();
// Whether the critical section is held by some thread (the caller included).
bool CriticalSectionHeld(const CRITICAL_SECTION* lock);
// Either of the process environment block's two locks is held now.
bool ProcessLocksHeld();
// Either of them is held by the thread (RTL_CRITICAL_SECTION.OwningThread, winnt.h). A thread
// ending holds the loader lock while the libraries' detach routines run.
bool ProcessLocksHeldBy(DWORD threadId);
// Tests every stepMs for up to waitMs: true when a lock was held at every test.
bool ProcessBlocked(DWORD waitMs = 250, DWORD stepMs = 10);

} // namespace qv
