// Pieces of the handling pipeline in this process: the handling thread with a fake routine, the
// blocked-process test against the real loader lock, the emergency reserve, the restart block's
// name and the top-level messages.
#include "crashreport/pipeline/win/BlockedProcess.h"
#include "crashreport/pipeline/win/EmergencyReserve.h"
#include "crashreport/pipeline/win/HandlingThread.h"
#include "crashreport/pipeline/win/HooksSystem.h"
#include "crashreport/pipeline/win/Restart.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qv {
namespace {

std::atomic<int> routineCalls{0};
std::atomic<DWORD> routineThread{0};
std::atomic<uint32_t> routineAddress{0};

void FakeRoutine(const THandlingRequest& request) {
    routineThread.store(GetCurrentThreadId());
    routineAddress.store(request.exceptAddress);
    ++routineCalls;
}

void ThrowingRoutine(const THandlingRequest&) {
    throw std::runtime_error("inside the handling routine");
}

uint32_t Handle(HANDLE event) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(event));
}

// Two cycles check that the thread can be started again after a stop and behaves the same the
// second time.
TEST(HandlingThread, RunsRequestsAndStops) {
    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        routineCalls = 0;
        ASSERT_TRUE(StartHandlingThread(&FakeRoutine));
        const DWORD id = HandlingThreadId();
        // -1 is the id reported when no handling thread runs, as the check after the stop
        // confirms.
        EXPECT_NE(id, static_cast<DWORD>(-1));
        // The caller is the test thread, so it must not be taken for the handling thread.
        EXPECT_FALSE(OnHandlingThread());
        HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, id);
        ASSERT_TRUE(thread);
        EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_HIGHEST);
        CloseHandle(thread);
        for (uint32_t i = 1; i <= 3; ++i) {
            // A manual-reset event that starts unset, so the wait below succeeds only once the
            // handling side has set it for this request.
            HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
            THandlingRequest request;
            request.completionEvent = Handle(event);
            request.threadId = GetCurrentThreadId();
            // Each request carries its own address: for i = 2 it is 0x401002, so a value left from
            // the previous request would fail the check after the wait.
            request.exceptAddress = 0x401000 + i;
            ASSERT_TRUE(WriteHandlingRequest(request));
            ASSERT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0) << i;
            CloseHandle(event);
            EXPECT_EQ(routineAddress.load(), 0x401000 + i);
            EXPECT_EQ(routineThread.load(), id);
        }
        EXPECT_EQ(routineCalls.load(), 3);
        // After the stop the id is back to -1 and a write has nowhere to go, so it fails.
        StopHandlingThread(false);
        EXPECT_EQ(HandlingThreadId(), static_cast<DWORD>(-1));
        EXPECT_FALSE(WriteHandlingRequest(THandlingRequest{})) << "no pipe after the stop";
    }
}

TEST(HandlingThread, SwallowsWhatTheRoutineThrows) {
    ASSERT_TRUE(StartHandlingThread(&ThrowingRoutine));
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    THandlingRequest request;
    request.completionEvent = Handle(event);
    request.threadId = GetCurrentThreadId();
    ASSERT_TRUE(WriteHandlingRequest(request));
    EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
    CloseHandle(event);
    StopHandlingThread(false);
}

using TLdrLockLoaderLock = LONG(NTAPI*)(ULONG flags, ULONG* disposition, ULONG_PTR* cookie);
using TLdrUnlockLoaderLock = LONG(NTAPI*)(ULONG flags, ULONG_PTR cookie);

TEST(BlockedProcess, LoaderLockHeldByAnotherThread) {
    EXPECT_FALSE(ProcessLocksHeld());
    // With no thread holding the loader lock, the process must not count as blocked.
    EXPECT_FALSE(ProcessBlocked(50, 10));
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    auto lock = reinterpret_cast<TLdrLockLoaderLock>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrLockLoaderLock")));
    auto unlock = reinterpret_cast<TLdrUnlockLoaderLock>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrUnlockLoaderLock")));
    ASSERT_TRUE(lock && unlock);
    HANDLE locked = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Takes the loader lock on a second thread and keeps it until told to release, so the checks
    // see it held by a thread other than the caller.
    std::thread holder([&] {
        ULONG_PTR cookie = 0;
        lock(0, nullptr, &cookie);
        SetEvent(locked);
        WaitForSingleObject(release, 10000);
        unlock(0, cookie);
    });
    // The checks start only after the holder has signalled that it owns the lock.
    ASSERT_EQ(WaitForSingleObject(locked, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(ProcessLocksHeld());
    EXPECT_TRUE(ProcessBlocked(50, 10));
    SetEvent(release);
    holder.join();
    // Once the holder has unlocked and joined, the process must count as not blocked again.
    EXPECT_FALSE(ProcessBlocked(50, 10));
    CloseHandle(locked);
    CloseHandle(release);
}

TEST(BlockedProcess, OwnLockCountsAsHeldInEitherLayout) {
    CRITICAL_SECTION lock;
    InitializeCriticalSection(&lock);
    // The state is read before, during and after the calling thread owns the section, so the
    // caller's own hold must count as held.
    EXPECT_FALSE(CriticalSectionHeld(&lock));
    EnterCriticalSection(&lock);
    EXPECT_TRUE(CriticalSectionHeld(&lock));
    LeaveCriticalSection(&lock);
    EXPECT_FALSE(CriticalSectionHeld(&lock));
    DeleteCriticalSection(&lock);
    // Wine 8 and Windows before Vista SP1 count from -1; later Windows keep a lock bit.
    const TLockLayout layout = SystemLockLayout();
    EXPECT_TRUE(layout == TLockLayout::Older || layout == TLockLayout::Newer);
}

TEST(EmergencyReserve, ReleasedAndTakenAgain) {
    ASSERT_TRUE(AllocateEmergencyReserve());
    // Eight regions are taken by an allocation.
    EXPECT_EQ(EmergencyReserveRegions(), 8);
    ASSERT_TRUE(AllocateEmergencyReserve()) << "a second allocation keeps what is there";
    // The repeated allocation must leave the count at eight, not add more.
    EXPECT_EQ(EmergencyReserveRegions(), 8);
    ReleaseEmergencyReserve();
    // Release brings the count to zero, and the next allocation restores eight.
    EXPECT_EQ(EmergencyReserveRegions(), 0);
    ASSERT_TRUE(AllocateEmergencyReserve());
    EXPECT_EQ(EmergencyReserveRegions(), 8);
    ReleaseEmergencyReserve();
}

TEST(Restart, BlockNameIsUpperCaseHexWithoutLeadingZeros) {
    EXPECT_EQ(RestartBlockName(0x1A2C), "BrevantaRestart$1A2C");
    // No padding to a fixed width: 0x20 gives "20", not "00000020".
    EXPECT_EQ(RestartBlockName(0x20), "BrevantaRestart$20");
    // A process not started by a restart finds no block to take over.
    EXPECT_FALSE(TakeOverRestartBlock()) << "this process was not started by a restart";
}

TEST(HooksSystem, TopLevelMessages) {
    // Zero-filled, so fields not set below read as zero.
    EXCEPTION_RECORD record{};
    record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
    // An address in no module gives the empty module name in the message.
    record.ExceptionAddress = reinterpret_cast<void*>(0x00000010);
    record.NumberParameters = 2;
    // For an access violation, information item 0 is the access kind (1 write, 0 read) and item 1
    // is the address accessed.
    record.ExceptionInformation[0] = 1;
    record.ExceptionInformation[1] = 0x1234;
    EXPECT_EQ(TopLevelExceptionMessage(record),
              "Access violation at address 00000010 in module ''. Write of address 00001234");
    // The address now lies in the executable's own image, so the message names its file; find is
    // used because only this part of the text is checked.
    record.ExceptionAddress = reinterpret_cast<void*>(GetModuleHandleA(nullptr));
    record.ExceptionInformation[0] = 0;
    const std::string message = TopLevelExceptionMessage(record);
    EXPECT_NE(message.find("in module 'pipeline_win32_tests.exe'. Read of address 00001234"),
              std::string::npos)
        << message;
}

} // namespace
} // namespace qv
