// The disassembly text of a function for the bug report and the exception dialog:
//
//   public Unit1.TForm1.Button1Click:  ; function entry point
//   00451234   push    ebp
//   00451235   mov     ebp, esp
//   00451237 > mov     eax, [eax+$2C]
//   0045123A   call    00402A10            ; System.@LStrAsg
//   ...
//
// A label line before the entry and before every branch target, one line per instruction
// (address, mnemonic padded to column 19, operands, comments from column 40: routine
// names and plausible texts), case jump tables and exception-handler tables as data lines,
// a separator after returns and unconditional jumps, the marked (faulting) instruction with
// ">", an optional line-number column, and the limit "[...]" around the marked line.
// Lines end with CR LF, the last one without. Never throws; the text is the only output.
#pragma once

#include "crashreport/diagnostics/x86/CodeAnalyser.h"

#include <cstdint>
#include <string>

namespace X86 {

inline constexpr const char* DisAsmInternalError =
    "Internal error in ParseFunction while composing the disassembling string...  :-(";
inline constexpr const char* DisAsmSeparator =
    "; ---------------------------------------------------------";

// Analyses the function at entry (registers tracked, special routines from the hooks) and
// renders it. markedAddress 0 marks nothing; limit ("LimitDisAsm") 0 keeps every line.
std::string DisassembleFunction(TCodeSource source, uint32_t entry, uint32_t markedAddress,
                                int limit, TFunctionInfo& info);

// Renders an analysed function (also a failed analysis: what was followed is shown).
std::string RenderFunction(TCodeSource source, const TFunctionInfo& info,
                           const TSpecialRoutines& special, uint32_t markedAddress, int limit);

// A text worth showing as a comment: at least 4 characters before a terminator (0, line
// feed or form feed), no other control characters, and a mix of letters, digits and blanks
// that ordinary text has. Reads at most 100 characters.
bool PlausibleText(IMemoryReader& memory, uint32_t address, std::string& text);

} // namespace X86
