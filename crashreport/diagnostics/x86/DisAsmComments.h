// Comments of the disassembly text (internal to the renderer's sources).
#pragma once

#include "crashreport/diagnostics/x86/CodeAnalyser.h"
#include "crashreport/diagnostics/x86/DisAsmText.h"

#include <string>

namespace X86 {

// "  ; Routine" (with " (module.dll)" for targets in other modules); empty without a name.
std::string TargetComment(ICodeAnalyserHooks& hooks, uint32_t target);

// The comment of an instruction line: the routine name of its call or jump target, else
// "  ; 'text'" for a 4-byte operand pointing into the module (below its end minus 100
// bytes) at a plausible text; empty otherwise.
std::string InstructionComment(TCodeSource source, const TInstruction& in,
                               const TAddressRange& module);

} // namespace X86
