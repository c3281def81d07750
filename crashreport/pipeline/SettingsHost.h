// What the settings store needs from the system: the modules of the process, their settings
// resources, file names and versions, the local time, the process-wide settings block and the
// internal-error message box. The Win32 implementation lives in win/SettingsHostWin; tests use
// a fake.
#pragma once

#include "crashreport/pipeline/SettingsRecords.h"
#include "crashreport/pipeline/SettingsTypes.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace qv {

// One module's parsed settings, listed in the process-wide block. The layout is shared by every
// module of the process that carries the crash reporter.
struct TModuleSettingsEntry {
    int32_t useCount;
    TModuleHandle module;
    TPropertyList records; // capacity, count, array
    TModuleSettingsEntry* next;
};

struct TLocalTime {
    int year, month, day, hour, minute, second, milliseconds;
};

class TSettingsHost {
public:
    // The executable's module, and the module that contains this code (the crash reporter).
    virtual TModuleHandle MainModule() = 0;
    virtual TModuleHandle ReporterModule() = 0;
    // Full path of a module's file; "" when unknown.
    virtual std::string ModuleFileName(TModuleHandle module) = 0;
    // The module's file version as "a.b.c.d"; "" when it has none.
    virtual std::string FileVersion(TModuleHandle module) = 0;
    // The zero-terminated text at module base + offset, read without faulting; "" when it cannot
    // be read.
    virtual std::string ModuleText(TModuleHandle module, uint32_t offset) = 0;
    virtual TLocalTime LocalTime() = 0;

    // The settings resource (RCDATA "TBREVANTA") of the module: false when it has none. The
    // bytes stay valid while the module is loaded.
    virtual bool FindSettingsResource(TModuleHandle module, const uint8_t*& data, size_t& size) = 0;
    // Message box with the caption "Brevanta" and an OK button.
    virtual void ShowInternalError(const std::string& text) = 0;
    // Where records and entries live (shared by every module of the process).
    virtual const TRecordAllocator& Heap() = 0;

    // The process-wide settings block: referenced once per settings object (created or opened,
    // its use count incremented), null when it can neither be created nor opened. The block's
    // lock guards its list; Release at use count 0 frees the block.
    virtual void* ReferenceBlock() = 0;
    virtual void ReleaseBlock(void* block) = 0;
    virtual void LockBlock(void* block) = 0;
    virtual void UnlockBlock(void* block) = 0;
    virtual TModuleSettingsEntry** BlockList(void* block) = 0;

    // The module image that contains the address (0 when none).
    virtual TModuleHandle ModuleOfAddress(const void* address) = 0;
    // A loaded module found by its file name; 0 when it is not loaded.
    virtual TModuleHandle LoadedModule(const char* fileName) = 0;
    // Every module image, in the order of a walk through the address space from address 0.
    virtual void ImageModules(std::vector<TModuleHandle>& modules) = 0;

    // True the first time it is asked about `key` (a module whose resource is invalid, or the
    // block failure): such messages are shown once per host, that is once per process.
    bool FirstWarning(const void* key);

protected:
    ~TSettingsHost() = default;

private:
    static constexpr int kWarningCapacity = 64;
    std::mutex warningLock_;
    const void* warned_[kWarningCapacity] = {};
    int warnedCount_ = 0;
};

} // namespace qv
