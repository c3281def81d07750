// The process-wide cache of debug-information tables, keyed by module file name and checked
// against the file's last-write time (DOS date and time), so a module file that changed since
// its table was loaded is loaded again. Invalid tables (modules without debug information) are
// kept like valid ones.
//
// Not thread-safe by itself: adding and removing must not run on two threads at once.
#pragma once

#include "crashreport/diagnostics/debuginfo/MapFile.h"
#include "crashreport/diagnostics/debuginfo/MapFileLoad.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qv::diag {

class TDebugInfoCache {
public:
    // File times come from `host`, which must outlive the cache.
    explicit TDebugInfoCache(TDebugInfoHost& host) : host_(host) {}

    // Takes ownership of a table and records its module file's current time; returns the table.
    TMapFile* Add(std::unique_ptr<TMapFile> table);
    // The table whose map file name equals `fileName` (case-insensitively) while the file's
    // time is unchanged; a table whose file changed is freed. Null on a miss.
    TMapFile* Get(const std::string& fileName);
    // Frees every table.
    void Clear() { entries_.clear(); }
    size_t Count() const { return entries_.size(); }

private:
    uint32_t FileTime(const std::string& name);

    TDebugInfoHost& host_;
    std::vector<std::pair<uint32_t, std::unique_ptr<TMapFile>>> entries_;
};

} // namespace qv::diag
