// The interfaces of an exception object (IBvException, IBvExceptionEx), the signatures of the
// handlers and report listeners registered with it, and the constants the handling pipeline,
// the dialog and the bug report share: exception kinds and sources, handler events, call modes,
// actions, the 204-byte x86 register context and the copy of an operating-system exception
// record. Portable: no Win32 header; handles and addresses are 32-bit values or opaque pointers.
//
// Slot conventions are those of the settings interfaces (SettingsInterfaces.h): IBvUnknown
// first, stdcall on 32-bit Windows, texts returned by value, interface getters hand out a new
// reference. IBvException extends IBvSettings, so every setting can be read and changed for one
// exception. Nothing here throws to the caller except std::bad_alloc from building texts.
#pragma once

#include "crashreport/pipeline/Fields.h"
#include "crashreport/pipeline/SettingsInterfaces.h"
#include "crashreport/pipeline/SettingsTypes.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace qv {

// {5EE7E49B-571F-4504-B9E6-1EEF6587C51F}
inline constexpr TBvGuid kIidBvException = {
    0x5EE7E49B, 0x571F, 0x4504, {0xB9, 0xE6, 0x1E, 0xEF, 0x65, 0x87, 0xC5, 0x1F}};
// {0BCABCF1-B70F-4952-B907-A129A9BD19FD}
inline constexpr TBvGuid kIidBvExceptionEx = {
    0x0BCABCF1, 0xB70F, 0x4952, {0xB9, 0x07, 0xA1, 0x29, 0xA9, 0xBD, 0x19, 0xFD}};

// ExceptionKind: what is being reported.
using TExceptionKind = uint8_t;
inline constexpr TExceptionKind kKindNormal = 0;
inline constexpr TExceptionKind kKindFreeze = 1; // frozen main thread, or a state snapshot
inline constexpr TExceptionKind kKindHidden = 2; // caught and handled by the program itself

// ExceptionSource: the interception point that caught it.
using TExceptionSource = uint8_t;
inline constexpr TExceptionSource kFromFreezeWatcher = 1;
inline constexpr TExceptionSource kFromRuntimeShowException = 3;
inline constexpr TExceptionSource kFromApplicationShowException = 4;
inline constexpr TExceptionSource kFromApplicationHandleException = 5;
inline constexpr TExceptionSource kFromSynchronize = 10;
inline constexpr TExceptionSource kFromExitRuntimeError = 11;
inline constexpr TExceptionSource kFromTopLevelConverted = 13;
inline constexpr TExceptionSource kFromTopLevelUnconverted = 14;
inline constexpr TExceptionSource kFromHiddenException = 15;
inline constexpr TExceptionSource kFromThreadProcedure = 16;
inline constexpr TExceptionSource kFromThreadExecute = 17;

// Handler events (TFireHandlersParams::eventType, RaiseHandlerEvent).
using THandlerEvent = uint8_t;
inline constexpr THandlerEvent kEventException = 0;
inline constexpr THandlerEvent kEventAction = 1;
inline constexpr THandlerEvent kEventHidden = 2;

// Call modes of handler entries.
using TCallMode = uint8_t;
inline constexpr TCallMode kCallOnHandlingThread = 0; // asynchronous
inline constexpr TCallMode kCallOnMainThread = 1;     // synchronous
inline constexpr TCallMode kCallOnMainThreadOrHere = 2; // synchronous, else on the handling thread

// Actions passed to action handlers.
using TExceptionAction = uint8_t;
inline constexpr TExceptionAction kActionSendBugReport = 0;
inline constexpr TExceptionAction kActionSaveBugReport = 1;
inline constexpr TExceptionAction kActionPrintBugReport = 2;
inline constexpr TExceptionAction kActionSendAssistant = 3;
inline constexpr TExceptionAction kActionSaveAssistant = 4;
inline constexpr TExceptionAction kActionPrintAssistant = 5;
inline constexpr TExceptionAction kActionShowBugReport = 6;
inline constexpr TExceptionAction kActionHelp = 7;
inline constexpr TExceptionAction kActionContinueApplication = 8;
inline constexpr TExceptionAction kActionRestartApplication = 9;
inline constexpr TExceptionAction kActionCloseApplication = 10;

// Show configurations (the dialog's forms).
inline constexpr uint8_t kShowFullDialog = 0;
inline constexpr uint8_t kShowAssistant = 1;
inline constexpr uint8_t kShowMessageBoxDetails = 2;
inline constexpr uint8_t kShowMessageBox = 3;
inline constexpr uint8_t kShowNothing = 4;

// The x86 register context as Win32 stores it (CONTEXT of winnt.h for i386) without the 512
// bytes of extended registers: 204 bytes.
struct TX86FloatSave {
    uint32_t controlWord, statusWord, tagWord, errorOffset, errorSelector, dataOffset,
        dataSelector;
    uint8_t registerArea[80];
    uint32_t cr0NpxState;
};
struct TX86Context {
    uint32_t contextFlags;
    uint32_t dr0, dr1, dr2, dr3, dr6, dr7;
    TX86FloatSave floatSave;
    uint32_t segGs, segFs, segEs, segDs;
    uint32_t edi, esi, ebx, edx, ecx, eax;
    uint32_t ebp, eip, segCs, eflags, esp, segSs;
};
static_assert(sizeof(TX86FloatSave) == 112);
static_assert(sizeof(TX86Context) == 204);
static_assert(offsetof(TX86Context, eip) == 184);

// A copy of a Win32 EXCEPTION_RECORD without the link to a nested record (32-bit values).
struct TOsExceptionRecord {
    static constexpr uint32_t kMaxParameters = 15;
    uint32_t code = 0;
    uint32_t flags = 0;
    uint32_t address = 0;
    uint32_t parameterCount = 0; // at most kMaxParameters are kept
    uint32_t parameters[kMaxParameters] = {};
};

// A screenshot as the exception object keeps it: 32-bit pixels laid out as support/Bitmap.h
// describes (rows bottom-up, blue, green, red, reserved).
struct TScreenshot {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bits;
};
using TScreenshotRef = std::shared_ptr<const TScreenshot>;

struct IBvException;

// Handlers. `object` is the method's object (the "Self" of a method entry); handled is the
// event's state, which a handler may set or clear.
using TExceptionHandlerProc = void(QV_STDCALL*)(IBvException* exception, bool& handled);
using TExceptionHandlerMethod = void(QV_STDCALL*)(void* object, IBvException* exception,
                                                  bool& handled);
using TActionHandlerProc = void(QV_STDCALL*)(TExceptionAction action, IBvException* exception,
                                             bool& handled);
using TActionHandlerMethod = void(QV_STDCALL*)(void* object, TExceptionAction action,
                                               IBvException* exception, bool& handled);
// Hidden-exception handlers have the exception handlers' signature.
using THiddenHandlerProc = TExceptionHandlerProc;
using THiddenHandlerMethod = TExceptionHandlerMethod;

// Report listeners: called with whether the report is complete, its text (zero-terminated, valid
// during the call) and the exception.
using TReportListenerProc = void(QV_STDCALL*)(bool complete, const char* reportText,
                                              IBvException* exception);
using TReportListenerMethod = void(QV_STDCALL*)(void* object, bool complete,
                                                const char* reportText, IBvException* exception);

// Report plug-ins: the text a plug-in contributes (a header line's content, or a section).
using TReportPluginProc = std::string (*)();
using TReportPluginExceptionProc = std::string (*)(IBvException* exception);

// What a firing of handlers carries, also across to the main thread for the synchronous pass.
struct TFireHandlersParams {
    THandlerEvent eventType = kEventException;
    TExceptionAction action = 0;
    IBvException* exception = nullptr;
    bool handled = false;
    bool callSynchronous = false;       // set for the pass on the main thread (call modes 1, 2)
    bool synchronousCallFailed = false; // set for the fallback pass (call mode 2 only)
};

struct IBvException : IBvSettings {
    // 0 before handling, then 1-4.
    virtual uint8_t QV_STDCALL Phase() = 0;
    virtual bool QV_STDCALL Continuable() = 0;
    // true is taken only when the exception was created continuable.
    virtual void QV_STDCALL SetContinuable(bool value) = 0;
    virtual TExceptionKind QV_STDCALL Kind() = 0;
    // The object that was thrown (a C++ exception, or one of the classes of
    // OsExceptionClasses.h for an operating-system exception); null when there is none.
    virtual std::exception_ptr QV_STDCALL ExceptionObject() = 0;
    // Most derived class name, demangled, "::" written "."; "Unknown" without an object.
    virtual std::string QV_STDCALL ExceptionClass() = 0;
    // what() of a std::exception, else the class name; cleaned, ends with one ".".
    virtual std::string QV_STDCALL ExceptionMessage() = 0;
    virtual uint32_t QV_STDCALL ExceptionAddress() = 0;
    virtual uint32_t QV_STDCALL ExceptionThread() = 0;
    // index 0-2; any other index yields 0.
    virtual uint32_t QV_STDCALL StackChecksum(int32_t index) = 0;
    // The context at the fault, or null when none was captured.
    virtual const TX86Context* QV_STDCALL SavedContext() = 0;
    virtual TExceptionSource QV_STDCALL Source() = 0;
    virtual void* QV_STDCALL RelatedObject() = 0;
    virtual TModuleHandle QV_STDCALL PackageModule() = 0;
    // New references to the report's header fields and sections.
    virtual IBvFields* QV_STDCALL ReportHeader() = 0;
    virtual IBvFields* QV_STDCALL ReportSections() = 0;
    // The complete report (waits for its completion).
    virtual std::string QV_STDCALL ReportText() = 0;
    // Replaces the report text (kept as the cached text; the listeners hear of it).
    virtual void QV_STDCALL SetReportText(const char* text) = 0;
    // complete = false may return an incomplete report (with placeholders) at once.
    virtual std::string QV_STDCALL GetReport(bool complete) = 0;
    // Taken on first use when make-screenshot is set; null when there is none.
    virtual TScreenshotRef QV_STDCALL Screenshot() = 0;
    virtual void QV_STDCALL SetScreenshot(TScreenshotRef screenshot) = 0;
    virtual void QV_STDCALL BeginChange() = 0;
    virtual void QV_STDCALL EndChange() = 0;
    virtual void QV_STDCALL AddReportListener(TReportListenerProc listener, bool critical) = 0;
    virtual void QV_STDCALL AddReportListener(TReportListenerMethod code, void* object,
                                              bool critical) = 0;
    virtual void QV_STDCALL RemoveReportListener(TReportListenerProc listener) = 0;
    virtual void QV_STDCALL RemoveReportListener(TReportListenerMethod code, void* object) = 0;
    virtual bool QV_STDCALL MakeReport() = 0;
    virtual void QV_STDCALL SetMakeReport(bool value) = 0;
    virtual bool QV_STDCALL MakeScreenshot() = 0;
    virtual void QV_STDCALL SetMakeScreenshot(bool value) = 0;
    virtual bool QV_STDCALL CallHandlers() = 0;
    virtual void QV_STDCALL SetCallHandlers(bool value) = 0;
    virtual bool QV_STDCALL AttachScreenshot() = 0;
    virtual void QV_STDCALL SetAttachScreenshot(bool value) = 0;
    virtual uint8_t QV_STDCALL ShowConfiguration() = 0;
    virtual void QV_STDCALL SetShowConfiguration(uint8_t value) = 0;
    virtual std::string QV_STDCALL AssistantToShow() = 0;
    virtual void QV_STDCALL SetAssistantToShow(const char* name) = 0;
    // The dialog's show step (through the hook the dialog installs; nothing without it).
    virtual void QV_STDCALL Show() = 0;
};

// Internal slots the pipeline, the dialog and the report use.
struct IBvExceptionEx : IBvUnknown {
    virtual bool QV_STDCALL CriticalListenerExists() = 0;
    // 0 while no worker completes the report.
    virtual uint32_t QV_STDCALL WorkerThreadId() = 0;
    virtual void QV_STDCALL ChangePhase(uint8_t phase) = 0;
    virtual bool QV_STDCALL Sent() = 0;
    virtual void QV_STDCALL SetSent(bool value) = 0;
    virtual bool QV_STDCALL Saved() = 0;
    virtual void QV_STDCALL SetSaved(bool value) = 0;
    // True only for the first call (interlocked).
    virtual bool QV_STDCALL FirstCompletion() = 0;
    virtual bool QV_STDCALL FirstSaveTest() = 0;
    // The field that holds the background sending thread's handle (a Win32 HANDLE). The pipeline
    // closes it and sets the field to null; a handle still there is closed with the object.
    virtual void** QV_STDCALL AutoSendHandle() = 0;
};

} // namespace qv
