/*
 * Connects the window layer's exception callbacks and the thread-exception seam to the reporting
 * pipeline. InstallApplicationHooks sets four hooks and RemoveApplicationHooks clears them in
 * reverse order. Each reporting callback fills a TReportArguments with its source, a related
 * object and, where an operating-system record exists, the fault address, then calls
 * ReportException. Operating-system faults caught by the layer's frame are converted into
 * exception objects and sent back through HandleException, so they end in OnHandleException like
 * C++ exceptions.
 */
#include "crashreport/pipeline/win/HooksApplication.h"

#include "crashreport/pipeline/OsExceptionClasses.h"
#include "crashreport/pipeline/win/HooksSystem.h"
#include "crashreport/pipeline/win/PipelineThreadRecord.h"
#include "crashreport/pipeline/win/Request.h"
#include "crashreport/pipeline/win/ThreadExceptionSeam.h"
#include "framework/win/Application.h"

namespace qv {

namespace {

// Keeps only the low 32 bits, because the pipeline stores addresses as x86 values.
uint32_t Address(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

void OnHandleException(fw::TComponent* sender, std::exception_ptr error) {
    TReportArguments arguments;
    arguments.object = error;
    arguments.source = kFromApplicationHandleException;
    arguments.relatedObject = sender;
    // Only converted operating-system exceptions have a record, so a plain C++ exception keeps the
    // default address.
    if (const EExternal* facts = OsExceptionFacts(error))
        arguments.address = facts->Record().address;
    ReportException(arguments);
}

void OnShowException(std::exception_ptr error) {
    TReportArguments arguments;
    arguments.object = error;
    arguments.source = kFromApplicationShowException;
    if (const EExternal* facts = OsExceptionFacts(error))
        arguments.address = facts->Record().address;
    ReportException(arguments);
}

// The layer's frame caught an operating-system exception: converted here, noted in the thread
// exception record, and handed to HandleException like any other.
void OnSystemException(fw::TComponent* sender, const EXCEPTION_RECORD& fault,
                       const CONTEXT& faultContext) {
    // Works on copies so that NormaliseTrapAddress can move the trap address without changing the
    // caller's record and context.
    EXCEPTION_RECORD record = fault;
    CONTEXT context = faultContext;
    NormaliseTrapAddress(record, context);
    TX86Context copy;
    CopyContext(context, copy);
    std::exception_ptr object;
    try {
        object =
            MakeOsException(CopyExceptionRecord(record), &copy, TopLevelExceptionMessage(record));
    } catch (...) {
        // If building the exception object throws, the fault is dropped and nothing is reported.
        return;
    }
    NoteConvertedException(Address(record.ExceptionAddress), Address(record.ExceptionAddress),
                           &context);
    fw::Application->HandleException(sender, object);
}

void OnThreadException(const TThreadExceptionReport& report) {
    TReportArguments arguments;
    arguments.source = report.source;
    arguments.relatedObject = report.relatedObject;
    arguments.mayContinue = report.mayContinue;
    arguments.address = report.exceptionAddress;
    arguments.record = report.record;
    arguments.context = report.context;
    // These locals live until ReportException returns, so arguments may point at them.
    EXCEPTION_RECORD record{};
    CONTEXT context{};
    if (report.record && report.context) {
        record = *report.record;
        context = *report.context;
        NormaliseTrapAddress(record, context);
        arguments.record = &record;
        arguments.context = &context;
        // The address follows normalisation only when it was the raw record's address; any other
        // address in the report is kept.
        if (arguments.address == Address(report.record->ExceptionAddress))
            arguments.address = Address(record.ExceptionAddress);
    }
    // A C++ object takes priority. Without one, an object is built from the record, using the
    // context copy only if there is a context. With neither, object stays empty.
    if (report.cppException) {
        arguments.object = report.cppException;
    } else if (arguments.record) {
        TX86Context copy;
        if (arguments.context) CopyContext(*arguments.context, copy);
        arguments.object = MakeOsException(CopyExceptionRecord(*arguments.record),
                                           arguments.context ? &copy : nullptr,
                                           TopLevelExceptionMessage(*arguments.record));
    }
    ReportException(arguments);
}

} // namespace

void InstallApplicationHooks() {
    fw::Application->OnException = &OnHandleException;
    fw::Application->OnShowException = &OnShowException;
    fw::Application->OnSystemException = &OnSystemException;
    SetThreadExceptionSink(&OnThreadException);
}

void RemoveApplicationHooks() {
    // Clears the hooks in the reverse order of installation, starting with the thread sink.
    SetThreadExceptionSink(nullptr);
    fw::Application->OnSystemException = nullptr;
    fw::Application->OnShowException = nullptr;
    fw::Application->OnException = nullptr;
}

} // namespace qv
