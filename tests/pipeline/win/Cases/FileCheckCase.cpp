// file_check_case.exe [DLL]: a console program whose settings ask for the file-integrity test at
// start-up (FileCheckSettings.txt). It starts and stops the reporter and prints what the test
// found; with DLL (FileCheckDll.dll, whose settings say NoSettings) it also runs the DLL's
// test, which checks the DLL's file and this program's. PipelineCasesTest.cpp runs copies of
// both, intact and damaged, and reads standard error for BitFaultMsg.
#include "crashreport/pipeline/win/FileIntegrityWin.h"
#include "crashreport/pipeline/win/Reporter.h"

#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
    const bool started = qv::StartReporter();
    const char* names[] = {"intact", "damaged", "not-tested"};
    std::printf("started %d file %s\n", started ? 1 : 0,
                names[static_cast<int>(qv::TestModuleFile(GetModuleHandleA(nullptr)))]);
    std::fflush(stdout);
    if (argc > 1) {
        HMODULE dll = LoadLibraryA(argv[1]);
        using TRun = int (*)();
        const auto run = dll ? reinterpret_cast<TRun>(
                                   reinterpret_cast<void*>(GetProcAddress(dll, "DllRunFileCheck")))
                             : nullptr;
        std::printf("dll damaged files %d\n", run ? run() : -2);
        std::fflush(stdout);
    }
    qv::StopReporter();
    return 0;
}
