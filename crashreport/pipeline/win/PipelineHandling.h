// The handling routine (ProcessHandlingRequest): runs on the handling thread, or on the faulting
// thread when the process is blocked. For one request it empties the crash reporter's temporary
// folder, normalises the exception address, creates the exception object under the settings of
// the module that holds the address (which applies the class filters), runs the phases with
// their handlers, starts the bug report through the exception object, shows the exception and
// carries out the automatic decisions (continue, restart with exit code 2, close with exit code
// 1) and the post-actions. Exceptions inside are swallowed by the handling thread.
//
// Until the exception dialog installs its show step, the plain show step stands in: show
// configurations 0-3 as a message box with the exception message, nothing for 4; a console
// program writes the message (and the report with AutoShowBugRep) to standard error instead.
#pragma once

#include "crashreport/pipeline/ExceptionInterfaces.h"
#include "crashreport/pipeline/HandlingRequest.h"

#include <string>

namespace qv {

void ProcessHandlingRequest(const THandlingRequest& request);

// Called with every exception object right after its creation, on the handling thread (tests;
// null removes it).
using THandlingObserver = void (*)(const THandlingRequest& request, IBvException* exception);
void SetHandlingObserver(THandlingObserver observer);

// Saving the complete report to the bug-report file (installed by the bug report; without it the
// automatic save does nothing). Returns success.
using TReportSaveStep = bool (*)(IBvException* exception);
void SetReportSaveStep(TReportSaveStep step);

// Starting the automatic send of the complete report (installed with the bug report and the mail;
// without it the automatic send only fires the action handlers). The step starts the send in the
// background and stores the sending thread's handle in *threadHandle (the exception object closes
// it; close and restart wait for it first). Returns whether a send was started.
using TReportSendStep = bool (*)(IBvException* exception, const char* reportText,
                                 void** threadHandle);
void SetReportSendStep(TReportSendStep step);

// Puts text on the clipboard as CF_TEXT (AutoClip, ostTraceProcess with size 0); nothing when
// the clipboard cannot be opened.
void CopyToClipboard(const std::string& text);

// The stand-in show step (installed by StartReporter until the dialog replaces it).
void PlainShowStep(IBvException* exception);
// Whether this program is a console program (its image's subsystem).
bool IsConsoleProgram();
// The crash reporter's temporary folder: the system's temporary folder, the executable's name
// without extension, ".Brevanta" (created when missing); empty when it cannot be made.
std::string ReporterTempFolder();

} // namespace qv
