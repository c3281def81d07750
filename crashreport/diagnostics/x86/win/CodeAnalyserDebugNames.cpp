// The code analyser's names from the debug-information store.
#include "crashreport/diagnostics/x86/win/CodeAnalyserDebugNames.h"

#include "crashreport/diagnostics/debuginfo/MapFileLookup.h"
#include "crashreport/diagnostics/debuginfo/win/DebugInfo.h"

namespace X86 {

std::string TDebugInfoNameSource::ProcNameAt(uint32_t address) {
    return qv::diag::ProcNameAt(address);
}

int TDebugInfoNameSource::LineNumberAt(uint32_t address) {
    // line starts at 0, so a lookup that writes nothing to it yields 0.
    int32_t line = 0;
    // The call requires the address range of the line's code, but this method does not use it.
    qv::diag::TAddress rangeStart = 0, rangeEnd = 0;
    qv::diag::LineNumberAt(address, line, rangeStart, rangeEnd);
    return line > 0 ? line : 0; // -1 (minimal information) means "unknown" here too
}

TSpecialRoutines TDebugInfoNameSource::RuntimeHelpersIn(uint32_t moduleBase) {
    TSpecialRoutines helpers;
    // Base 0 means no module, so default helpers are returned without touching the store.
    if (moduleBase == 0) return helpers;
    qv::diag::TDebugInfoRef table = qv::diag::DebugInfoForAddress(moduleBase);
    if (!table.Valid()) return helpers;
    // Each name is looked up among the public symbols of unit "System" in this module's table.
    auto find = [&](const char* name) {
        return qv::diag::FindPublicByName(*table, true, "System", true, name);
    };
    // Each helper is filled on its own, so a module may provide some helpers and not others.
    helpers.handleOnException = find("@HandleOnException");
    helpers.handleAutoException = find("@HandleAutoException");
    helpers.handleFinally = find("@HandleFinally");
    helpers.halt0 = find("@Halt0");
    helpers.handleAnyException = find("@HandleAnyException");
    return helpers;
}

// The parameter is unnamed because the result never depends on it.
std::string TDebugInfoNameSource::ClassNameAt(uint32_t) {
    return std::string();
}

} // namespace X86
