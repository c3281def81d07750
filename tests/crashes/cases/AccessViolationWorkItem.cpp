// Reads through a null pointer in a work item of the system's thread pool (QueueUserWorkItem).
// The work-item wrapper reports it and ends the item; the process goes on, and main returns 0
// once the report is saved (it waits for the bug-report file to change, at most 20 s).
//
// @class    EAccessViolation
// @message  Access violation at address {fault} in module '{program}'. Read of address 00000000.
// @routine  WorkFault
// @chain    WorkFault WorkItem
// @thread   main thread
// @exit     0
// @timeout  60
#include "tests/crashes/cases/CrashCase.h"

int* volatile nowhere = nullptr;

QV_CASE_ROUTINE int WorkFault() {
    return *nowhere; // @fault
}

DWORD WINAPI WorkItem(void*) {
    caseSink = WorkFault();
    QV_CASE_KEEP_FRAME();
    return 0;
}


// The bug-report file's size, or -1 while there is none.
LONGLONG ReportFileSize() {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA("bugreport.txt", GetFileExInfoStandard, &data)) return -1;
    return (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

int main() {
    StartCaseReporter();
    // The second run finds the first run's file: main waits for a change of its size, so that
    // it waits at the same place in both runs (its trace is part of the third callstack crc).
    // It waits for the folder's change notification rather than polling: a poll would stand at
    // the file query instead of the wait now and then when the other threads are walked.
    const LONGLONG before = ReportFileSize();
    HANDLE change = FindFirstChangeNotificationA(".", FALSE, FILE_NOTIFY_CHANGE_SIZE |
                                                               FILE_NOTIFY_CHANGE_FILE_NAME |
                                                               FILE_NOTIFY_CHANGE_LAST_WRITE);
    QueueUserWorkItem(&WorkItem, nullptr, WT_EXECUTEDEFAULT);
    // The report is saved before the faulting item returns; the file's size settles then.
    const DWORD start = GetTickCount();
    while (ReportFileSize() == before && GetTickCount() - start < 20000) {
        if (change == INVALID_HANDLE_VALUE) {
            Sleep(50);
            continue;
        }
        WaitForSingleObject(change, 1000);
        FindNextChangeNotification(change);
    }
    if (change != INVALID_HANDLE_VALUE) FindCloseChangeNotification(change);
    Sleep(500);
    return 0;
}
