// file_check_case.exe: a console program whose settings ask for the file-integrity test at
// start-up (FileCheckSettings.txt). It starts and stops the reporter and prints what the test
// found; PipelineCasesTest.cpp runs copies of it, intact and damaged, and reads standard error
// for BitFaultMsg.
#include "crashreport/pipeline/win/FileIntegrityWin.h"
#include "crashreport/pipeline/win/Reporter.h"

#include <windows.h>

#include <cstdio>

int main() {
    const bool started = qv::StartReporter();
    const char* names[] = {"intact", "damaged", "not-tested"};
    std::printf("started %d file %s\n", started ? 1 : 0,
                names[static_cast<int>(qv::TestModuleFile(GetModuleHandleA(nullptr)))]);
    std::fflush(stdout);
    qv::StopReporter();
    return 0;
}
