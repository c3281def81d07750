/*
 * Gives the settings store its Win32 services: module, resource and version lookups, local time,
 * the error message box, and a process-wide block in named shared memory through which every
 * module carrying this code shares one list of module entries. ReferenceBlock opens or creates the
 * block under a named mutex and counts its users; ReleaseBlock drops one use and, with the last,
 * deletes the block's critical section and closes the mapping. LockBlock and UnlockBlock guard the
 * list through that critical section, and BlockList hands out its head. Both names carry the
 * process id, so each process has its own block and mutex.
 */
#include "crashreport/pipeline/win/SettingsHostWin.h"

#include "crashreport/diagnostics/image/win/ModuleOf.h"

#include <atomic>
#include <cstdio>

namespace qv {

namespace {

// Atomic so a hook can be set while another thread reports an error; null means the message box.
std::atomic<TSettingsMessageHook> messageHook{nullptr};

void* HeapBlock(size_t size) {
    return HeapAlloc(GetProcessHeap(), 0, size);
}
void FreeHeapBlock(void* block) {
    // Null is accepted and ignored, as with free.
    if (block) HeapFree(GetProcessHeap(), 0, block);
}

std::string NameFor(const char* prefix, DWORD processId) {
    char name[64];
    // Lower-case hex: a prefix with id 0x1A2C gives "<prefix>$1a2c".
    std::snprintf(name, sizeof name, "%s$%lx", prefix, static_cast<unsigned long>(processId));
    return name;
}

// Holds the named mutex that guards creating, referencing and releasing the block.
class TBlockMutex {
public:
    TBlockMutex()
        : mutex_(CreateMutexA(nullptr, FALSE, SettingsMutexName(GetCurrentProcessId()).c_str())) {
        // An abandoned mutex still gives ownership; the block itself stays consistent because
        // every change to it is a single step under this mutex.
        if (mutex_) owned_ = WaitForSingleObject(mutex_, INFINITE) != WAIT_FAILED;
    }
    ~TBlockMutex() {
        if (owned_) ReleaseMutex(mutex_);
        if (mutex_) CloseHandle(mutex_);
    }
    TBlockMutex(const TBlockMutex&) = delete;
    TBlockMutex& operator=(const TBlockMutex&) = delete;
    bool Owned() const { return owned_; }

private:
    HANDLE mutex_;
    bool owned_ = false;
};

bool Readable(const MEMORY_BASIC_INFORMATION& region) {
    constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY |
                                PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    // Guard and no-access pages are excluded: reading a guard page raises an exception on the
    // first touch.
    return region.State == MEM_COMMIT && (region.Protect & kReadable) &&
           !(region.Protect & (PAGE_GUARD | PAGE_NOACCESS));
}

// This function's own address tells which module holds this code.
void ReporterAnchor() {}

} // namespace

std::string SettingsBlockName(DWORD processId) {
    return NameFor("BrevantaSettingsBuf", processId);
}

std::string SettingsMutexName(DWORD processId) {
    return NameFor("BrevantaSettingsMtx", processId);
}

void SetSettingsMessageHook(TSettingsMessageHook hook) {
    messageHook.store(hook);
}

TModuleHandle TWin32SettingsHost::MainModule() {
    return GetModuleHandleA(nullptr);
}

TModuleHandle TWin32SettingsHost::ReporterModule() {
    // The anchor's address lies in this copy of the code, so the result differs from MainModule
    // when this code sits in a DLL.
    return ModuleOf(reinterpret_cast<const void*>(&ReporterAnchor));
}

std::string TWin32SettingsHost::ModuleFileName(TModuleHandle module) {
    std::string path(MAX_PATH, '\0');
    for (;;) {
        const DWORD length = GetModuleFileNameA(static_cast<HMODULE>(module), path.data(),
                                                static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        // A truncated name returns exactly the buffer size, so a shorter length means the whole
        // name fit.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        if (path.size() >= 32768) return {};
        // Sizes run 260, 520, … 33280; a name still truncated at 33280 gives an empty result.
        path.resize(path.size() * 2);
    }
}

std::string TWin32SettingsHost::FileVersion(TModuleHandle module) {
    const std::string path = ModuleFileName(module);
    if (path.empty()) return {};
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    if (size == 0) return {};
    std::string data(size, '\0');
    if (!GetFileVersionInfoA(path.c_str(), 0, size, data.data())) return {};
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&info), &length) || !info ||
        length < sizeof(VS_FIXEDFILEINFO))
        return {};
    char text[64];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned(HIWORD(info->dwFileVersionMS)),
                  unsigned(LOWORD(info->dwFileVersionMS)), unsigned(HIWORD(info->dwFileVersionLS)),
                  unsigned(LOWORD(info->dwFileVersionLS)));
    return text;
}

std::string TWin32SettingsHost::ModuleText(TModuleHandle module, uint32_t offset) {
    constexpr size_t kLongest = 1024;
    const auto base = reinterpret_cast<uintptr_t>(module);
    // Rejects a null module, a zero offset and an offset that wraps past the top of the address
    // space.
    if (!module || offset == 0 || base + offset < base) return {};
    auto address = reinterpret_cast<const char*>(base + offset);
    std::string text;
    while (text.size() < kLongest) {
        // Read only committed, readable pages, region by region: the offset comes from a
        // setting and may point anywhere.
        MEMORY_BASIC_INFORMATION region{};
        if (!VirtualQuery(address, &region, sizeof region) || !Readable(region)) return {};
        const char* end = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
        // A text that crosses a region boundary continues in the outer loop with a fresh query for
        // the next region.
        for (; address < end && text.size() < kLongest; ++address) {
            if (*address == '\0') return text;
            text += *address;
        }
    }
    return {}; // no end within reach: not a version text
}

TLocalTime TWin32SettingsHost::LocalTime() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return TLocalTime{now.wYear,   now.wMonth,  now.wDay,         now.wHour,
                      now.wMinute, now.wSecond, now.wMilliseconds};
}

bool TWin32SettingsHost::FindSettingsResource(TModuleHandle module, const uint8_t*& data,
                                              size_t& size) {
    auto handle = static_cast<HMODULE>(module);
    // Raw-data resources have type 10 (RT_RCDATA); data and size are only set on success.
    HRSRC resource = handle ? FindResourceA(handle, "TBREVANTA", MAKEINTRESOURCEA(10)) : nullptr;
    if (!resource) return false;
    HGLOBAL loaded = LoadResource(handle, resource);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes) return false;
    data = static_cast<const uint8_t*>(bytes);
    size = SizeofResource(handle, resource);
    return true;
}

void TWin32SettingsHost::ShowInternalError(const std::string& text) {
    if (const TSettingsMessageHook hook = messageHook.load()) {
        hook(text.c_str());
        return;
    }
    // Task-modal with no owner disables the calling thread's top-level windows while it is shown.
    MessageBoxA(nullptr, text.c_str(), "Brevanta", MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

const TRecordAllocator& TWin32SettingsHost::Heap() {
    // Built once on first use; the two functions use the process heap, so every module frees what
    // another allocated.
    static const TRecordAllocator processHeap{HeapBlock, FreeHeapBlock};
    return processHeap;
}

void* TWin32SettingsHost::ReferenceBlock() {
    // The whole open-or-create-and-count sequence runs under the mutex, so two modules cannot both
    // create the block, nor can one free it while another references it.
    TBlockMutex mutex;
    if (!mutex.Owned()) return nullptr;
    const std::string name = SettingsBlockName(GetCurrentProcessId());
    bool created = false;
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
    if (!mapping) {
        mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                     sizeof(TSharedSettingsBlock), name.c_str());
        // Initialised only when really new; a name that already existed leaves the block as its
        // creator set it.
        created = mapping && GetLastError() != ERROR_ALREADY_EXISTS;
    }
    if (!mapping) return nullptr;
    auto* block = static_cast<TSharedSettingsBlock*>(
        MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(TSharedSettingsBlock)));
    if (!block) {
        CloseHandle(mapping);
        return nullptr;
    }
    if (created) {
        block->useCount = 0;
        // The creator's handle is kept in the block so whichever module releases last can close
        // it.
        block->mapping = mapping;
        InitializeCriticalSection(&block->lock);
        block->head = nullptr;
        block->reserved = 0;
    } else {
        CloseHandle(mapping); // the view keeps the mapping; the block holds the creator's handle
    }
    ++block->useCount;
    return block;
}

void TWin32SettingsHost::ReleaseBlock(void* view) {
    auto* block = static_cast<TSharedSettingsBlock*>(view);
    TBlockMutex mutex;
    // The last user deletes the critical section before unmapping, since it lives in the block,
    // and reads the mapping handle first because the view goes away.
    if (--block->useCount == 0) {
        HANDLE mapping = block->mapping;
        DeleteCriticalSection(&block->lock);
        UnmapViewOfFile(block);
        CloseHandle(mapping);
    } else {
        UnmapViewOfFile(block);
    }
}

void TWin32SettingsHost::LockBlock(void* block) {
    EnterCriticalSection(&static_cast<TSharedSettingsBlock*>(block)->lock);
}

void TWin32SettingsHost::UnlockBlock(void* block) {
    LeaveCriticalSection(&static_cast<TSharedSettingsBlock*>(block)->lock);
}

TModuleSettingsEntry** TWin32SettingsHost::BlockList(void* block) {
    // The head lives in shared memory, so a change by any module is seen by all;
    // InspectSettingsBlock reads it under the block's lock.
    return &static_cast<TSharedSettingsBlock*>(block)->head;
}

TModuleHandle TWin32SettingsHost::ModuleOfAddress(const void* address) {
    MEMORY_BASIC_INFORMATION region{};
    if (!VirtualQuery(address, &region, sizeof region)) return nullptr;
    // The allocation base of an image region is its module's load address, used as the handle;
    // anything else gives null.
    return region.State == MEM_COMMIT && region.Type == MEM_IMAGE ? region.AllocationBase : nullptr;
}

TModuleHandle TWin32SettingsHost::LoadedModule(const char* fileName) {
    return GetModuleHandleA(fileName);
}

void TWin32SettingsHost::ImageModules(std::vector<TModuleHandle>& modules) {
    modules.clear();
    uintptr_t address = 0;
    MEMORY_BASIC_INFORMATION region{};
    while (VirtualQuery(reinterpret_cast<const void*>(address), &region, sizeof region)) {
        // Only images: the resource of anything else cannot be looked up safely.
        if (region.State == MEM_COMMIT && region.Type == MEM_IMAGE &&
            region.BaseAddress == region.AllocationBase)
            modules.push_back(region.AllocationBase);
        const uintptr_t next = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
        // Stops if the walk would not advance, so the end of the address space cannot wrap it back
        // to zero.
        if (next <= address) break;
        address = next;
    }
}

bool InspectSettingsBlock(LONG& useCount, std::vector<HMODULE>& modules) {
    modules.clear();
    // Holding the mutex keeps the block from being freed while it is read; the use count is read,
    // never changed.
    TBlockMutex mutex;
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE,
                                      SettingsBlockName(GetCurrentProcessId()).c_str());
    if (!mapping) return false;
    auto* block = static_cast<TSharedSettingsBlock*>(
        MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(TSharedSettingsBlock)));
    if (block) {
        useCount = block->useCount;
        EnterCriticalSection(&block->lock);
        for (TModuleSettingsEntry* entry = block->head; entry; entry = entry->next)
            modules.push_back(static_cast<HMODULE>(entry->module));
        LeaveCriticalSection(&block->lock);
        UnmapViewOfFile(block);
    }
    CloseHandle(mapping);
    return block != nullptr;
}

} // namespace qv
