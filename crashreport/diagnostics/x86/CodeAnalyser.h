// Function analysis: follows all code of one routine from its entry into code areas, and
// lists the calls and jumps that leave it (far calls, with the locations of their target
// operands so that they can be patched) and the branches whose target stays unknown.
// The stack walker uses it to validate return addresses, the exception hooks to find and
// patch calls, the disassembly view to render the routine.
//
// Failures are results, never exceptions or faults: an invalid instruction gives
// valid = false, errorCode 0x770001 and "Invalid code!"; an entry outside committed memory
// gives error code 87 with the system's text for it.
#pragma once

#include "crashreport/diagnostics/x86/CodeAnalyserHooks.h"
#include "crashreport/diagnostics/x86/X86Decoder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace X86 {

inline constexpr uint32_t InvalidCodeError = 0x770001;
inline constexpr uint32_t InvalidParameterError = 87;

struct TCodeArea {
    uint32_t start = 0;
    uint32_t end = 0;          // last byte; 0 while not yet followed
    bool jumpTable = false;    // a case jump table (data, not code)
    bool handlerTable = false; // an exception-handler table (data, not code)
    uint32_t reachedFrom = 0;  // the instruction that branches here; 0 none
    TRegisterState registers;  // known registers at the start

    bool Followed() const { return end != 0; }
    bool IsBlock() const { return jumpTable || handlerTable; }
};

struct TFarCall {
    bool isCall = false;
    uint32_t start = 0; // the calling instruction
    uint32_t end = 0;
    uint32_t target = 0; // through an import stub: the stub's final target
    bool relativeTarget = false;
    uint32_t operandLocation = 0;
    uint32_t pointerLocation = 0; // through a pointer: where the pointer lies
};

struct TUnresolvedBranch {
    bool isCall = false;
    uint32_t start = 0;
    uint32_t end = 0;
};

struct TFunctionInfo {
    bool valid = false;
    uint32_t entry = 0;
    uint32_t codeBegin = 0;    // lowest area start
    uint32_t codeLength = 0;   // from codeBegin to the highest area end
    uint32_t errorAddress = 0; // end of the failing instruction
    uint32_t errorCode = 0;
    std::string errorMessage;
    std::vector<TCodeArea> areas;
    std::vector<TFarCall> farCalls;
    std::vector<TUnresolvedBranch> unresolved;
    bool entryCopyable = false; // the first 6 bytes can be moved (relocated) elsewhere
    int32_t sizeEstimate = 0;   // code length + 4, plus 4 per far call through a pointer
};

// Module range of an address: the code range of the module holding it (first section, and
// the second when that holds code too, widened over the data of 32-bit images), else the
// memory region. [start, end). Returns false when the address is not in committed memory.
struct TAddressRange {
    uint32_t start = 0;
    uint64_t end = 0;
    bool Contains(uint32_t address) const { return address >= start && address < end; }
};
bool ModuleRangeOf(TCodeSource source, uint32_t address, TAddressRange& range);

// Follows the routine at entry. With trackRegisters, calls and jumps through registers
// loaded with constants are resolved. special names the run-time's exception helpers.
TFunctionInfo AnalyseFunction(TCodeSource source, uint32_t entry, bool trackRegisters,
                              const TSpecialRoutines& special);

} // namespace X86
