// The send operation on Win32 (see crashreport/ui/MailSend.h for the order of the routes):
// the system services behind it (temporary folder, files, the progress window, Winsock SMTP with
// its own MX lookup, the HTTP upload, simple MAPI, the mail link, the failure message) and the
// background thread.
#pragma once

#include "crashreport/pipeline/ExceptionInterfaces.h"
#include "crashreport/ui/MailSend.h"

#include <windows.h>

#include <functional>

namespace qv {

// The Win32 services of a send for the module whose settings are given (its glyph "BVISEND32"
// and its placeholders). The report goes into the bug-report copy through the bug-report file
// writer (WriteBugReportFile: the file's format, duplicates and size limit) under the settings
// of exception, or of the primary settings when exception is null or not the crash reporter's
// own object; the system holds a reference to exception.
TSendSystem Win32SendSystem(IBvSettings& settings, IBvException* exception = nullptr);

// Sends the bug report. The settings are read at once (the exception object's settings).
// With background set, request.inThread clear and the process not blocked, a thread of its own
// runs the send on copies of the request (in-thread set, no parent window) and the call returns
// true at once; *thread receives the thread's handle (to close) when thread is given, otherwise
// the handle is closed here. Otherwise the send runs in the calling thread and the result is
// whether it was delivered. markSent (may be empty) is called after a successful delivery, in
// the thread that made it. system null: Win32SendSystem(settings). Never throws; a thread that
// cannot be started makes the call fail.
bool SendBugReport(const TSendRequest& request, IBvSettings& settings, bool background,
                   HANDLE* thread, std::function<void()> markSent,
                   const TSendSystem* system = nullptr, TSendResult* result = nullptr);

// Sends the bug report of an exception object, as SendBugReport with the object's settings:
// request.reportInFile is taken from the object's Saved flag (IBvExceptionEx; false when the
// object has no such interface), and a delivery marks the object Sent. A background send holds
// a reference to the object until it ends. system null: Win32SendSystem(exception, &exception).
bool SendExceptionBugReport(const TSendRequest& request, IBvException& exception, bool background,
                            HANDLE* thread, const TSendSystem* system = nullptr,
                            TSendResult* result = nullptr);

} // namespace qv
