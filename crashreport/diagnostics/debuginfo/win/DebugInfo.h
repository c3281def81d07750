// Debug information of the modules loaded in this process: the Win32 side of the loader
// (module headers, the resource "EXCEPT" of type "OST", companion files beside the module),
// the process-wide cache and the address services of the crash reporter.
//
// None of these functions throws; failures give an invalid table, false, 0 or empty text.
// The cache takes no lock: callers keep lookups that may load or evict tables on one thread
// at a time (the crash reporter's handling thread).
#pragma once

#include "crashreport/diagnostics/debuginfo/DebugInfoCache.h"
#include "crashreport/diagnostics/debuginfo/MapFile.h"
#include "crashreport/diagnostics/debuginfo/MapFileLoad.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qv::diag {

// The host for modules of this process; module memory is read through GuardedRead.
class TWin32DebugInfoHost : public TDebugInfoHost {
public:
    bool ModuleLayout(TAddress module, TModuleLayout& layout) override;
    bool PackedDebugResource(TAddress module, std::span<const uint8_t>& bytes) override;
    bool SettingsResource(TAddress module, std::span<const uint8_t>& bytes) override;
    bool ModuleDebugData(TAddress module, std::vector<uint8_t>& bytes) override;
    // Files are mapped read-only (an empty file gives no bytes).
    std::unique_ptr<TFileBytes> OpenFile(const std::string& name) override;
    bool FileExists(const std::string& name) override;
    bool FileDosTime(const std::string& name, uint32_t& dosTime) override;
};

// A table for one module, new (owned by the caller) or taken from the process cache.
std::unique_ptr<TMapFile> LoadModuleDebugInfo(bool load, bool codeOnly, TAddress module,
                                              const std::string& moduleFileName);

// A table handed out by DebugInfoForAddress: a cached table (owned by the cache) or an invalid
// one that this reference owns and frees.
class TDebugInfoRef {
public:
    TDebugInfoRef(TMapFile* cached, std::unique_ptr<TMapFile> owned)
        : table_(cached ? cached : owned.get()), owned_(std::move(owned)) {}
    const TMapFile& operator*() const { return *table_; }
    const TMapFile* operator->() const { return table_; }
    const TMapFile* Get() const { return table_; }
    bool Valid() const { return table_->valid; }

private:
    const TMapFile* table_;
    std::unique_ptr<TMapFile> owned_;
};

// The table of the module containing `address` (0 = the crash reporter's own module). Tables
// are cached, those of modules without debug information too (invalid), and the cache owns them
// until ClearDebugInfoCache: a module file is searched once while its time stays the same, so
// companion files put beside it later are not seen. An address outside every module gives an
// invalid table of its own. Thread-safe.
TDebugInfoRef DebugInfoForAddress(TAddress address);

// Module file, unit, line (0 when unknown), routine start and name of `address`; 0 = the
// caller's own return address minus 1. The routine is the one RoutineAt gives: start 0 and an
// empty name when no routine owns the address. False when the module has no debug information.
bool DescribeAddress(TAddress address, std::string& moduleFile, std::string& unit, int32_t& line,
                     TAddress& publicAddress, std::string& publicName);

// The routine that owns `address`, for callers that must not guess (the stack walker): true
// with its start, name and end (start + length; 0 when the module's debug information does
// not record routine ends: version-3 and older blobs, map, JDBG and TD32 files, where a
// routine runs up to the next one). False when the module has no debug information or no
// routine owns the address: at or beyond the recorded end of the routine before it
// (alignment padding, code of another object file that has no symbol of its own), before
// the first routine, or past the last one.
bool RoutineAt(TAddress address, TAddress& start, TAddress& end, std::string& name);

// "Unit.Routine" when `address` is the start of a routine, else empty.
std::string ProcNameAt(TAddress address);

// The line-number service: see LineNumberIn; the table is found for the address.
void LineNumberAt(TAddress address, int32_t& line, TAddress& rangeStart, TAddress& rangeEnd);

// The process-wide cache (created at first use) and its host.
TDebugInfoCache& DebugInfoCache();
void ClearDebugInfoCache();

} // namespace qv::diag
