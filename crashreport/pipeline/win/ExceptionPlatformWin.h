// The exception object's platform on Win32 (see ../ExceptionPlatform.h): worker threads hidden
// from reports, the please-wait window, screenshots, guarded reads, and the synchronous handler
// pass through the first thread's message-handler window.
//
// The synchronous pass: the handling thread registers the handler-firing message with the first
// thread's message-handler window (once per window; the window must exist, made by the first
// thread itself through HandlerWindowFor). It releases a paused first thread, sends the message
// with wParam 1 (1500 ms time-out; the first thread answers 777 after its pause point), then with
// wParam 0 and the firing parameters in lParam (time-out 0x7FFFFFFE ms; the first thread runs
// RunSynchronousHandlerPass and answers 777), and pauses the first thread again.
#pragma once

#include "crashreport/pipeline/ExceptionPlatform.h"

#include <windows.h>

namespace qv {

// What the first thread answers to the handler-firing message.
inline constexpr LRESULT kHandlerFiringAnswer = 777;
inline constexpr UINT kMainThreadProbeTimeoutMs = 1500;
inline constexpr UINT kHandlerPassTimeoutMs = 0x7FFFFFFE;

IExceptionPlatform& Win32ExceptionPlatform();

// For the start-up, on the first thread: creates its message-handler window (only a thread can
// make its own) and registers the handler-firing message with it, so that synchronous handlers
// can run. False when called on another thread or when the window cannot be made.
bool PrepareMainThreadHandlerWindow();

// The handler-firing message number registered with the first thread's window; 0 before the
// first synchronous pass.
UINT HandlerFiringMessage();

} // namespace qv
