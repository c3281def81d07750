#include "crashreport/pipeline/win/ThreadInfoBuffer.h"

#include "crashreport/diagnostics/image/win/ModuleOf.h"
#include "crashreport/pipeline/win/ExceptionFrame.h"
#include "crashreport/pipeline/win/ThreadOpen.h"
#include "crashreport/pipeline/win/TlsSlot.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace qv {

namespace {

constexpr DWORD kThreadAccess = SYNCHRONIZE | THREAD_QUERY_INFORMATION;
constexpr DWORD kThreadNamingException = 0x406D1388;

// This module's view and reference count (each module carrying the reporter has its own).
TThreadInfoBlock* view = nullptr;
LONG moduleReferences = 0;
DWORD firstThreadId = 0;
const DWORD startupThreadId = GetCurrentThreadId();
TLazyTlsSlot noted; // set once the calling thread is known to be listed

template <class T> T* Ptr(uint32_t value) {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(value));
}
template <class T> uint32_t Word(T* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}
HANDLE MutexOf(uint32_t word) {
    return Ptr<void>(word);
}

// Serialises creating, opening and closing the block between the modules of the process.
class TOpenLock {
public:
    TOpenLock() {
        const std::string name = ThreadInfoBufferName(GetCurrentProcessId()) + "$open";
        mutex_ = CreateMutexA(nullptr, FALSE, name.c_str());
        if (mutex_) WaitForSingleObject(mutex_, INFINITE);
    }
    ~TOpenLock() {
        if (!mutex_) return;
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
    }
    TOpenLock(const TOpenLock&) = delete;
    TOpenLock& operator=(const TOpenLock&) = delete;

private:
    HANDLE mutex_;
};

// Holds the list mutex; an abandoned mutex still gives ownership (its owner ended between two
// complete list changes).
class TListLock {
public:
    explicit TListLock(DWORD waitMs) {
        if (!view) return;
        mutex_ = MutexOf(view->listMutex);
        const DWORD result = WaitForSingleObject(mutex_, waitMs);
        owned_ = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
    }
    ~TListLock() {
        if (owned_) ReleaseMutex(mutex_);
    }
    TListLock(const TListLock&) = delete;
    TListLock& operator=(const TListLock&) = delete;
    bool Owned() const { return owned_; }

private:
    HANDLE mutex_ = nullptr;
    bool owned_ = false;
};

uint32_t CopyText(const char* text) {
    if (!text || !*text) return 0;
    const size_t length = std::strlen(text);
    void* copy = LocalAlloc(LPTR, length + 1);
    if (copy) std::memcpy(copy, text, length);
    return Word(copy);
}

void FreeText(uint32_t text) {
    if (text) LocalFree(Ptr<void>(text));
}

bool IsFull(const TThreadInfoEntry* entry) {
    return HasCreatorFields(LocalSize(const_cast<TThreadInfoEntry*>(entry)));
}

bool Ended(const TThreadInfoEntry* entry) {
    return IsFull(entry) && entry->handle &&
           WaitForSingleObject(Ptr<void>(entry->handle), 0) == WAIT_OBJECT_0;
}

void FreeEntry(TThreadInfoEntry* entry, bool closeHandle) {
    FreeText(entry->name);
    if (IsFull(entry)) {
        FreeText(entry->className);
        if (closeHandle && entry->handle) CloseHandle(Ptr<void>(entry->handle));
    }
    LocalFree(entry);
}

// The thread's entry in the list: the link that points at it (null when it has none), and the
// list's length. Under the list mutex.
struct TFound {
    uint32_t* link = nullptr;
    size_t length = 0;
};

TFound Find(DWORD threadId) {
    TFound found;
    for (uint32_t* link = &view->head; *link; link = &Ptr<TThreadInfoEntry>(*link)->next) {
        ++found.length;
        if (!found.link && Ptr<TThreadInfoEntry>(*link)->threadId == threadId) found.link = link;
    }
    return found;
}

TThreadInfoEntry* Unlink(uint32_t* link) {
    if (!link) return nullptr;
    auto* entry = Ptr<TThreadInfoEntry>(*link);
    *link = entry->next;
    entry->next = 0;
    return entry;
}

// The shortest list this module's writes saw since its last sweep (the entries that sweep left).
size_t shortestSinceSweep = 0;

// Unlinks every entry whose thread has ended and chains them through their next fields (freed
// by the caller after the mutex is released). Under the list mutex.
TThreadInfoEntry* SweepEnded() {
    TThreadInfoEntry* ended = nullptr;
    size_t left = 0;
    for (uint32_t* link = &view->head; *link;) {
        auto* entry = Ptr<TThreadInfoEntry>(*link);
        if (Ended(entry)) {
            *link = entry->next;
            entry->next = Word(ended);
            ended = entry;
        } else {
            ++left;
            link = &entry->next;
        }
    }
    shortestSinceSweep = left;
    return ended;
}

void FreeChain(TThreadInfoEntry* chain) {
    while (chain) {
        TThreadInfoEntry* next = Ptr<TThreadInfoEntry>(chain->next);
        FreeEntry(chain, true);
        chain = next;
    }
}

TThreadInfoEntry* NewEntry(DWORD threadId, HANDLE handle) {
    auto* entry = static_cast<TThreadInfoEntry*>(LocalAlloc(LPTR, kFullThreadEntrySize));
    if (!entry) return nullptr;
    entry->threadId = threadId;
    entry->handle = Word(handle);
    return entry;
}

void Push(TThreadInfoEntry* entry) {
    entry->next = view->head;
    view->head = Word(entry);
}

HANDLE DuplicateOwn(HANDLE given) {
    HANDLE handle = nullptr;
    if (given)
        DuplicateHandle(GetCurrentProcess(), given, GetCurrentProcess(), &handle, kThreadAccess,
                        FALSE, 0);
    return handle;
}

HANDLE OpenOwn(DWORD threadId) {
    return OpenThreadById(kThreadAccess, threadId);
}

// The new entry takes over what it was not given from the thread's present entry: the texts
// and the handle move (the old entry is freed without them). Only from an entry of a thread
// that still runs: an ended thread's entry that no sweep removed yet may carry the id of a new
// thread, whose record must not inherit a dead thread's name, creator or (signalled) handle.
// Under the list mutex.
void TakeOver(TThreadInfoEntry* entry, TThreadInfoEntry* old) {
    if (Ended(old)) return;
    if (!entry->name) std::swap(entry->name, old->name);
    if (!IsFull(old)) return;
    if (!entry->className) std::swap(entry->className, old->className);
    if (!entry->creationAddress) entry->creationAddress = old->creationAddress;
    if (!entry->creatorThreadId) entry->creatorThreadId = old->creatorThreadId;
    if (!entry->handle) std::swap(entry->handle, old->handle);
}

TThreadInfo CopyOf(const TThreadInfoEntry* entry) {
    TThreadInfo info;
    info.threadId = entry->threadId;
    if (entry->name) info.name = Ptr<const char>(entry->name);
    if (IsFull(entry)) {
        if (entry->className) info.className = Ptr<const char>(entry->className);
        info.creationAddress = entry->creationAddress;
        info.creatorThreadId = entry->creatorThreadId;
    }
    return info;
}

// The process's first thread. When this code lives in the program file itself, its static
// initialisers ran in the program's start-up code, which the process's first thread runs, so the
// thread that ran them is the answer and no thread list is read (a list of every thread of the
// system: milliseconds under Wine). A DLL may be loaded by any thread: then the oldest thread of
// the process in the system's list.
DWORD FirstThreadOfProcess() {
    if (ModuleOf(&startupThreadId) == GetModuleHandleA(nullptr)) return startupThreadId;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    THREADENTRY32 thread{};
    thread.dwSize = sizeof thread;
    DWORD first = 0;
    const DWORD process = GetCurrentProcessId();
    for (BOOL more = Thread32First(snapshot, &thread); more && !first;
         more = Thread32Next(snapshot, &thread))
        if (thread.th32OwnerProcessID == process) first = thread.th32ThreadID;
    CloseHandle(snapshot);
    return first;
}

DWORD OldestListedThread() {
    TListLock lock(INFINITE);
    if (!lock.Owned()) return 0;
    DWORD oldest = 0;
    for (auto* entry = Ptr<TThreadInfoEntry>(view->head); entry;
         entry = Ptr<TThreadInfoEntry>(entry->next))
        oldest = entry->threadId;
    return oldest;
}

bool CreateBlockContents(HANDLE mapping) {
    view->ownershipMutex = Word(CreateMutexA(nullptr, FALSE, nullptr));
    view->listMutex = Word(CreateMutexA(nullptr, FALSE, nullptr));
    view->head = 0;
    view->referenceCount = 1;
    view->mapping = Word(mapping);
    return view->ownershipMutex && view->listMutex;
}

struct TNamingRequest {
    DWORD type; // 0x1000
    const char* name;
    DWORD threadId;
    DWORD flags;
};

uint32_t RaiseNamingException(void* request) {
    RaiseException(kThreadNamingException, 0, sizeof(TNamingRequest) / sizeof(ULONG_PTR),
                   static_cast<const ULONG_PTR*>(request));
    return 0;
}

} // namespace

bool OpenThreadInfoBuffer() {
    TOpenLock lock;
    if (view) {
        ++moduleReferences;
        return true;
    }
    const std::string name = ThreadInfoBufferName(GetCurrentProcessId());
    // Everybody may open it: the block is reached by name from every module of the process,
    // whatever the token of the thread that runs a module's start-up.
    SECURITY_DESCRIPTOR everybody{};
    InitializeSecurityDescriptor(&everybody, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&everybody, TRUE, nullptr, FALSE);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &everybody, FALSE};
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0,
                                        sizeof(TThreadInfoBlock), name.c_str());
    if (!mapping) return false;
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    view = static_cast<TThreadInfoBlock*>(
        MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(TThreadInfoBlock)));
    if (!view) {
        CloseHandle(mapping);
        return false;
    }
    moduleReferences = 1;
    if (existed) {
        CloseHandle(mapping); // the block keeps the creator's handle
        InterlockedIncrement(reinterpret_cast<LONG*>(&view->referenceCount));
        firstThreadId = OldestListedThread();
    } else {
        if (!CreateBlockContents(mapping)) {
            UnmapViewOfFile(view);
            view = nullptr;
            CloseHandle(mapping);
            return false;
        }
        firstThreadId = FirstThreadOfProcess();
        if (firstThreadId)
            RecordThreadInfo(firstThreadId, nullptr, kMainThreadName, 0, nullptr, nullptr);
    }
    if (!firstThreadId) firstThreadId = startupThreadId;
    return true;
}

void CloseThreadInfoBuffer() {
    TOpenLock lock;
    if (!view || --moduleReferences > 0) return;
    if (InterlockedDecrement(reinterpret_cast<LONG*>(&view->referenceCount)) == 0) {
        ClearThreadInfo(GetCurrentThreadId());
        CloseHandle(MutexOf(view->ownershipMutex));
        CloseHandle(MutexOf(view->listMutex));
        HANDLE mapping = Ptr<void>(view->mapping);
        UnmapViewOfFile(view);
        CloseHandle(mapping);
    } else {
        UnmapViewOfFile(view);
    }
    view = nullptr;
    moduleReferences = 0;
}

bool ThreadInfoBufferOpen() {
    return view != nullptr;
}

const TThreadInfoBlock* ThreadInfoBlockView() {
    return view;
}

DWORD FirstThreadId() {
    return firstThreadId ? firstThreadId : startupThreadId;
}

// 1. Under the list mutex the thread's present entry is unlinked. With a name or a creation
//    address, what is not given (name, class, creation address, creator) is taken over from it,
//    and so is its handle, when that thread still runs. 2. Otherwise the handle is duplicated
//    from the given one or opened from the id. 3. With a handle the new entry goes to the head;
//    clearing closes the old handle. 4. When the list has doubled since it was shortest (SweepDue),
//    the entries of every thread that ended where nobody cleared them are removed.
// Under Wine each wait, release, duplication and close is a round trip to the wineserver: the
// mutex is taken once, and the new entry, its texts and the duplicated handle are made before
// it, the old entry and the swept ones freed after it, so that the thread starting or ending
// next waits as briefly as possible.
bool RecordThreadInfo(DWORD threadId, HANDLE threadHandle, const char* name, DWORD creatorThreadId,
                      const void* creationAddress, const char* className) {
    if (!view) return false;
    const bool recording = (name && *name) || creationAddress;
    TThreadInfoEntry* entry = nullptr;
    HANDLE duplicate = nullptr;
    if (recording) {
        entry = NewEntry(threadId, nullptr);
        if (!entry) return false;
        entry->name = CopyText(name);
        entry->className = CopyText(className);
        entry->creationAddress = Word(creationAddress);
        entry->creatorThreadId = creatorThreadId;
        duplicate = DuplicateOwn(threadHandle);
    }
    TThreadInfoEntry* old = nullptr;
    TThreadInfoEntry* swept = nullptr;
    bool stored = !recording;
    {
        TListLock lock(INFINITE);
        if (lock.Owned()) {
            const TFound found = Find(threadId);
            old = Unlink(found.link);
            if (entry) {
                if (old) TakeOver(entry, old);
                if (!entry->handle && duplicate) {
                    entry->handle = Word(duplicate);
                    duplicate = nullptr;
                }
                if (!entry->handle && !threadHandle) entry->handle = Word(OpenOwn(threadId));
                if (entry->handle) {
                    Push(entry);
                    entry = nullptr;
                    stored = true;
                }
            }
            shortestSinceSweep = std::min(shortestSinceSweep, found.length);
            if (SweepDue(found.length, shortestSinceSweep)) swept = SweepEnded();
        } else {
            stored = false;
        }
    }
    if (entry) FreeEntry(entry, true);
    if (duplicate) CloseHandle(duplicate);
    if (old) FreeEntry(old, true);
    FreeChain(swept);
    return stored;
}

bool SetThreadName(DWORD threadId, const char* name) {
    if (threadId == 0 || threadId == static_cast<DWORD>(-1)) threadId = GetCurrentThreadId();
    const bool recorded = RecordThreadInfo(threadId, nullptr, name, 0, nullptr, nullptr);
    if (name && *name && IsDebuggerPresent()) {
        TNamingRequest request{0x1000, name, threadId, 0};
        TCaughtException caught;
        CallInExceptionFrame(&RaiseNamingException, &request, caught);
    }
    return recorded;
}

// An entry under this thread's id that belongs to an ended thread (the id was reused before a
// sweep) does not count: it is replaced, or this thread would stay out of every report.
void NoteCurrentThread() {
    if (!view || noted.Value()) return;
    const DWORD self = GetCurrentThreadId();
    TThreadInfoEntry* stale = nullptr;
    {
        TListLock lock(INFINITE);
        if (!lock.Owned()) return;
        const TFound found = Find(self);
        if (found.link && Ended(Ptr<TThreadInfoEntry>(*found.link))) stale = Unlink(found.link);
        if (!found.link || stale) {
            HANDLE handle = OpenOwn(self);
            TThreadInfoEntry* entry = handle ? NewEntry(self, handle) : nullptr;
            if (entry)
                Push(entry);
            else if (handle)
                CloseHandle(handle);
        }
    }
    if (stale) FreeEntry(stale, true);
    noted.SetValue(reinterpret_cast<void*>(1));
}

bool ReadThreadInfoList(std::vector<TThreadInfo>& threads, DWORD waitMs) {
    threads.clear();
    TListLock lock(waitMs);
    if (!lock.Owned()) return false;
    for (auto* entry = Ptr<TThreadInfoEntry>(view->head); entry;
         entry = Ptr<TThreadInfoEntry>(entry->next))
        if (!Ended(entry)) threads.push_back(CopyOf(entry));
    return true;
}

bool ReadThreadInfo(DWORD threadId, TThreadInfo& info, DWORD waitMs) {
    TListLock lock(waitMs);
    if (!lock.Owned()) return false;
    for (auto* entry = Ptr<TThreadInfoEntry>(view->head); entry;
         entry = Ptr<TThreadInfoEntry>(entry->next)) {
        if (entry->threadId == threadId && !Ended(entry)) {
            info = CopyOf(entry);
            return true;
        }
    }
    return false;
}

} // namespace qv
