// The process-wide handler lists of the exception object and their firing, and the registry of
// bug-report plug-ins.
//
// Six handler lists (exception, action and hidden-exception handlers, each as procedures and as
// methods of an object), guarded by one process-wide lock that is also the report listeners'
// lock. Each entry has a call mode (kCallOnHandlingThread, kCallOnMainThread,
// kCallOnMainThreadOrHere); exception handlers also a phase (1-4). Adding an entry that is
// already listed (same code, object and, for exception handlers, phase) only updates its call
// mode; removing one that is absent does nothing. Nothing here throws to the caller: exceptions
// raised by handlers and plug-ins are swallowed.
#pragma once

#include "crashreport/pipeline/ExceptionInterfaces.h"
#include "crashreport/ui/ProgressAlert.h"

#include <mutex>
#include <string>
#include <vector>

namespace qv {

void AddExceptionHandler(TExceptionHandlerProc handler, TCallMode mode, uint8_t phase);
void AddExceptionHandler(TExceptionHandlerMethod code, void* object, TCallMode mode,
                         uint8_t phase);
void RemoveExceptionHandler(TExceptionHandlerProc handler, uint8_t phase);
void RemoveExceptionHandler(TExceptionHandlerMethod code, void* object, uint8_t phase);
void AddActionHandler(TActionHandlerProc handler, TCallMode mode);
void AddActionHandler(TActionHandlerMethod code, void* object, TCallMode mode);
void RemoveActionHandler(TActionHandlerProc handler);
void RemoveActionHandler(TActionHandlerMethod code, void* object);
void AddHiddenExceptionHandler(THiddenHandlerProc handler, TCallMode mode);
void AddHiddenExceptionHandler(THiddenHandlerMethod code, void* object, TCallMode mode);
void RemoveHiddenExceptionHandler(THiddenHandlerProc handler);
void RemoveHiddenExceptionHandler(THiddenHandlerMethod code, void* object);
// Empties all six lists (shut-down, tests).
void ClearHandlerLists();
// Whether any hidden-exception handler is registered (the pipeline's hidden-exception test).
bool HiddenExceptionHandlerExists();
// Whether an exception handler for phase 4 (the completion phase) is registered.
bool HasCompletionPhaseHandler();

// The handler-list lock (recursive), for the report listeners' lists.
std::recursive_mutex& HandlerListLock();

// Fires the handlers of an event (kEventException with the exception's phase, kEventAction with
// action, kEventHidden) for the exception: the pass on the calling thread, the synchronous pass
// on the main thread, its fallback, and for send, save and print actions the assistant. handled
// is the event's state in and out. parentWindow may be null.
void RaiseHandlerEvent(TWindowHandle parentWindow, THandlerEvent eventType,
                       TExceptionAction action, bool& handled, IBvException* exception);

// The main thread's side of the synchronous pass: runs the entries of call modes 1 and 2 with
// params.callSynchronous set. Called by the platform's message-handler window.
void RunSynchronousHandlerPass(TFireHandlersParams& params);
// Whether handlers are running on the main thread now (the pipeline then ignores exceptions on
// the main thread).
bool HandlersRunningOnMainThread();

// Shows the assistant of a send, save or print action over the parent window (installed by the
// assistant forms). Returns true when the user cancelled (the event counts as handled).
using TActionAssistantStep = bool (*)(TWindowHandle parentWindow, TExceptionAction action,
                                      IBvException* exception, bool& shown);
void SetActionAssistantStep(TActionAssistantStep step);

// The bug-report plug-in registry.
struct TReportPlugin {
    std::string name;
    std::string description;
    TReportPluginProc proc = nullptr;                   // one of the two is set
    TReportPluginExceptionProc exceptionProc = nullptr;
    bool ownSection = false;
};
void AddReportPlugin(const char* name, const char* description, TReportPluginProc proc,
                     bool ownSection);
void AddReportPlugin(const char* name, const char* description,
                     TReportPluginExceptionProc proc, bool ownSection);
// Removes the first entry with that name (case-sensitive); false when there is none.
bool RemoveReportPlugin(const char* name);
// A copy of the registry in registration order (the Windows build registers the module, process
// and hardware lists before the first use).
std::vector<TReportPlugin> ReportPlugins();
// The first registered plug-in of that name (case-insensitive, as Plugins names them); false
// when there is none.
bool FindReportPlugin(const std::string& name, TReportPlugin& plugin);
// The plug-in's text; a plug-in that raises gives ">> internal error in plugin".
std::string ReportPluginText(const TReportPlugin& plugin, IBvException* exception);
inline constexpr char kPluginInternalError[] = ">> internal error in plugin";

} // namespace qv
