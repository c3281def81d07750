// Threads that end past the wrapper (TerminateThread, ExitThread inside the procedure) leave their
// entry linked until a writer sweeps the list: reports never list them as running, the sweep
// removes them once the list has grown, and a later record for the same thread id (ids are reused)
// takes nothing over from the dead thread's entry, nor does such an entry keep a new thread with
// that id out of the list.
#include "crashreport/pipeline/win/ThreadHooks.h"
#include "crashreport/pipeline/win/ThreadInfoBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qv {
namespace {

// Whether the list links an entry for the thread, ended or not; read under the list mutex as
// every module reads it.
bool Linked(DWORD threadId) {
    const TThreadInfoBlock* block = ThreadInfoBlockView();
    HANDLE mutex = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(block->listMutex));
    if (WaitForSingleObject(mutex, 10000) != WAIT_OBJECT_0) return false;
    bool found = false;
    for (uint32_t at = block->head; at && !found;) {
        const auto* entry = reinterpret_cast<const TThreadInfoEntry*>(static_cast<uintptr_t>(at));
        found = entry->threadId == threadId;
        at = entry->next;
    }
    ReleaseMutex(mutex);
    return found;
}

bool Listed(DWORD threadId) {
    std::vector<TThreadInfo> threads;
    EXPECT_TRUE(ReadThreadInfoList(threads));
    return std::any_of(threads.begin(), threads.end(),
                       [&](const TThreadInfo& t) { return t.threadId == threadId; });
}

enum class TEnd { Terminated, ExitThread };

struct TDoomed {
    TEnd end;
    HANDLE running = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ~TDoomed() { CloseHandle(running); }
};

DWORD WINAPI DoomedProc(void* raw) {
    auto* doomed = static_cast<TDoomed*>(raw);
    SetThreadName(0, "doomed");
    SetEvent(doomed->running);
    if (doomed->end == TEnd::ExitThread) ExitThread(7); // past the wrapper's clearing
    Sleep(INFINITE);
    return 0;
}

// Entries of running threads with made-up ids (no real thread id is this large), each holding a
// handle of this thread: they make the list grow until a write sweeps it.
class TFillers {
public:
    ~TFillers() {
        for (DWORD id : ids_)
            ClearThreadInfo(id);
    }
    bool Add() {
        const DWORD id = 0x7FFF0000u + 4u * static_cast<DWORD>(ids_.size());
        if (!RecordThreadInfo(id, GetCurrentThread(), "filler", 0, nullptr, nullptr)) return false;
        ids_.push_back(id);
        return true;
    }
    size_t Count() const { return ids_.size(); }

private:
    std::vector<DWORD> ids_;
};

class ThreadListEnded : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(OpenThreadInfoBuffer());
        ASSERT_TRUE(InstallThreadHooks());
    }
    void TearDown() override {
        RemoveThreadHooks();
        CloseThreadInfoBuffer();
    }
    // Starts a hooked thread that names itself and ends past the wrapper; 0 on failure.
    static DWORD StartAndEnd(TEnd end) {
        TDoomed doomed{end};
        DWORD threadId = 0;
        HANDLE thread = CreateThread(nullptr, 0, &DoomedProc, &doomed, 0, &threadId);
        if (!thread) return 0;
        WaitForSingleObject(doomed.running, 10000);
        if (end == TEnd::Terminated) TerminateThread(thread, 9);
        const bool ended = WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0;
        CloseHandle(thread);
        return ended ? threadId : 0;
    }
};

TEST_F(ThreadListEnded, AreNeverListedAndAreSweptOutWhenTheListGrows) {
    const TEnd ends[] = {TEnd::Terminated, TEnd::ExitThread};
    for (size_t i = 0; i < std::size(ends); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i);
        const DWORD threadId = StartAndEnd(ends[i]);
        ASSERT_NE(threadId, 0u);
        ASSERT_TRUE(Linked(threadId)) << "nobody cleared the entry";
        TThreadInfo info;
        EXPECT_FALSE(ReadThreadInfo(threadId, info));
        EXPECT_FALSE(Listed(threadId));
        // The sweep comes at the latest when the list is twice as long as the shortest the
        // writes saw since the last one (the fillers of the case before were cleared); the
        // fillers reach that with room to spare.
        TFillers fillers;
        while (Linked(threadId) && fillers.Count() < 400)
            ASSERT_TRUE(fillers.Add());
        EXPECT_FALSE(Linked(threadId)) << fillers.Count() << " fillers";
        EXPECT_TRUE(Listed(0x7FFF0000u)) << "running threads survive the sweep";
    }
}

TEST_F(ThreadListEnded, ARecordForAReusedIdTakesNothingFromTheDeadThread) {
    const DWORD threadId = StartAndEnd(TEnd::Terminated);
    ASSERT_NE(threadId, 0u);
    ASSERT_TRUE(Linked(threadId));
    // A new thread with the same id, as the creation hook records it (this thread's handle
    // stands in for the new thread's).
    const int here = 0;
    ASSERT_TRUE(RecordThreadInfo(threadId, GetCurrentThread(), nullptr, GetCurrentThreadId(), &here,
                                 nullptr));
    TThreadInfo info;
    ASSERT_TRUE(ReadThreadInfo(threadId, info)) << "listed with the new thread's handle";
    EXPECT_EQ(info.name, "") << "not the dead thread's name";
    EXPECT_EQ(info.creatorThreadId, GetCurrentThreadId());
    EXPECT_EQ(info.creationAddress, reinterpret_cast<uintptr_t>(&here));
    ASSERT_TRUE(ClearThreadInfo(threadId));
    EXPECT_FALSE(Linked(threadId));
}

DWORD WINAPI EndsAtOnce(void*) {
    return 0;
}

struct TMeeting {
    HANDLE deadThread;
    bool listedBefore = true;
    bool listedAfter = false;
};

DWORD WINAPI MeetsTheReporterUnderAStaleEntry(void* raw) {
    auto* meeting = static_cast<TMeeting*>(raw);
    const DWORD self = GetCurrentThreadId();
    // What the list holds when this id belonged to a thread that ended past the wrapper and no
    // sweep came yet: an entry whose handle is signalled.
    ClearThreadInfo(self);
    RecordThreadInfo(self, meeting->deadThread, "stale", 0, nullptr, nullptr);
    TThreadInfo info;
    meeting->listedBefore = ReadThreadInfo(self, info);
    NoteCurrentThread();
    meeting->listedAfter = ReadThreadInfo(self, info) && info.name.empty();
    return 0;
}

TEST_F(ThreadListEnded, AThreadMeetingTheReporterUnderAStaleEntryIsListed) {
    HANDLE dead = CreateThread(nullptr, 0, &EndsAtOnce, nullptr, 0, nullptr);
    ASSERT_NE(dead, nullptr);
    ASSERT_EQ(WaitForSingleObject(dead, 10000), WAIT_OBJECT_0);
    TMeeting meeting{dead};
    HANDLE thread = CreateThread(nullptr, 0, &MeetsTheReporterUnderAStaleEntry, &meeting, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    CloseHandle(thread);
    CloseHandle(dead);
    EXPECT_FALSE(meeting.listedBefore) << "the stale entry is not listed";
    EXPECT_TRUE(meeting.listedAfter) << "the thread replaced it when it met the reporter";
}

} // namespace
} // namespace qv
