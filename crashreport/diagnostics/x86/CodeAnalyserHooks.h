// Hook points of the code analyser: everything it needs to know about the process beyond
// the bytes (which come through X86::IMemoryReader). Every hook has a no-op default, so the
// analyser works on bare memory; the program plugs in implementations built on:
//   QueryRegion         VirtualQuery (committed state, region, allocation base = module)
//   ExportNameAt        ExportNameOf of the module at the address (image tools)
//   DebugNameAt         ProcNameAt of the module's debug information
//   ForeignModuleName   ModuleOfAddress, when the module is not the main program
//   LineNumberAt        LineNumberAt of the debug information
//   SpecialRoutinesFor  the run-time's exception helpers looked up by name in the debug
//                       information of the function's module ("@HandleOnException" ... of
//                       unit "System", falling back to the crash reporter's own module), and
//                       the C++ run-time's handler routine when one was found in the process
//   ClassNameAt         the class name behind an exception class reference
//   SystemErrorText     SystemErrorText (error 87 for code outside committed memory)
// Hooks are called on the analysing thread only, must not throw, and return plain values.
#pragma once

#include <cstdint>
#include <string>

namespace X86 {

class IMemoryReader;

struct TMemoryRegion {
    bool committed = false;
    uint32_t start = 0;
    uint64_t size = 0;
    uint32_t allocationBase = 0; // load address of the module holding the region; 0 none
};

// Addresses of the run-time's exception helpers; 0 = not present (this program's runtime
// may provide none of them).
struct TSpecialRoutines {
    uint32_t handleOnException = 0;   // "@HandleOnException": a handler table follows
    uint32_t handleAutoException = 0; // "@HandleAutoException"
    uint32_t handleFinally = 0;       // "@HandleFinally"
    uint32_t halt0 = 0;               // "@Halt0": never returns
    uint32_t handleAnyException = 0;  // "@HandleAnyException": the handler follows
    uint32_t cppHandler = 0;          // the C++ run-time's exception handler routine

    bool IsSpecial(uint32_t address) const {
        return address != 0 && (address == handleOnException || address == handleAutoException ||
                                address == handleFinally || address == halt0 ||
                                address == handleAnyException || address == cppHandler);
    }
    // The helpers a try block jumps to (no separator is drawn after such a jump).
    bool IsExceptionHelper(uint32_t address) const {
        return address != 0 && address != halt0 && IsSpecial(address);
    }
};

class ICodeAnalyserHooks {
public:
    virtual ~ICodeAnalyserHooks() = default;
    // The memory region holding address. Default: one committed region over the whole
    // 32-bit address space outside any module, so only the memory reader limits analysis.
    virtual bool QueryRegion(uint32_t address, TMemoryRegion& region);
    // Export name of the routine that starts at address; empty when there is none.
    virtual std::string ExportNameAt(uint32_t address);
    // Debug-information name ("Unit.Routine") of the routine that starts at address.
    virtual std::string DebugNameAt(uint32_t address);
    // File name (without directory) of the module holding address when that module is not
    // the main program; empty for the main program and for unknown addresses.
    virtual std::string ForeignModuleName(uint32_t address);
    // Source line number of address; 0 when unknown.
    virtual int LineNumberAt(uint32_t address);
    // Special routine addresses that apply to the function at entry.
    virtual TSpecialRoutines SpecialRoutinesFor(uint32_t entry);
    // Class name of an exception class reference; empty when it cannot be read.
    virtual std::string ClassNameAt(uint32_t classReference);
    // The system's message text for an error code.
    virtual std::string SystemErrorText(uint32_t code);
};

// The hooks with every default: for callers that have nothing to plug in.
ICodeAnalyserHooks& NoCodeAnalyserHooks();

// Where the analyser takes bytes and names from. Both references must outlive the call.
struct TCodeSource {
    IMemoryReader& memory;
    ICodeAnalyserHooks& hooks;
};

// Name of the routine at address: its export name, else its debug-information name.
std::string RoutineNameAt(ICodeAnalyserHooks& hooks, uint32_t address);

} // namespace X86
