/*
 * Turns a reported exception into a handling request and hands it to the handling thread, then
 * waits for that thread to set the request's completion event. Details that do not fit in the
 * request's 32-bit fields go into a payload. The request carries the payload's address in
 * exceptObject, and ReleaseRequestPayload frees it. A normal report places its payload on the
 * process heap. A stack overflow uses one static payload and an event created in advance, with
 * overflowBusy making sure only one such report runs at a time. When the process is blocked, the
 * request is handled on the reporting thread itself instead of being sent.
 */
#include "crashreport/pipeline/win/Request.h"

#include "crashreport/pipeline/PipelineAbort.h"
#include "crashreport/pipeline/win/BlockedProcess.h"
#include "crashreport/pipeline/win/EmergencyReserve.h"
#include "crashreport/pipeline/win/FpuState.h"
#include "crashreport/pipeline/win/HandlingThread.h"
#include "crashreport/pipeline/win/HooksRuntime.h"
#include "crashreport/pipeline/win/PipelineThreadRecord.h"
#include "crashreport/pipeline/win/Restart.h"
#include "crashreport/pipeline/win/ThrowSite.h"
#include "crashreport/pipeline/ExceptionHandlers.h"
#include "framework/win/Thread.h"

#include <atomic>
#include <cstring>
#include <new>

namespace qv {

namespace {

// Request fields carry addresses as 32-bit numbers, which matches the x86 context registers copied
// next to them.
uint32_t Address(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// The stack-overflow path's storage: no heap, no event to create.
TRequestPayload overflowPayload;
// Set by ReportStackOverflow. It is cleared either by ReleaseRequestPayload for the static slot or
// when writing the request fails. While it is set, a second overflow report is refused.
std::atomic<bool> overflowBusy{false};
// Created during static initialization so that an overflowing thread does not have to create it.
// The event is manual-reset, so it is reset before each use.
HANDLE overflowEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);

TRequestPayload* NewPayload() {
    void* memory = HeapAlloc(GetProcessHeap(), 0, sizeof(TRequestPayload));
    // Uses HeapAlloc and placement new instead of operator new, so running out of memory gives
    // null instead of throwing. ReleaseRequestPayload pairs this with an explicit destructor call
    // and HeapFree.
    return memory ? new (memory) TRequestPayload : nullptr;
}

// Waits for the handling thread. The main thread dispatches its messages meanwhile (the dialog
// and synchronous handlers need it); a WM_QUIT is posted again and ends the wait, in which case
// the event stays open: the handling thread still sets it, and a closed handle's number may
// already belong to something else. Returns whether the event may be closed.
bool WaitForHandling(HANDLE event) {
    if (GetCurrentThreadId() != ReportingMainThreadId()) {
        WaitForSingleObject(event, INFINITE);
        return true;
    }
    for (;;) {
        const DWORD woken = MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT);
        if (woken == WAIT_OBJECT_0) return true;
        // Any result other than "event set" or "input waiting" falls back to a plain wait without
        // handling messages.
        if (woken != WAIT_OBJECT_0 + 1) {
            WaitForSingleObject(event, INFINITE);
            return true;
        }
        MSG message{};
        // MsgWaitForMultipleObjects wakes only for input that arrived since the last check, so the
        // queue is emptied completely before waiting again.
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(message.wParam));
                return false;
            }
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}

// Hands the request to the handling thread, or handles it here when the process is blocked.
void Submit(THandlingRequest& request) {
    if (ProcessBlocked()) {
        // In a blocked process the routine runs on this thread, and the payload is released here
        // because no other thread will receive it.
        RunHandlingRoutine(request);
        ReleaseRequestPayload(request);
        return;
    }
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!event) {
        ReleaseRequestPayload(request);
        return;
    }
    request.completionEvent = Address(event);
    // When the request cannot be written, the handling thread never sees it, so the payload and
    // the event are released here.
    if (!WriteHandlingRequest(request)) {
        ReleaseRequestPayload(request);
        CloseHandle(event);
        return;
    }
    if (WaitForHandling(event)) CloseHandle(event);
}

void FillRegisters(THandlingRequest& request, const TReportArguments& arguments,
                   TRequestPayload& payload) {
    request.framePointer = arguments.framePointer;
    request.stackPointer = arguments.stackPointer;
    // When the caller gives neither pointer, this function's own frame address is used for both.
    if (request.framePointer == 0 && request.stackPointer == 0) {
        request.framePointer = Address(__builtin_frame_address(0));
        request.stackPointer = request.framePointer;
    }
    const TThreadExceptionRecord* threadRecord = ThreadExceptionRecord(false);
    // Only when the caller gave no pointers, and the thread's last recorded raise happened at this
    // exception's address, are the registers and prepared stack from the raise site used. The
    // prepared stack is copied into the payload so that its data address stays valid while the
    // request is handled.
    if (threadRecord && arguments.framePointer == 0 && arguments.stackPointer == 0 &&
        threadRecord->raiseAddress != 0 && threadRecord->raiseAddress == request.exceptAddress) {
        request.framePointer = threadRecord->raiseFramePointer;
        request.stackPointer = threadRecord->raiseStackPointer;
        payload.preparedStack = threadRecord->raisePreparedStack;
        if (!payload.preparedStack.empty())
            request.preparedStack = Address(payload.preparedStack.data());
    }
    // A saved context that describes the exception address overrides both earlier choices, because
    // the steps run from weakest to strongest source.
    if (payload.hasContext && ContextDescribesAddress(request.exceptAddress, payload.context.eip)) {
        request.framePointer = payload.context.ebp;
        request.stackPointer = payload.context.esp;
    }
}

} // namespace

TOsExceptionRecord CopyExceptionRecord(const EXCEPTION_RECORD& record) {
    TOsExceptionRecord copy;
    copy.code = record.ExceptionCode;
    copy.flags = record.ExceptionFlags;
    copy.address = Address(record.ExceptionAddress);
    // A record with more parameters than kMaxParameters keeps only the first kMaxParameters.
    copy.parameterCount = record.NumberParameters < TOsExceptionRecord::kMaxParameters
                              ? record.NumberParameters
                              : TOsExceptionRecord::kMaxParameters;
    for (uint32_t i = 0; i < copy.parameterCount; ++i)
        copy.parameters[i] = static_cast<uint32_t>(record.ExceptionInformation[i]);
    return copy;
}

void CopyContext(const CONTEXT& context, TX86Context& copy) {
    // The byte copy takes the leading sizeof(TX86Context) bytes of CONTEXT. The assertion ties
    // that size to kSavedContextSize.
    static_assert(sizeof(TX86Context) == kSavedContextSize);
    std::memcpy(&copy, &context, sizeof copy);
}

bool IsAbortException(const std::exception_ptr& object) {
    if (!object) return false;
    // The stored exception is thrown again to test its type. EAbort answers true, and any other
    // type answers false.
    try {
        std::rethrow_exception(object);
    } catch (const EAbort&) {
        return true;
    } catch (...) {
    }
    return false;
}

DWORD ReportingMainThreadId() {
    return fw::TThread::MainThreadId();
}

TRequestPayload* RequestPayload(const THandlingRequest& request) {
    // exceptObject holds the payload's address as set by ReportException or ReportStackOverflow; 0
    // gives null.
    return reinterpret_cast<TRequestPayload*>(static_cast<uintptr_t>(request.exceptObject));
}

void ReleaseRequestPayload(const THandlingRequest& request) {
    TRequestPayload* payload = RequestPayload(request);
    if (!payload) return;
    if (payload->staticSlot) {
        overflowBusy.store(false);
        return;
    }
    payload->~TRequestPayload();
    HeapFree(GetProcessHeap(), 0, payload);
}

void ReportException(const TReportArguments& arguments) {
    // The caller may come from a floating-point fault with its exceptions unmasked; the
    // request is made (or, in a blocked process, handled) in the default state.
    TDefaultFpuScope fpu;
    // The handling thread would be waiting for its own event, so reports made on it are dropped.
    if (OnHandlingThread()) return;
    if (GetCurrentThreadId() == ReportingMainThreadId() && HandlersRunningOnMainThread()) return;
    TReportingScope reporting;
    // The emergency reserve is released for the length of the report and allocated again on each
    // path that goes on to build a request.
    ReleaseEmergencyReserve();
    TThreadExceptionRecord* threadRecord = ThreadExceptionRecord(true);
    // An abort is not reported. It clears the converted exception and closes the application when
    // it cannot continue.
    if (IsAbortException(arguments.object)) {
        ClearConvertedException();
        if (!arguments.mayContinue) CloseApplication();
        AllocateEmergencyReserve();
        return;
    }
    TRequestPayload* payload = NewPayload();
    // If the payload cannot be allocated, nothing is reported and the emergency reserve is not
    // allocated again.
    if (!payload) return;
    payload->object = arguments.object;
    // Without an object or record: the exception being handled by the caller's catch block.
    if (!payload->object && !arguments.record) payload->object = std::current_exception();
    THandlingRequest request;
    request.threadId = GetCurrentThreadId();
    request.kind = arguments.kind;
    // The address comes, in order of preference, from the caller, then the exception record, then
    // the last recorded throw.
    request.exceptAddress = arguments.address;
    if (arguments.record) {
        payload->hasRecord = true;
        payload->record = CopyExceptionRecord(*arguments.record);
        if (!request.exceptAddress) request.exceptAddress = payload->record.address;
    }
    if (!request.exceptAddress) request.exceptAddress = LastThrowAddress();
    if (arguments.context) {
        payload->hasContext = true;
        CopyContext(*arguments.context, payload->context);
    } else if (threadRecord && threadRecord->hasContext &&
               threadRecord->address == request.exceptAddress) {
        payload->hasContext = true;
        CopyContext(threadRecord->context, payload->context);
    }
    request.exceptObject = Address(payload);
    request.mayContinue = arguments.mayContinue;
    request.source = arguments.source;
    request.relatedObject = Address(arguments.relatedObject);
    // Left as 0 when no context was copied, so the handler can tell that none is available.
    request.context = payload->hasContext ? Address(&payload->context) : 0;
    FillRegisters(request, arguments, *payload);
    Submit(request);
    ClearConvertedException();
    // Noted only after the request has been handled, and only for an explicitly given object.
    if (threadRecord && arguments.object) threadRecord->reportedObject = arguments.object;
    AllocateEmergencyReserve();
}

bool ReportStackOverflow(const EXCEPTION_RECORD& record, const CONTEXT& context,
                         TExceptionSource source, bool mayContinue) {
    // A false result lets the caller go on without a report when this thread is the handling
    // thread, when no event exists, or when another overflow report is already in progress.
    if (OnHandlingThread() || !overflowEvent) return false;
    if (overflowBusy.exchange(true)) return false;
    overflowPayload.staticSlot = true;
    overflowPayload.hasRecord = true;
    overflowPayload.record = CopyExceptionRecord(record);
    overflowPayload.hasContext = true;
    CopyContext(context, overflowPayload.context);
    ResetEvent(overflowEvent);
    THandlingRequest request;
    request.completionEvent = Address(overflowEvent);
    request.threadId = GetCurrentThreadId();
    request.exceptObject = Address(&overflowPayload);
    request.exceptAddress = Address(record.ExceptionAddress);
    request.mayContinue = mayContinue;
    // The registers are taken directly from the fault's context, without FillRegisters.
    request.stackPointer = context.Esp;
    request.framePointer = context.Ebp;
    request.context = Address(&overflowPayload.context);
    request.source = source;
    if (!WriteHandlingRequest(request)) {
        overflowBusy.store(false);
        return false;
    }
    // A plain wait without handling messages. The static slot stays busy until the handler
    // releases the payload.
    WaitForSingleObject(overflowEvent, INFINITE);
    return true;
}

} // namespace qv
