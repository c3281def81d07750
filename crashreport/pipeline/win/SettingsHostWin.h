// The settings store's view of Win32: module handles, resources, file versions, the local time,
// the per-process settings block in named shared memory with its named mutex, and the
// internal-error message box.
#pragma once

#include "crashreport/pipeline/SettingsHost.h"

#include <windows.h>

#include <string>
#include <vector>

namespace qv {

// The process-wide block: 40 bytes of page-file-backed shared memory named
// "BrevantaSettingsBuf$" + the process id in lower-case hexadecimal. Every module of the process
// that carries the crash reporter maps it, so all of them share the list of module entries.
struct TSharedSettingsBlock {
    LONG useCount;
    HANDLE mapping; // the creator's handle; closed by the last release
    CRITICAL_SECTION lock;
    TModuleSettingsEntry* head;
    DWORD reserved;
};
#ifndef _WIN64
static_assert(sizeof(TSharedSettingsBlock) == 40);
#endif

std::string SettingsBlockName(DWORD processId);
std::string SettingsMutexName(DWORD processId);

class TWin32SettingsHost final : public TSettingsHost {
public:
    TModuleHandle MainModule() override;
    TModuleHandle ReporterModule() override;
    std::string ModuleFileName(TModuleHandle module) override;
    std::string FileVersion(TModuleHandle module) override;
    std::string ModuleText(TModuleHandle module, uint32_t offset) override;
    TLocalTime LocalTime() override;
    bool FindSettingsResource(TModuleHandle module, const uint8_t*& data, size_t& size) override;
    void ShowInternalError(const std::string& text) override;
    const TRecordAllocator& Heap() override;
    void* ReferenceBlock() override;
    void ReleaseBlock(void* block) override;
    void LockBlock(void* block) override;
    void UnlockBlock(void* block) override;
    TModuleSettingsEntry** BlockList(void* block) override;
    TModuleHandle ModuleOfAddress(const void* address) override;
    TModuleHandle LoadedModule(const char* fileName) override;
    void ImageModules(std::vector<TModuleHandle>& modules) override;
};

// Where internal-error messages go instead of the message box (tests); null restores the box.
using TSettingsMessageHook = void (*)(const char* text);
void SetSettingsMessageHook(TSettingsMessageHook hook);

// A look at the block of this process without referencing it: false when it does not exist.
// Fills its use count and the modules listed in it.
bool InspectSettingsBlock(LONG& useCount, std::vector<HMODULE>& modules);

} // namespace qv
