/*
 * Owns debug tables, each paired with a recorded file time, and hands a table back only while the
 * host still reports a matching time.
 */
#include "crashreport/diagnostics/debuginfo/DebugInfoCache.h"

#include "crashreport/diagnostics/debuginfo/MapFileText.h"
#include "support/TextUtils.h"

namespace qv::diag {

uint32_t TDebugInfoCache::FileTime(const std::string& name) {
    uint32_t time = 0;
    // A time that the host cannot supply counts as 0.
    return host_.FileDosTime(name, time) ? time : 0;
}

TMapFile* TDebugInfoCache::Add(std::unique_ptr<TMapFile> table) {
    TMapFile* result = table.get();
    if (!result) return nullptr;
    entries_.emplace_back(FileTime(result->moduleFileName), std::move(table));
    return result;
}

TMapFile* TDebugInfoCache::Get(const std::string& fileName) {
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (!SameTextFolded(entries_[i].second->mapFileName, fileName)) continue;
        // The first name match decides: a stale match is dropped and not searched past.
        if (entries_[i].first == FileTime(entries_[i].second->mapFileName))
            return entries_[i].second.get();
        // The module file changed: forget the stale table, filling its slot with the last one.
        entries_[i] = std::move(entries_.back());
        entries_.pop_back();
        return nullptr;
    }
    return nullptr;
}

} // namespace qv::diag
