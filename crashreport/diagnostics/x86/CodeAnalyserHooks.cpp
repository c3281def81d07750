// Default (no-op) hooks of the code analyser.
#include "crashreport/diagnostics/x86/CodeAnalyserHooks.h"

namespace X86 {

// This default gives allocationBase 0, so ModuleRangeOf skips PE parsing and uses the full 4 GiB
// region, whose size needs the 64-bit field.
bool ICodeAnalyserHooks::QueryRegion(uint32_t, TMemoryRegion& region) {
    region.committed = true;
    region.start = 0;
    region.size = 0x100000000ull;
    region.allocationBase = 0;
    return true;
}

std::string ICodeAnalyserHooks::ExportNameAt(uint32_t) {
    return {};
}

std::string ICodeAnalyserHooks::DebugNameAt(uint32_t) {
    return {};
}

std::string ICodeAnalyserHooks::ForeignModuleName(uint32_t) {
    return {};
}

int ICodeAnalyserHooks::LineNumberAt(uint32_t) {
    return 0;
}

TSpecialRoutines ICodeAnalyserHooks::SpecialRoutinesFor(uint32_t) {
    return {};
}

std::string ICodeAnalyserHooks::ClassNameAt(uint32_t) {
    return {};
}

// The Win32 message of ERROR_INVALID_PARAMETER, the only code the analyser reports itself.
std::string ICodeAnalyserHooks::SystemErrorText(uint32_t code) {
    // Any other code gives an empty string.
    return code == 87 ? "The parameter is incorrect." : std::string();
}

ICodeAnalyserHooks& NoCodeAnalyserHooks() {
    // A function-local static: one shared instance, built on first use.
    static ICodeAnalyserHooks hooks;
    return hooks;
}

std::string RoutineNameAt(ICodeAnalyserHooks& hooks, uint32_t address) {
    std::string name = hooks.ExportNameAt(address);
    // The debug name is asked for only when there is no export name.
    return name.empty() ? hooks.DebugNameAt(address) : name;
}

} // namespace X86
