// Names and lines for the code analyser from the debug information of this process's modules:
// plugs the debug-information store (DebugInfo.h) into TProcessCodeHooks.
//
// Stateless; lookups go through the process-wide debug-information cache, so they belong on the
// crash reporter's handling thread like every other use of that cache. Failures give empty
// names, line 0 and zero addresses.
#pragma once

#include "crashreport/diagnostics/x86/win/CodeAnalyserProcessHooks.h"

namespace X86 {

class TDebugInfoNameSource final : public ICodeNameSource {
public:
    std::string ProcNameAt(uint32_t address) override;
    int LineNumberAt(uint32_t address) override;
    // The helpers of unit "System" by name, where the module's debug information has them; this
    // program's own run-time (GCC's, with table-driven unwinding) has none, so for it all are 0.
    TSpecialRoutines RuntimeHelpersIn(uint32_t moduleBase) override;
    // Exception class references belong to a run-time with helpers; without one there is no
    // layout to read, so the name is always empty.
    std::string ClassNameAt(uint32_t classReference) override;
};

} // namespace X86
