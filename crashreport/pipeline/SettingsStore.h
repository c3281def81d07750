// The process-wide store of parsed module settings: one entry per module, shared by every
// settings object of that module (and by every module of the process that carries the crash
// reporter), parsed from the module's resource on first use and freed with its last user.
#pragma once

#include "crashreport/pipeline/SettingsHost.h"

namespace qv {

enum class TAcquireResult {
    Acquired,   // entry and block referenced
    NoResource, // the module has no settings resource
    NoBlock,    // the process-wide block could not be created or opened
};

// A reference to a module's entry; empty when the module has no usable settings.
struct TModuleSettingsRef {
    void* block = nullptr;
    TModuleSettingsEntry* entry = nullptr;
};

// References the module's entry, creating and parsing it when it is the first. Parsing shows
// the invalid-resource message (once per module and process) for an unknown value type; a
// failure to get the block shows "internal error (opening settings buffer)" once per process.
TAcquireResult AcquireModuleSettings(TSettingsHost& host, TModuleHandle module,
                                     TModuleSettingsRef& ref);

// Drops the reference; the last one unlists and frees the entry, then releases the block.
void ReleaseModuleSettings(TSettingsHost& host, TModuleSettingsRef& ref);

// Parses the module's resource again, replacing the entry's records in place.
void RereadModuleSettings(TSettingsHost& host, const TModuleSettingsRef& ref);

// Number of entries in the block's list (for tests and diagnostics).
int CountModuleSettings(TSettingsHost& host, void* block);

} // namespace qv
