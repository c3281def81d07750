// Loading one module's debug-information table from the first source that works: the packed
// blob in the module's resource "EXCEPT" of type "OST", TD32 symbol information, or the
// companion files next to the module (".map", ".ost", ".jdbg"). The order and rules live here
// and are portable; everything that touches the running process or the file system goes
// through a TDebugInfoHost, so the Win32 side and the tests supply their own.
#pragma once

#include "crashreport/diagnostics/debuginfo/MapFile.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qv::diag {

// What the loader needs from a loaded module's PE headers (addresses relative to the module).
struct TModuleLayout {
    struct Section {
        uint32_t virtualAddress = 0;
        uint32_t virtualSize = 0;
        uint32_t characteristics = 0;
    };
    Section first;
    Section second;
    bool hasSecond = false;
    uint32_t baseOfCode = 0; // optional header fields
    uint32_t sizeOfCode = 0;
    uint32_t baseOfData = 0;
    uint32_t sizeOfInitializedData = 0;
    uint32_t sizeOfUninitializedData = 0;
};

inline constexpr uint32_t kSectionContainsCode = 0x20;

// The bytes of a whole file, read or mapped read-only; valid while the object lives.
class TFileBytes {
public:
    virtual ~TFileBytes() = default;
    virtual std::span<const uint8_t> Bytes() const = 0;
};

// The loader's window on the process and the file system. Every function reports failure by
// its result and must not fault. This base offers nothing (every source is missing), which
// is what a blob imported on its own needs.
class TDebugInfoHost {
public:
    virtual ~TDebugInfoHost() = default;
    // The module's PE header facts; false when the module has no readable PE headers.
    virtual bool ModuleLayout(TAddress module, TModuleLayout& layout);
    // The bytes of the resource "EXCEPT" of type "OST"; they stay valid while the module
    // is loaded. False when there is none.
    virtual bool PackedDebugResource(TAddress module, std::span<const uint8_t>& bytes);
    // The bytes of the crash reporter's settings resource (RCDATA "TBREVANTA").
    virtual bool SettingsResource(TAddress module, std::span<const uint8_t>& bytes);
    // TD32 data that the module's debug directory points to inside the loaded image.
    virtual bool ModuleDebugData(TAddress module, std::vector<uint8_t>& bytes);
    // The whole file; null when it is missing or cannot be read. Large module files are
    // mapped rather than read, since often only their headers are looked at.
    virtual std::unique_ptr<TFileBytes> OpenFile(const std::string& name);
    virtual bool FileExists(const std::string& name);
    // Last-write time as a DOS date (high word) and time (low word), local time.
    virtual bool FileDosTime(const std::string& name, uint32_t& dosTime);

    // The 31-character identity that minimal-mode blobs must match ("MinDebugInfo" of the
    // module's settings); empty when there is none. The default reads it from
    // SettingsResource; a settings store may supply it instead.
    virtual std::string MinDebugInfoIdentity(TAddress module);
};

// Finds the property "MinDebugInfo" holding a 31-character string in a settings resource
// stream; empty when absent or of another length.
std::string FindMinDebugInfoIdentity(std::span<const uint8_t> settings);

// A new table. With `load` false it is empty and invalid. Otherwise the layout comes from the
// module's headers (when `module` is given and has them) and the sources are tried in order;
// `valid` tells whether one of them worked.
std::unique_ptr<TMapFile> LoadModuleDebugInfo(TDebugInfoHost& host, bool load, bool codeOnly,
                                              TAddress module, const std::string& moduleFileName);

// Imports a packed blob into `table` (whose code and data ranges must be set), applying the
// minimal-mode identity rules; false leaves the lists empty.
bool ImportPackedDebugInfo(TDebugInfoHost& host, TMapFile& table, std::span<const uint8_t> blob);

} // namespace qv::diag
