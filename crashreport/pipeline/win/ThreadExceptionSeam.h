// Where exceptions that escape a thread procedure, a work item, a thread object's Execute or a
// synchronised method go: the pipeline's ReportException is plugged in here
// (SetThreadExceptionSink). Until a sink is set nothing is reported: the wrappers still end the
// thread as they would after a report.
#pragma once

#include <windows.h>

#include <cstdint>
#include <exception>

namespace qv {

// Interception points of threads, numbered as the pipeline's exception sources.
enum : uint8_t {
    kSourceSynchronize = 10,     // a method run through the thread object's Synchronize
    kSourceThreadProcedure = 16, // thread procedure of a hooked thread, or a work item
    kSourceThreadExecute = 17,   // Execute of the window layer's thread object
};

struct TThreadExceptionReport {
    uint8_t source = 0;
    DWORD threadId = 0;
    uint32_t exceptionAddress = 0;            // faulting instruction, or the throw site
    const EXCEPTION_RECORD* record = nullptr; // structured exceptions only
    const CONTEXT* context = nullptr;         // structured exceptions only
    std::exception_ptr cppException;          // C++ exceptions only
    void* relatedObject = nullptr;            // the thread object, or null
    bool mayContinue = true;
};

using TThreadExceptionSink = void (*)(const TThreadExceptionReport& report);
// Null removes the sink. The sink may be called on any thread, several at once.
void SetThreadExceptionSink(TThreadExceptionSink sink);
// Hands a report to the sink; an exception of any kind inside the sink is swallowed.
void ReportThreadException(const TThreadExceptionReport& report);

} // namespace qv
