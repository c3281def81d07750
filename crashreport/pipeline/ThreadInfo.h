// The per-process thread-information list as every module of the process sees it: the layout of
// the shared block and of the list entries, the block's name, a thread's record as the report
// reads it, and the names under which the report lists threads.
//
// Everything here is plain data and text; the Win32 side (win/ThreadInfoBuffer.h) keeps the list.
// Nothing throws beyond std::bad_alloc from building texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qv {

// One entry of the list, newest first, allocated zero-initialised from the process's local heap
// so that any module can free what another module allocated. Pointers and handles are 32-bit
// values: the program is a 32-bit one, and these are the bytes that every module's copy of the
// crash reporter reads.
struct TThreadInfoEntry {
    uint32_t threadId;
    uint32_t name;            // zero-terminated text (local heap), or 0
    uint32_t next;            // the next older entry, or 0
    uint32_t className;       // zero-terminated text (local heap), or 0: the thread object's class
    uint32_t creationAddress; // the code that created the thread, or 0
    uint32_t creatorThreadId; // 0 when unknown
    uint32_t handle;          // synchronise and query-information access, or 0
};
static_assert(sizeof(TThreadInfoEntry) == 28);
static_assert(offsetof(TThreadInfoEntry, next) == 8);
static_assert(offsetof(TThreadInfoEntry, handle) == 24);

// Entries written by older modules hold only the first three fields; the allocation's size
// tells which fields exist.
constexpr size_t kFullThreadEntrySize = sizeof(TThreadInfoEntry);
constexpr size_t kShortThreadEntrySize = 12;
inline bool HasCreatorFields(size_t allocatedSize) {
    return allocatedSize >= kFullThreadEntrySize;
}

// Entries of threads that ended without clearing them (TerminateThread, ExitThread past the
// wrapper, threads that only met the reporter) stay linked until a writer sweeps the list; readers
// leave them out (their handle is signalled). A writer sweeps only when the list has at least
// doubled since the shortest length its writes saw after its last sweep (and holds
// kFirstSweepLength entries): recording a thread looks at no other thread's handle, a sweep's
// looks are paid for by the records that grew the list (at most two per record), and ended
// threads' entries never make up much more than half of the list, or kFirstSweepLength entries.
constexpr size_t kFirstSweepLength = 32;
inline bool SweepDue(size_t length, size_t shortestSinceSweep) {
    return length >= kFirstSweepLength && length >= 2 * shortestSinceSweep;
}

// The shared block, 20 bytes of named shared memory per process.
struct TThreadInfoBlock {
    uint32_t ownershipMutex; // held by the freeze watcher
    uint32_t listMutex;      // guards the list for every module
    uint32_t head;           // newest entry, or 0
    uint32_t referenceCount; // modules using the block
    uint32_t mapping;        // the creator's mapping handle, closed by the last module
};
static_assert(sizeof(TThreadInfoBlock) == 20);

// "BrevantaThreadNameBuf$" + the process id in upper-case hexadecimal without leading zeros.
std::string ThreadInfoBufferName(uint32_t processId);

// The name that keeps a thread out of reports (the crash reporter's own threads).
inline constexpr const char* kHiddenThreadName = "-";
// The name under which the process's first thread is recorded.
inline constexpr const char* kMainThreadName = "main thread";

// A thread's record as read from the list (a copy: it stays valid after the list changes).
struct TThreadInfo {
    uint32_t threadId = 0;
    std::string name;      // empty when the thread has none
    std::string className; // empty unless a framework thread object runs the thread
    uint32_t creationAddress = 0;
    uint32_t creatorThreadId = 0;
    bool Hidden() const { return name == kHiddenThreadName; }
};

// How the report shows one thread.
struct TThreadSectionFacts {
    uint32_t threadId = 0;
    const TThreadInfo* info = nullptr; // null when the list has no entry (or was not readable)
    bool exceptionThread = false;
    bool suspended = false;
    int priority = 0; // 0 is normal
};

// The thread section's name: "name ($id)", or "thread $id" with " (class)" for an unnamed thread
// run by a thread object, then " <suspended>", " <priority:N>" and ":". A thread named "-" gives
// an empty text (left out of the report) unless it is the exception thread, which is then shown
// as unnamed.
std::string ThreadSectionName(const TThreadSectionFacts& facts);

// The line put before a thread's creation address: ">> created by " + the creating thread's
// section name without its trailing colon + " at:".
std::string CreatedByLine(const std::string& creatorSectionName);

} // namespace qv
