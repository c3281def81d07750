// Export table lookups in both directions, on image bytes read through a ByteReader, so the
// same code reads the export table of a loaded module and that of its file on disk.
//
// An export address table entry is either an address (an RVA of code or data) or, when it
// points inside the export directory, a forwarder: the text "MODULE.Routine" or
// "MODULE.#ordinal" naming the export of another module that this one passes on.
//
// Failures are reported by result values: an empty text, ExportKind::None.
#pragma once

#include "crashreport/diagnostics/image/PeImage.h"

#include <cstdint>
#include <string>

namespace qv {

// Turns a symbol name into a routine name, filling unit with the unit it belongs to (empty
// when none). Used to show exports the way the debug information shows routines.
using ExportDemangler = std::string (*)(const std::string& name, std::string& unit);

enum class ExportKind { None, Address, Forwarder };

// Longest forwarder text that is read; longer ones are treated as unreadable.
constexpr size_t kMaxForwarderText = 512;
// Longest export name that is read.
constexpr size_t kMaxExportName = 1024;

struct ExportEntry {
    ExportKind kind = ExportKind::None;
    uint32_t index = 0; // index into the export address table
    uint32_t rva = 0;   // Address: the exported address; Forwarder: where the text stands
    char forwarder[kMaxForwarderText + 1] = {}; // Forwarder: zero-terminated text
};

// The name of the export whose address table entry equals rva: its name from the name table,
// or "#" + ordinal in decimal when it has none. With a demangler, a unit found by it is put in
// front: unit + "." + name. Empty when no entry holds rva or the table is unreadable.
std::string ExportNameAt(const ByteReader& image, const PeHeaders& headers, PeLayout layout,
                         const PeExports& exports, uint32_t rva,
                         ExportDemangler demangle = nullptr);

// The address table entry for an ordinal in [ordinal base, ordinal base + function count).
// None outside that range, for an unused (zero) entry and when unreadable.
ExportEntry ExportEntryByOrdinal(const ByteReader& image, const PeHeaders& headers, PeLayout layout,
                                 const PeExports& exports, uint32_t ordinal);

// The address table entry of the export named name (exact, case-sensitive comparison).
ExportEntry ExportEntryByName(const ByteReader& image, const PeHeaders& headers, PeLayout layout,
                              const PeExports& exports, const char* name);

// A forwarder text split at its first ".": "NTDLL.RtlAllocateHeap" gives module "NTDLL" and
// routine "RtlAllocateHeap"; "MOD.#12" gives byOrdinal with ordinal 12. False when the text
// has no "." or an empty part, or a "#" not followed by a decimal number below 65536.
struct ForwarderTarget {
    std::string module;
    std::string routine;
    bool byOrdinal = false;
    uint32_t ordinal = 0;
};
bool SplitForwarder(const char* text, ForwarderTarget& target);

} // namespace qv
