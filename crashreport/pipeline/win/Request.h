// ReportException: the single entry of every interception point. It completes what the point
// knows, writes a handling request into the handling pipe and waits until the handling thread
// has handled it (exceptions are handled one at a time). The main thread keeps dispatching its
// messages while it waits; a WM_QUIT that arrives then is posted again with its exit code and
// ends the wait. When the process is blocked (loader lock or process-environment lock held) the
// request is handled on the calling thread instead.
//
// What a request points at (the thrown object, the saved context, the prepared stack) lives in a
// payload on the process heap that the handler of the request frees (ReleaseRequestPayload), so
// a waiting thread may leave early without leaving the handling thread with dangling pointers.
// Nothing here throws; failures mean the exception is not handled.
#pragma once

#include "crashreport/pipeline/ExceptionInterfaces.h"
#include "crashreport/pipeline/HandlingRequest.h"

#include <windows.h>

#include <exception>
#include <vector>

namespace qv {

struct TReportArguments {
    TExceptionKind kind = kKindNormal;
    // The thrown object; for an operating-system exception without object, record (and context)
    // are enough: the handling thread makes the object.
    std::exception_ptr object;
    const EXCEPTION_RECORD* record = nullptr;
    uint32_t address = 0; // 0: the address of the calling thread's latest throw
    TExceptionSource source = 0;
    void* relatedObject = nullptr;
    const CONTEXT* context = nullptr; // null: taken from the thread exception record on a match
    uint32_t framePointer = 0;        // 0 (both): the caller's own
    uint32_t stackPointer = 0;
    bool mayContinue = true;
};

void ReportException(const TReportArguments& arguments);

// For a stack overflow: the faulting thread only fills a request from static storage, writes it
// and waits, which fits in what is left of its stack. One such report at a time; a second
// overflow meanwhile is not reported. False when nothing was written.
bool ReportStackOverflow(const EXCEPTION_RECORD& record, const CONTEXT& context,
                         TExceptionSource source, bool mayContinue);

// The data behind a request (THandlingRequest::exceptObject points at it).
struct TRequestPayload {
    std::exception_ptr object;
    bool hasRecord = false;
    TOsExceptionRecord record;
    bool hasContext = false;
    TX86Context context{};
    std::vector<uint8_t> preparedStack; // count + 5-byte items, or empty
    bool staticSlot = false;            // the stack-overflow slot, not heap memory
};
TRequestPayload* RequestPayload(const THandlingRequest& request);
// Frees (or returns) the payload once the request has been handled.
void ReleaseRequestPayload(const THandlingRequest& request);

// Copies of Win32 structures into the portable forms.
TOsExceptionRecord CopyExceptionRecord(const EXCEPTION_RECORD& record);
void CopyContext(const CONTEXT& context, TX86Context& copy);

// Whether the exception object is EAbort (the silent exception: never reported).
bool IsAbortException(const std::exception_ptr& object);

// The main thread whose wait dispatches messages (the window layer's start-up thread).
DWORD ReportingMainThreadId();

} // namespace qv
