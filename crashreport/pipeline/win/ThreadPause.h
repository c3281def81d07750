// The cooperative pause of the application's threads while an exception is handled: no thread is
// suspended by force. Threads stop at their pause points (PauseHereIfRequested): every call of
// GetMessageA/W and PeekMessageA/W made through this module's imports (redirected by the message
// hooks, installed at the first pause) and the handler-firing message of the pipeline.
//
// Who pauses: the process's first thread on the main-thread event (unless it is the pausing
// thread or the exception's thread), and on the other-threads event every other thread whose
// creation address lies in a module that carries the crash reporter's debug information
// (resource "EXCEPT" of type "OST"); threads of other code, the pausing thread and the exception
// thread go on. A paused thread continues when the pause is resumed. The calling thread's
// last-error value is kept across a pause point. Nothing here throws.
#pragma once

#include <windows.h>

#include <vector>

namespace qv {

// suspend: pause (events reset, paused-thread list filled); otherwise resume (events set). Both
// post a message to the first thread's message-handler window (or the thread itself) so that a
// main thread blocked in GetMessage passes its pause point soon.
void SuspendApplicationThreads(bool suspend, DWORD exceptThreadId);

// The pause point: waits while the calling thread is paused. Nothing happens before the first
// pause.
void PauseHereIfRequested();

// Redirects this module's imports of the four message functions to wrappers that pass the pause
// point first. Done by the first pause; false when no import was found.
bool InstallMessageHooks();
void RemoveMessageHooks();

// Shut-down: removes the message hooks and sets both events, so that no thread stays blocked.
void EndThreadPause();

// The synchronous handler pass: release = true lets the first thread run for the time when the
// current pause holds it (returns whether it did); release = false, called only after a release
// that returned true, pauses it again.
bool ReleasePausedMainThread(bool release);

// The threads a pause now holds, besides the first thread (tests, report).
std::vector<DWORD> PausedThreadIds();

} // namespace qv
