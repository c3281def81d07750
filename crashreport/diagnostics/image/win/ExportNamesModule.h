// Export lookups on modules loaded in this process: the name of an exported address, the
// address of an export by ordinal or name, and a checked lookup that reads the module's file
// so that an export table patched in memory (by a hook, say) is bypassed.
//
// All functions return an empty text or null on failure and never fault: module memory is read
// through GuardedRead.
#pragma once

#include "crashreport/diagnostics/image/ExportNames.h"

#include <windows.h>

#include <string>

namespace qv {

// The export name of address in module: its name, or "#" + ordinal for an export without a
// name; with a demangler, unit + "." + name when it finds a unit. Empty when address is not
// an exported address of module.
std::string ExportNameOf(HMODULE module, const void* address, ExportDemangler demangle = nullptr);

// ordinalOrName follows GetProcAddress: a value below 0x10000 (MAKEINTRESOURCEA) in
// [ordinal base, ordinal base + function count) selects the export address table entry
// directly (a forwarder is followed to the loaded module it names); any other value is a name
// and is resolved by GetProcAddress for a 32-bit image. Null when not found.
void* ExportAddressOf(HMODULE module, const char* ordinalOrName);

// The address of the export named name (exact, case-sensitive). When the table entry lies
// beyond the image or alwaysCheckFile is set, the entry is taken from the module's file on
// disk, after asking the resolver hook; forwarders are followed to loaded modules only; when
// nothing is found a 32-bit image falls back to GetProcAddress. Null when not found.
void* ExportAddressChecked(HMODULE module, const char* name, bool alwaysCheckFile);

// A component that knows original export addresses (one that patched them, for instance) can
// answer for ExportAddressChecked before the module file is read. The hook returns null to
// pass. Registering null removes it.
using ExportResolverHook = void* (*)(HMODULE module, const char* name);
void SetExportResolverHook(ExportResolverHook hook);

} // namespace qv
