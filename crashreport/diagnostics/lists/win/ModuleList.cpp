/*
 * Lists the loaded modules by walking the address space with VirtualQuery upward from address 0,
 * so they come out in address order. A region counts as a module when it is committed, begins its
 * own allocation and the loader gives a file name for that allocation base. Each module's version
 * is read from its file.
 */
#include "crashreport/diagnostics/lists/win/ModuleList.h"

#include "crashreport/diagnostics/lists/ReportLists.h"
#include "crashreport/diagnostics/image/win/FileVersion.h"

#include <windows.h>

namespace qv {

std::vector<ModuleEntry> EnumerateModules() {
    std::vector<ModuleEntry> modules;
    modules.reserve(32);
    const void* previousAllocation = nullptr;
    uintptr_t at = 0;
    for (;;) {
        MEMORY_BASIC_INFORMATION info;
        if (VirtualQuery(reinterpret_cast<LPCVOID>(at), &info, sizeof info) != sizeof info) break;
        char path[MAX_PATH + 1];
        DWORD length = 0;
        if (info.State == MEM_COMMIT && info.BaseAddress == info.AllocationBase &&
            info.AllocationBase != previousAllocation &&
            (length = GetModuleFileNameA(static_cast<HMODULE>(info.AllocationBase), path,
                                         sizeof path)) != 0 &&
            length <= MAX_PATH) {
            ModuleEntry entry;
            entry.handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info.AllocationBase));
            SplitFilePath(std::string_view(path, length), entry.fileName, entry.directory);
            if (const uint64_t version = ReadFileVersion(path))
                entry.version = FormatFileVersion(version);
            modules.push_back(std::move(entry));
        }
        previousAllocation = info.AllocationBase;
        const uintptr_t next = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
        if (next <= at) break; // the end of the address space
        at = next;
    }
    return modules;
}

} // namespace qv
