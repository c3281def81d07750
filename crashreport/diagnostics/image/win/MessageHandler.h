// Per-thread hidden windows that dispatch chosen window messages to registered handlers. The
// crash reporter uses them to receive system notifications (session end, setting changes,
// power and device events, registered messages) and its own posted messages on a given thread.
//
// The process-wide list of (thread, window, handlers) is guarded by a named mutex, held only
// while the list is read or changed, never while handlers run. Only a thread itself can create
// its window; other threads can add handlers to a window that exists. Failures are results:
// a null window, message number 0.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace qv {

// Called on the window's thread for each message registered with it. result starts as the
// default window procedure's result and is returned to the sender; a handler may change it.
// object is the handler's own pointer (the object of a method, null for a plain callback).
using MessageHandlerProc = void (*)(void* object, HWND window, UINT message, WPARAM wParam,
                                    LRESULT& result, LPARAM lParam);

struct MessageHandler {
    MessageHandlerProc proc = nullptr;
    void* object = nullptr;
};

// The first message number chosen automatically (WM_USER).
constexpr UINT kFirstHandlerMessage = 0x400;

// The handler window of threadId (0: the calling thread). When the calling thread has none yet,
// it is created: class "ostToolsMsgHandlerWindow$<thread id>$<code address>", extended style
// WS_EX_TOOLWINDOW, style WS_POPUP, never shown. Null for another thread without a window, or
// when the window cannot be made.
HWND HandlerWindowFor(DWORD threadId = 0);

// Adds handler for message to the window of threadId (0: the calling thread). Message 0
// chooses the first number from 1024 upward that no handler of the window uses. Returns the
// message number, or 0 when the window is missing, an identical registration (same message,
// handler and keys) exists, or the window procedure never dispatches that message (messages
// below 16, and from 16 to 535 all but the system notifications listed in the source).
UINT RegisterWindowMessageHandler(MessageHandler handler, UINT message, DWORD threadId,
                                  uintptr_t key1, uintptr_t key2);

// Removes the registrations of handler with these keys for message (0: any message) from the
// window of threadId (0: the calling thread). A window left without handlers is destroyed:
// directly on its own thread, through a posted WM_CLOSE from any other.
void UnregisterWindowMessageHandler(MessageHandler handler, UINT message, DWORD threadId,
                                    uintptr_t key1, uintptr_t key2);

// Whether the handler windows pass message on to handlers.
bool IsHandlerMessage(UINT message);

// The name of the list's mutex ("ostToolsMsgHandlerMutex$<thread id>$<code address>"), empty
// before its first use.
std::string MessageHandlerMutexName();

// Destroys the calling thread's window, asks other threads' windows to close, frees the list
// and closes the mutex. Later calls start afresh.
void ShutdownMessageHandlers();

} // namespace qv
