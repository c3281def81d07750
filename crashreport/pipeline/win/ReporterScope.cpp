#include "crashreport/pipeline/win/ReporterScope.h"

#include "crashreport/pipeline/ExceptionObject.h"
#include "crashreport/pipeline/win/BlockedProcess.h"
#include "crashreport/pipeline/win/BugReportWin.h"
#include "crashreport/pipeline/win/PipelineHandling.h"
#include "crashreport/pipeline/win/Reporter.h"

namespace qv {

namespace {

// The automatic save (AutoSave): silent, into the bug-report file of the exception's settings.
bool SaveIntoBugReportFile(IBvException* exception) {
    return WriteBugReportFile({}, {}, dynamic_cast<TIBvException*>(exception), true);
}

bool ProcessBlockedNow() {
    return ProcessLocksHeld();
}

} // namespace

void JoinReportToPipeline() {
    InstallBugReportBuilder();
    SetProcessBlockedTest(&ProcessBlockedNow);
    SetReportSaveStep(&SaveIntoBugReportFile);
}

TReporterScope::TReporterScope() {
    JoinReportToPipeline();
    installed_ = StartReporter();
}

TReporterScope::~TReporterScope() {
    StopReporter();
}

} // namespace qv
