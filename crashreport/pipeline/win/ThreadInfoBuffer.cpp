#include "crashreport/pipeline/win/ThreadInfoBuffer.h"

#include "crashreport/pipeline/win/ExceptionFrame.h"
#include "crashreport/pipeline/win/TlsSlot.h"

#include <tlhelp32.h>

#include <cstring>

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

// Unlinks the first entry that matches; null when none does. Under the list mutex.
template <class Match> TThreadInfoEntry* Unlink(Match match) {
    for (uint32_t* link = &view->head; *link; link = &Ptr<TThreadInfoEntry>(*link)->next) {
        auto* entry = Ptr<TThreadInfoEntry>(*link);
        if (match(entry)) {
            *link = entry->next;
            return entry;
        }
    }
    return nullptr;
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

HANDLE OwnHandle(DWORD threadId, HANDLE given) {
    HANDLE handle = nullptr;
    if (given) {
        DuplicateHandle(GetCurrentProcess(), given, GetCurrentProcess(), &handle, kThreadAccess,
                        FALSE, 0);
    } else {
        handle = OpenThread(kThreadAccess, FALSE, threadId);
    }
    return handle;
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

DWORD FirstThreadOfProcess() {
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
//    and so is its handle. 2. Otherwise the handle is duplicated from the given one or opened
//    from the id. 3. With a handle the new entry goes to the head; clearing closes the old
//    handle. 4. The first entry whose thread has ended is removed (one per call), so the list
//    does not keep threads that ended where nobody cleared them.
bool RecordThreadInfo(DWORD threadId, HANDLE threadHandle, const char* name, DWORD creatorThreadId,
                      const void* creationAddress, const char* className) {
    TListLock lock(INFINITE);
    if (!lock.Owned()) return false;
    const bool recording = (name && *name) || creationAddress;
    TThreadInfoEntry* old = Unlink([&](TThreadInfoEntry* e) { return e->threadId == threadId; });
    bool stored = !recording;
    if (recording) {
        const bool oldFull = old && IsFull(old);
        HANDLE handle =
            oldFull && old->handle ? Ptr<void>(old->handle) : OwnHandle(threadId, threadHandle);
        if (oldFull && old->handle) old->handle = 0; // taken over
        TThreadInfoEntry* entry = handle ? NewEntry(threadId, handle) : nullptr;
        if (entry) {
            entry->name =
                CopyText(name && *name ? name : (old ? Ptr<const char>(old->name) : nullptr));
            entry->className = CopyText(className && *className ? className
                                        : oldFull               ? Ptr<const char>(old->className)
                                                                : nullptr);
            entry->creationAddress = creationAddress ? Word(creationAddress)
                                     : oldFull       ? old->creationAddress
                                                     : 0;
            entry->creatorThreadId = creatorThreadId ? creatorThreadId
                                     : oldFull       ? old->creatorThreadId
                                                     : 0;
            Push(entry);
            stored = true;
        } else if (handle) {
            CloseHandle(handle);
        }
    }
    if (old) FreeEntry(old, true);
    if (TThreadInfoEntry* ended = Unlink(Ended)) FreeEntry(ended, true);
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

void NoteCurrentThread() {
    if (!view || noted.Value()) return;
    const DWORD self = GetCurrentThreadId();
    TListLock lock(INFINITE);
    if (!lock.Owned()) return;
    bool listed = false;
    for (auto* entry = Ptr<TThreadInfoEntry>(view->head); entry && !listed;
         entry = Ptr<TThreadInfoEntry>(entry->next))
        listed = entry->threadId == self;
    if (!listed) {
        HANDLE handle = OwnHandle(self, nullptr);
        TThreadInfoEntry* entry = handle ? NewEntry(self, handle) : nullptr;
        if (entry)
            Push(entry);
        else if (handle)
            CloseHandle(handle);
    }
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
