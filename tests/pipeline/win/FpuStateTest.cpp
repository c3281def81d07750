// The reporter's floating-point state: the scope of its interception points, the reset after
// a structured exception caught by its frame (a pending x87 exception must not come back when
// execution resumes), and the state of the handling thread.
#include "crashreport/pipeline/win/ExceptionFrame.h"
#include "crashreport/pipeline/win/FpuState.h"
#include "crashreport/pipeline/win/HandlingThread.h"

#include <gtest/gtest.h>

#include <atomic>

namespace qv {
namespace {

constexpr uint16_t kZeroDivideMask = 0x0004;   // ZM in the control word, ZE in the status word
constexpr uint16_t kExceptionSummary = 0x0080; // ES: an unmasked exception is pending
constexpr uint16_t kX87Flags = 0x003F;
constexpr uint32_t kSseZeroDivideMask = 0x0200;
constexpr uint32_t kSseFlags = 0x003F;

volatile double zero = 0.0;

void BackToDefault() {
    RestoreFpuControl(TFpuControl{});
}

// Unmasks x87 and SSE division by zero (the x87 flags cleared first, so nothing is pending yet).
void UnmaskZeroDivide() {
    const uint16_t control = kDefaultX87Control & ~kZeroDivideMask;
    const uint32_t mxcsr = kDefaultMxcsr & ~kSseZeroDivideMask;
    asm volatile("fnclex\n\tfldcw %0" : : "m"(control) : "memory");
    if (ReadFpuState().mxcsr != 0) asm volatile("ldmxcsr %0" : : "m"(mxcsr) : "memory");
}

struct TScopeProbe {
    TFpuSnapshot before, inside, after;
    double quotient = 0;
};

// In one routine, so that no compiled x87 code runs while the exception is pending: an x87
// division by zero with nothing waiting after it (its result stays in st(0), since popping it
// would wait), then the scope.
__attribute__((noinline)) void ProbeScope(TScopeProbe& probe) {
    UnmaskZeroDivide();
    asm volatile("fld1\n\tfdivl %0" : : "m"(zero) : "memory");
    probe.before = ReadFpuState();
    {
        TDefaultFpuScope scope;
        probe.inside = ReadFpuState();
        // Masked now: a division by zero gives infinity instead of an exception.
        probe.quotient = 1.0 / zero;
    }
    probe.after = ReadFpuState();
    BackToDefault();
}

TEST(FpuState, ScopeRunsInDefaultStateAndGivesControlWordsBack) {
    TScopeProbe probe;
    ProbeScope(probe);
    ASSERT_EQ(probe.before.x87Status & (kExceptionSummary | kZeroDivideMask),
              kExceptionSummary | kZeroDivideMask);
    EXPECT_EQ(probe.inside.x87Control, kDefaultX87Control);
    EXPECT_EQ(probe.inside.x87Status & (kExceptionSummary | kX87Flags), 0);
    if (probe.before.mxcsr != 0) {
        EXPECT_EQ(probe.inside.mxcsr, kDefaultMxcsr);
    }
    EXPECT_GT(probe.quotient, 1e308);
    EXPECT_EQ(probe.after.x87Control, probe.before.x87Control) << "the program's control word";
    EXPECT_EQ(probe.after.x87Status & (kExceptionSummary | kX87Flags), 0) << "nothing pending";
    if (probe.before.mxcsr != 0) {
        EXPECT_EQ(probe.after.mxcsr & ~kSseFlags, probe.before.mxcsr & ~kSseFlags);
    }
}

uint32_t DivideWithTrapsUnmasked(void*) {
    UnmaskZeroDivide();
    double result = 0;
    asm volatile("fld1\n\tfdivl %1\n\tfwait\n\tfstpl %0" : "=m"(result) : "m"(zero) : "memory");
    return result > 0 ? 1 : 2;
}

TEST(FpuState, FrameResumesWithoutThePendingException) {
    TCaughtException caught;
    const uint32_t result = CallInExceptionFrame(&DivideWithTrapsUnmasked, nullptr, caught);
    // Back here, the next waiting x87 instruction must not raise the division again.
    const double value = 3.0 / (zero + 2.0);
    const TFpuSnapshot after = ReadFpuState();
    BackToDefault();
    ASSERT_TRUE(caught.caught);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(caught.record.ExceptionCode, static_cast<DWORD>(EXCEPTION_FLT_DIVIDE_BY_ZERO));
    // The copy keeps the program's state for the report.
    EXPECT_EQ(caught.context.FloatSave.ControlWord & kZeroDivideMask, 0u);
    EXPECT_NE(caught.context.FloatSave.StatusWord & kZeroDivideMask, 0u);
    EXPECT_EQ(value, 1.5);
    EXPECT_EQ(after.x87Control, kDefaultX87Control);
    EXPECT_EQ(after.x87Status & (kExceptionSummary | kX87Flags), 0);
    if (after.mxcsr != 0) {
        EXPECT_EQ(after.mxcsr & ~kSseFlags, kDefaultMxcsr);
    }
}

std::atomic<uint32_t> handlingState{0};

void RecordFpuState(const THandlingRequest&) {
    const TFpuSnapshot state = ReadFpuState();
    handlingState.store(uint32_t{state.x87Control} << 16 | (state.mxcsr & 0xFFFF));
}

TEST(FpuState, HandlingThreadRunsInDefaultState) {
    // Started by a thread whose exceptions are unmasked.
    UnmaskZeroDivide();
    const bool started = StartHandlingThread(&RecordFpuState);
    BackToDefault();
    ASSERT_TRUE(started);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    THandlingRequest request;
    request.completionEvent = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(event));
    request.threadId = GetCurrentThreadId();
    ASSERT_TRUE(WriteHandlingRequest(request));
    EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
    CloseHandle(event);
    StopHandlingThread(false);
    const uint32_t mxcsr = ReadFpuState().mxcsr != 0 ? kDefaultMxcsr : 0;
    EXPECT_EQ(handlingState.load(), uint32_t{kDefaultX87Control} << 16 | mxcsr);
}

} // namespace
} // namespace qv
