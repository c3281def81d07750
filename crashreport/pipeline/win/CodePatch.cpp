#include "crashreport/pipeline/win/CodePatch.h"

#include "crashreport/diagnostics/image/win/PeImageModule.h"
#include "crashreport/pipeline/win/LoaderLock.h"

#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>

namespace qv {

bool WriteProtectedWord(uint32_t* location, uint32_t value) {
    DWORD oldProtection = 0;
    if (!VirtualProtect(location, sizeof *location, PAGE_EXECUTE_READWRITE, &oldProtection))
        return false;
    // One locked write: another thread may be executing the call or reading the slot right now.
    InterlockedExchange(reinterpret_cast<volatile LONG*>(location), static_cast<LONG>(value));
    DWORD ignored = 0;
    VirtualProtect(location, sizeof *location, oldProtection, &ignored);
    FlushInstructionCache(GetCurrentProcess(), location, sizeof *location);
    return true;
}

namespace {

bool Patch(uint32_t* location, uint32_t value, std::vector<TCodePatch>& patches) {
    const uint32_t original = *location;
    if (!WriteProtectedWord(location, value)) return false;
    patches.push_back({location, original, value});
    return true;
}

} // namespace

size_t RedirectImports(HMODULE module, const std::vector<uint32_t>& targets, uint32_t replacement,
                       std::vector<TCodePatch>& patches) {
    const PeDirectory imports = PeDataDirectory(module, kPeDirectoryImport);
    if (imports.rva == 0 || imports.size == 0) return 0;
    const auto base = reinterpret_cast<uintptr_t>(module);
    size_t redirected = 0;
    // The loader has bound every slot of a loaded module; the import descriptors end with a
    // zeroed one (Microsoft PE/COFF format documentation, "The .idata Section").
    for (auto* descriptor = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.rva);
         descriptor->Name != 0; ++descriptor) {
        if (descriptor->FirstThunk == 0) continue;
        for (auto* slot = reinterpret_cast<uint32_t*>(base + descriptor->FirstThunk); *slot;
             ++slot) {
            if (std::find(targets.begin(), targets.end(), *slot) == targets.end()) continue;
            if (Patch(slot, replacement, patches)) ++redirected;
        }
    }
    return redirected;
}

bool RedirectRelativeCall(uint32_t* operand, uint32_t target, std::vector<TCodePatch>& patches) {
    const uint32_t next = reinterpret_cast<uint32_t>(operand) + 4;
    return Patch(operand, target - next, patches);
}

void UndoPatches(std::vector<TCodePatch>& patches) {
    for (auto patch = patches.rbegin(); patch != patches.rend(); ++patch)
        if (*patch->location == patch->replacement)
            WriteProtectedWord(patch->location, patch->original);
    patches.clear();
}

namespace {

// A list longer than this is taken for damaged, and the system's snapshot answers instead.
constexpr size_t kMaxListedModules = 4096;

uint32_t ImageSize(const void* base) {
    const auto* dos = static_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(static_cast<const uint8_t*>(base) +
                                                                 dos->e_lfanew);
    return nt->OptionalHeader.SizeOfImage;
}

// The loader's own list (PEB.Ldr, InMemoryOrderModuleList; winternl.h), read in place while the
// loader lock is held, so no module comes or goes meanwhile and every listed image is mapped.
// The system's snapshot reads the same list as another process would (one ReadProcessMemory per
// entry and name: several milliseconds under Wine, where each is a server round trip). False,
// with modules empty, when another thread holds the lock or the list looks damaged; the system's
// snapshot answers then (and waits for the lock itself, under Wine and on Windows alike).
bool ReadLoaderList(std::vector<TLoadedModule>& modules) {
    const TLoaderLockTry lock; // given back on every way out
    if (!lock.Taken()) return false;
    bool whole = false;
    const PEB* peb = nullptr;
    asm("movl %%fs:0x30, %0" : "=r"(peb)); // TEB.ProcessEnvironmentBlock
    const PEB_LDR_DATA* loader = peb->Ldr;
    try {
        if (loader) {
            const LIST_ENTRY* head = &loader->InMemoryOrderModuleList;
            const LIST_ENTRY* link = head->Flink;
            for (; link && link != head && modules.size() < kMaxListedModules; link = link->Flink) {
                const auto* entry =
                    CONTAINING_RECORD(link, LDR_DATA_TABLE_ENTRY, InMemoryOrderLinks);
                if (entry->DllBase)
                    modules.push_back(
                        {static_cast<HMODULE>(entry->DllBase), ImageSize(entry->DllBase)});
            }
            whole = link == head;
        }
    } catch (...) {
        whole = false; // out of memory
    }
    if (!whole) modules.clear();
    return whole;
}

std::vector<TLoadedModule> TakeModuleSnapshot() {
    std::vector<TLoadedModule> modules;
    if (ReadLoaderList(modules)) return modules;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId());
    if (snapshot == INVALID_HANDLE_VALUE) return modules;
    MODULEENTRY32 module{};
    module.dwSize = sizeof module;
    for (BOOL more = Module32First(snapshot, &module); more; more = Module32Next(snapshot, &module))
        modules.push_back({module.hModule, static_cast<uint32_t>(module.modBaseSize)});
    CloseHandle(snapshot);
    return modules;
}

// LdrRegisterDllNotification (ntdll, Vista and later): runs under the loader lock, so it only
// raises the flag.
using TDllNotification = void(CALLBACK*)(ULONG reason, const void* data, void* context);
using TRegisterDllNotification = LONG(NTAPI*)(ULONG flags, TDllNotification callback, void* context,
                                              void** cookie);
using TUnregisterDllNotification = LONG(NTAPI*)(void* cookie);

SRWLOCK scopeLock = SRWLOCK_INIT;
int scopeDepth = 0;
void* scopeCookie = nullptr;
std::vector<TLoadedModule> scopeList; // the snapshot, while scopeHeld
bool scopeHeld = false;
std::atomic<bool> scopeListStale{true};

void CALLBACK ModulesChanged(ULONG, const void*, void*) {
    scopeListStale.store(true);
}

FARPROC NtdllExport(const char* name) {
    return GetProcAddress(GetModuleHandleA("ntdll.dll"), name);
}

} // namespace

TModuleListScope::TModuleListScope() {
    AcquireSRWLockExclusive(&scopeLock);
    if (scopeDepth++ == 0) {
        scopeListStale.store(true);
        auto watch = reinterpret_cast<TRegisterDllNotification>(
            reinterpret_cast<void*>(NtdllExport("LdrRegisterDllNotification")));
        if (!watch || watch(0, &ModulesChanged, nullptr, &scopeCookie) != 0) scopeCookie = nullptr;
    }
    ReleaseSRWLockExclusive(&scopeLock);
}

TModuleListScope::~TModuleListScope() {
    AcquireSRWLockExclusive(&scopeLock);
    if (--scopeDepth == 0) {
        auto stop = reinterpret_cast<TUnregisterDllNotification>(
            reinterpret_cast<void*>(NtdllExport("LdrUnregisterDllNotification")));
        if (stop && scopeCookie) stop(scopeCookie);
        scopeCookie = nullptr;
        scopeHeld = false;
        std::vector<TLoadedModule>().swap(scopeList);
    }
    ReleaseSRWLockExclusive(&scopeLock);
}

std::vector<TLoadedModule> LoadedModules() {
    AcquireSRWLockExclusive(&scopeLock);
    std::vector<TLoadedModule> modules;
    if (!scopeCookie) {
        modules = TakeModuleSnapshot();
    } else if (scopeHeld && !scopeListStale.load()) {
        modules = scopeList;
    } else {
        scopeListStale.store(false); // a change from now on makes the next call look again
        modules = TakeModuleSnapshot();
        try {
            scopeList = modules;
            scopeHeld = true;
        } catch (...) {
            scopeHeld = false; // without memory for the copy, the next call looks again
        }
    }
    ReleaseSRWLockExclusive(&scopeLock);
    return modules;
}

HMODULE ImageOfAddress(const void* address) {
    MEMORY_BASIC_INFORMATION region{};
    if (!VirtualQuery(address, &region, sizeof region) || region.State != MEM_COMMIT ||
        region.Type != MEM_IMAGE)
        return nullptr;
    return static_cast<HMODULE>(region.AllocationBase);
}

} // namespace qv
