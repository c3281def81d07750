// The crash reporter for the life of a program in one line of start-up code: a TReporterScope at
// the top of WinMain (or main) starts the reporter before anything else runs, and stops it when
// WinMain returns.
//
//     int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
//         qv::TReporterScope reporter;
//         ...
//
// Starting also joins the bug report to the pipeline: the report's builder, the blocked-process
// test, the automatic save into the bug-report file (AutoSave) and the automatic send (AutoSend).
// A program without settings or with Enabled off runs without the reporter (Installed() says
// so); nothing here throws.
#pragma once

namespace qv {

class TReporterScope {
public:
    TReporterScope();
    ~TReporterScope();
    TReporterScope(const TReporterScope&) = delete;
    TReporterScope& operator=(const TReporterScope&) = delete;

    bool Installed() const { return installed_; }

private:
    bool installed_ = false;
};

// The joining alone (StartReporter does not do it yet); TReporterScope calls it first.
void JoinReportToPipeline();

} // namespace qv
