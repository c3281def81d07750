// The process's thread-information list on Windows: the shared block "BrevantaThreadNameBuf$<pid>"
// that every module carrying the crash reporter maps, and the operations on its list.
//
// The list mutex in the block guards the list for all modules. Writers wait for it without
// limit; readers that must not hang (report building, the pause) wait at most waitMs and fail.
// Entries and their texts come from the process's local heap (LocalAlloc, zero-initialised), so
// any module frees what another allocated. Failures are results (false, 0); nothing throws
// except std::bad_alloc from the readers' copies.
#pragma once

#include "crashreport/pipeline/ThreadInfo.h"

#include <windows.h>

#include <vector>

namespace qv {

// This module's reference to the block: the first module creates it (two mutexes, an empty list,
// the process's first thread recorded as "main thread"); others map it and count themselves in.
// False when the mapping or its view cannot be made. Calls are counted per module.
bool OpenThreadInfoBuffer();
// Drops this module's reference. The last module of the process clears the calling thread's
// entry and closes the mapping and both mutexes.
void CloseThreadInfoBuffer();
bool ThreadInfoBufferOpen();
// The block's view in this module, null while closed (tests and the freeze watcher's mutex).
const TThreadInfoBlock* ThreadInfoBlockView();

// The process's first thread: the first thread of the system's thread list when this module
// opened the block, else the oldest entry of the list, else this module's start-up thread.
DWORD FirstThreadId();

// Records a thread's entry (see the rules in the source): with a name or a creation address the
// entry is replaced, missing parts taken over from the old one while its thread runs; with
// neither it is cleared. The handle is duplicated from threadHandle, or opened from the id when
// threadHandle is null. Entries of ended threads are swept out only when the list has grown
// (SweepDue); the readers leave them out until then. False when the
// block is not open, its list mutex cannot be waited for, or the thread cannot be opened.
bool RecordThreadInfo(DWORD threadId, HANDLE threadHandle, const char* name, DWORD creatorThreadId,
                      const void* creationAddress, const char* className);
inline bool ClearThreadInfo(DWORD threadId) {
    return RecordThreadInfo(threadId, nullptr, nullptr, 0, nullptr, nullptr);
}

// Records the name; under a debugger a non-empty name is also announced with the thread-naming
// exception (0x406D1388), which is caught at once. threadId 0 or -1 is the calling thread.
bool SetThreadName(DWORD threadId, const char* name);

// Records the calling thread (without creator) when this module has not seen it in the list
// yet: threads started where no hook reaches become known when they first meet the reporter.
void NoteCurrentThread();

// Copies of the entries of running threads, newest first; false when the list mutex was not
// had within waitMs or the block is not open.
bool ReadThreadInfoList(std::vector<TThreadInfo>& threads, DWORD waitMs = 50);
// The entry of one thread; false when it has none (or as above).
bool ReadThreadInfo(DWORD threadId, TThreadInfo& info, DWORD waitMs = 50);

} // namespace qv
