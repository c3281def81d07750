#include "crashreport/pipeline/win/ReporterScope.h"

#include "crashreport/pipeline/ExceptionObject.h"
#include "crashreport/pipeline/win/BlockedProcess.h"
#include "crashreport/pipeline/win/BugReportWin.h"
#include "crashreport/pipeline/win/PipelineHandling.h"
#include "crashreport/pipeline/win/Reporter.h"
#include "crashreport/ui/win/MailSendWin.h"
#include "support/Bitmap.h"

#include <cstring>
#include <memory>

namespace qv {

namespace {

// The automatic save (AutoSave): silent, into the bug-report file of the exception's settings.
bool SaveIntoBugReportFile(IBvException* exception) {
    return WriteBugReportFile({}, {}, dynamic_cast<TIBvException*>(exception), true);
}

// The exception's screenshot as the send attaches it; null when there is none.
std::shared_ptr<const PixelBuffer> ScreenshotToSend(IBvException* exception) {
    if (!exception->AttachScreenshot()) return nullptr;
    TScreenshotRef shot = exception->Screenshot();
    auto buffer = std::make_shared<PixelBuffer>();
    if (!shot || !buffer->Create(shot->width, shot->height) ||
        buffer->View().ByteSize() != shot->bits.size())
        return nullptr;
    std::memcpy(buffer->View().bits, shot->bits.data(), shot->bits.size());
    return buffer;
}

// The automatic send (AutoSend): silent, in a thread of its own, the exception marked as sent on
// delivery; the thread's handle goes to the exception object.
bool SendInBackground(IBvException* exception, const char* reportText, void** threadHandle) {
    TSendRequest request;
    request.report = reportText ? reportText : "";
    request.screenshot = ScreenshotToSend(exception);
    request.silent = true;
    return SendExceptionBugReport(request, *exception, true, reinterpret_cast<HANDLE*>(threadHandle));
}

bool ProcessBlockedNow() {
    return ProcessLocksHeld();
}

} // namespace

void JoinReportToPipeline() {
    InstallBugReportBuilder();
    SetProcessBlockedTest(&ProcessBlockedNow);
    SetReportSaveStep(&SaveIntoBugReportFile);
    SetReportSendStep(&SendInBackground);
}

TReporterScope::TReporterScope() {
    JoinReportToPipeline();
    installed_ = StartReporter();
}

TReporterScope::~TReporterScope() {
    StopReporter();
}

} // namespace qv
