#include "crashreport/pipeline/win/ThreadExceptionSeam.h"

#include "crashreport/pipeline/win/ExceptionFrame.h"

#include <atomic>

namespace qv {

namespace {

std::atomic<TThreadExceptionSink> sink{nullptr};

struct TSinkCall {
    TThreadExceptionSink sink;
    const TThreadExceptionReport* report;
};

uint32_t CallSink(void* raw) {
    auto* call = static_cast<TSinkCall*>(raw);
    try {
        call->sink(*call->report);
    } catch (...) {
        // Reporting failed: the interception point carries on as if it had been reported.
    }
    return 0;
}

} // namespace

void SetThreadExceptionSink(TThreadExceptionSink newSink) {
    sink.store(newSink);
}

void ReportThreadException(const TThreadExceptionReport& report) {
    TSinkCall call{sink.load(), &report};
    if (!call.sink) return;
    TCaughtException caught;
    CallInExceptionFrame(&CallSink, &call, caught);
}

} // namespace qv
