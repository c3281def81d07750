// Turns the DWARF of a linked image (and its COFF symbols for code without DWARF) into the
// packed lists: a code segment per run of functions from one source file named by the file's
// base name, a public per function piece named "Namespace.Class.Routine" with the piece's
// length, and the line table in each function's own source file (lines of inlined code are
// those of the call). A routine known only from a symbol ends at the next routine or where its
// object file's contribution to the code section ends, whichever comes first.
#pragma once

#include "crashreport/diagnostics/debuginfo/DebugBlobWriter.h"
#include "tools/debugpack/Dwarf.h"
#include "tools/debugpack/PeFile.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qv::debugpack {

struct TCodeRange {
    uint32_t imageBase = 0;
    uint32_t codeRva = 0; // the first section, which must hold code
    uint32_t codeSize = 0;
    uint32_t entryRva = 0;
};

struct TBuildStats {
    size_t functions = 0;     // DWARF functions seen
    size_t outsideCode = 0;   // pieces outside the code section (discarded duplicates)
    size_t duplicates = 0;    // pieces at an address already taken
    size_t symbolPublics = 0; // publics from COFF symbols for code without DWARF
    size_t inlineLines = 0;   // line entries taken from the call sites of inlined code
    size_t orphanRows = 0;    // line rows of code that no DWARF function covers
    size_t contributions = 0; // object files' contributions to the code section (section symbols)
    size_t endedBySection = 0; // symbol routines ended by their object's contribution, not the next routine
};

diag::TPackedDebugInfo BuildPackedDebugInfo(const TDwarfInfo& dwarf,
                                            const std::vector<TCoffSymbol>& symbols,
                                            const TCodeRange& code, TBuildStats& stats);

// Each object file's contribution to the code section (section 1), [start, end) relative to
// it, sorted and without overlaps, from the section-definition symbols the linker keeps: with
// an auxiliary record the contribution has its recorded length; without one (import stubs) it
// reaches up to the next section symbol. Code between contributions belongs to objects whose
// section symbols were not kept (assembler objects of the run-time).
std::vector<std::pair<uint32_t, uint32_t>> CodeContributions(const std::vector<TCoffSymbol>& symbols,
                                                             uint32_t codeSize);

// "ns::Foo<int>::Bar(int) const" -> "ns::Foo<int>::Bar"; also drops a template function's
// return type and the parameter lists of enclosing functions of local entities.
std::string StripParameters(const std::string& demangled);
// The name a function gets in the table: the demangled linkage name without parameters (or
// the scoped DWARF name for C functions), "::" written as ".".
std::string PublicName(const TDwarfFunction& function);
// The name of a COFF symbol: demangled and stripped like PublicName; C names lose the leading
// underscore and a stdcall "@N" suffix.
std::string SymbolName(const std::string& symbol);
// A name that fits the packed format's `limit` characters: template argument lists are
// written "<...>" from the left until it fits (the routine's own name at the end survives),
// then it is cut.
std::string FitName(const std::string& name, size_t limit = 255);
// "C:/src/analysis/win/fMain.cpp" -> "fMain".
std::string UnitName(const std::string& path);

} // namespace qv::debugpack
