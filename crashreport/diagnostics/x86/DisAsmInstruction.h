// Text of one decoded instruction: the mnemonic (with its lock/rep prefix word) and the
// operand texts, in the notation of the disassembly view:
//   registers by size (al, ax, eax, es, mm0, xmm0, st, st(1), cr0, dr7),
//   memory as "dword ptr fs:[ebx+esi*4-$10]" (size word only where no register implies it),
//   displacements and immediates in decimal up to 9, else "$" and upper-case hex digits,
//   branch targets as a label inside the function, else eight hex digits.
#pragma once

#include "crashreport/diagnostics/x86/X86Decoder.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace X86 {

// Names branch targets inside the function being rendered.
class ITargetLabels {
public:
    virtual ~ITargetLabels() = default;
    // Label of a branch target inside the rendered function; empty when there is none.
    virtual std::string LabelAt(uint32_t address) const = 0;
};

inline constexpr int MaxOperands = 4;

struct TInstructionText {
    std::string prefix;   // "lock ", "rep ", "repne " or empty
    std::string mnemonic; // "(bad)" for an encoding that decodes but names no operation
    std::string operands[MaxOperands];
    int operandCount = 0;
};

// Mnemonic and operands of a valid instruction. labels may be null.
TInstructionText InstructionText(const TInstruction& instruction, const ITargetLabels* labels);

// prefix + mnemonic + " " + operands joined by ", " (no padding).
std::string FormatInstruction(const TInstruction& instruction, const ITargetLabels* labels);

// Concatenation of text parts. (Used instead of "literal" + std::string, on which GCC 12
// reports a false -Wrestrict at -O3: GCC bug 105651.)
inline std::string Cat(std::initializer_list<std::string_view> parts) {
    size_t size = 0;
    for (std::string_view part : parts)
        size += part.size();
    std::string text;
    text.reserve(size);
    for (std::string_view part : parts)
        text.append(part);
    return text;
}

// Formatting helpers shared by the renderer parts.
std::string HexDigits(uint32_t value);                  // "1F" (no leading zeros)
std::string Address8(uint32_t value);                   // "0040101F"
std::string SignedNumber(int32_t value, bool withPlus); // "+5", "-$10", "$1F"
std::string UnsignedNumber(uint32_t value);             // "7", "$1F"

// Internal parts of InstructionText.
struct TMnemonicChoice {
    std::string text;
    bool repeatConsumed = false; // 0xF2/0xF3 selected the variant: no "rep" word
};
TMnemonicChoice MnemonicOf(const TInstruction& instruction);

// A memory operand of the instruction's ModR/M: "dword ptr fs:[ebx+esi*4-$10]" (sizeWord
// empty: no size word). A VSIB operand names its index as a vector register.
std::string MemoryOperandText(const TInstruction& instruction, std::string_view sizeWord);

// Mnemonic and operands of a VEX-encoded instruction (DisAsmVex.cpp).
std::string VexMnemonic(const TInstruction& instruction);
TInstructionText VexInstructionText(const TInstruction& instruction);

enum class TSimdClass : uint8_t { None, General, Mm, Xmm };
struct TSimdShape {
    TSimdClass reg = TSimdClass::None; // register-side operand
    TSimdClass rm = TSimdClass::None;  // r/m operand in register form
    TAttributes memorySize = 0;        // ModR/M class of a memory operand
    bool rmFirst = false;
};
// Operand classes of an MMX/SSE instruction (two-byte map); reg and rm None for others.
TSimdShape SimdShapeOf(const TInstruction& instruction, const std::string& mnemonic);

} // namespace X86
