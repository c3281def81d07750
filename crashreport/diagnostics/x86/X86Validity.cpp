// Encodings that the attribute tables accept but the processor rejects (#UD), by opcode.
// Sources: Intel SDM vol. 2 (the instruction pages and the opcode-extension table A-6),
// AMD 3DNow! Technology Manual for the 0x0F 0x0F suffixes.
#include "crashreport/diagnostics/x86/X86Decoder.h"

#include <array>
#include <iterator>

namespace X86 {
namespace {

enum class TRule : uint8_t {
    MemoryOnly, // bound, lea, les, lds, lss, lfs, lgs, movnti, cmpxchg8b
    RegBelow6,  // mov with a segment register; sldt..verw
    RegBelow2,  // inc/dec Eb
    Group5,     // 0xFF: reg < 7; far call/jmp (3, 5) only with memory
    EscapeD9,   // register forms without an operation
    EscapeDA,
    EscapeDB,
    EscapeDF,
    Group7,         // 0x0F01
    PrefetchAmd,    // 0x0F0D
    Suffix3DNow,    // 0x0F0F
    PrefetchSse,    // 0x0F18
    RegisterOnly,   // mov to/from control and debug registers
    Needs66,        // punpcklqdq, punpckhqdq
    ShiftWordDword, // 0x0F71, 0x0F72
    ShiftQword,     // 0x0F73
    Needs66OrF2,    // hadd, hsub, addsub
    Group15,        // 0x0FAE
    RegAbove3,      // bt group 0x0FBA
    NeedsAnyPrefix, // 0x0FD6, 0x0FE6
    NeedsF2,        // lddqu
};

struct TRuleRow {
    uint16_t opcode;
    TRule rule;
};

constexpr TRuleRow Rules[] = {
    {0x62, TRule::MemoryOnly},       {0x8D, TRule::MemoryOnly},
    {0xC4, TRule::MemoryOnly},       {0xC5, TRule::MemoryOnly},
    {0x8C, TRule::RegBelow6},        {0x8E, TRule::RegBelow6},
    {0xFE, TRule::RegBelow2},        {0xFF, TRule::Group5},
    {0xD9, TRule::EscapeD9},         {0xDA, TRule::EscapeDA},
    {0xDB, TRule::EscapeDB},         {0xDF, TRule::EscapeDF},
    {0x0F00, TRule::RegBelow6},      {0x0F01, TRule::Group7},
    {0x0F0D, TRule::PrefetchAmd},    {0x0F0F, TRule::Suffix3DNow},
    {0x0F18, TRule::PrefetchSse},    {0x0F20, TRule::RegisterOnly},
    {0x0F21, TRule::RegisterOnly},   {0x0F22, TRule::RegisterOnly},
    {0x0F23, TRule::RegisterOnly},   {0x0F6C, TRule::Needs66},
    {0x0F6D, TRule::Needs66},        {0x0F71, TRule::ShiftWordDword},
    {0x0F72, TRule::ShiftWordDword}, {0x0F73, TRule::ShiftQword},
    {0x0F7C, TRule::Needs66OrF2},    {0x0F7D, TRule::Needs66OrF2},
    {0x0FD0, TRule::Needs66OrF2},    {0x0FAE, TRule::Group15},
    {0x0FB2, TRule::MemoryOnly},     {0x0FB4, TRule::MemoryOnly},
    {0x0FB5, TRule::MemoryOnly},     {0x0FC3, TRule::MemoryOnly},
    {0x0FC7, TRule::MemoryOnly},     {0x0FBA, TRule::RegAbove3},
    {0x0FD6, TRule::NeedsAnyPrefix}, {0x0FE6, TRule::NeedsAnyPrefix},
    {0x0FF0, TRule::NeedsF2},
};

// Register forms (ModR/M byte) that name no operation.
bool EscapeD9Allowed(uint8_t m) {
    return !((m >= 0xD1 && m <= 0xD7) || m == 0xE2 || m == 0xE3 || m == 0xE6 || m == 0xE7 ||
             m == 0xEF);
}

bool Satisfies(TRule rule, const TInstruction& in) {
    const bool memory = in.memory;
    const int reg = in.reg;
    const uint8_t m = in.info.modRm;
    const uint8_t p = in.prefixes;
    switch (rule) {
    case TRule::MemoryOnly:
        return memory;
    case TRule::RegBelow6:
        return reg < 6;
    case TRule::RegBelow2:
        return reg < 2;
    case TRule::Group5:
        return reg < 7 && (memory || (reg != 3 && reg != 5));
    case TRule::EscapeD9:
        return memory || EscapeD9Allowed(m);
    case TRule::EscapeDA:
        return memory || !(m == 0xE8 || (m >= 0xEA && m <= 0xEF));
    case TRule::EscapeDB:
        return memory || !(m >= 0xE5 && m <= 0xE7);
    case TRule::EscapeDF:
        return memory || !(m >= 0xE1 && m <= 0xE7);
    case TRule::Group7:
        return reg != 5 && (reg > 3 || memory);
    case TRule::PrefetchAmd:
        return memory && reg < 2;
    case TRule::Suffix3DNow:
        return IsAmd3DNowSuffix(static_cast<uint8_t>(in.immediate));
    case TRule::PrefetchSse:
        return memory && reg < 4;
    case TRule::RegisterOnly:
        return !memory;
    case TRule::Needs66:
        return p & PrefixOperandSize;
    case TRule::ShiftWordDword:
        return !memory && (reg == 2 || reg == 4 || reg == 6);
    case TRule::ShiftQword:
        return !memory && (reg == 2 || reg == 3 || reg == 6 || reg == 7);
    case TRule::Needs66OrF2:
        return p & (PrefixOperandSize | PrefixRepne);
    case TRule::Group15:
        return reg == 7 || (reg <= 3 && memory) || (reg >= 5 && !memory);
    case TRule::RegAbove3:
        return reg > 3;
    case TRule::NeedsAnyPrefix:
        return p & (PrefixOperandSize | PrefixRepne | PrefixRep);
    case TRule::NeedsF2:
        return p & PrefixRepne;
    }
    return false;
}

// Rule row + 1 by opcode slot (one-byte opcodes 0..255, two-byte 256..511); 0 = no rule.
constexpr std::array<uint8_t, 512> BuildRuleSlots() {
    std::array<uint8_t, 512> slots{};
    for (std::size_t i = 0; i < std::size(Rules); ++i) {
        const uint16_t op = Rules[i].opcode;
        slots[op >= 0x0F00 ? 256 + (op & 0xFF) : op] = static_cast<uint8_t>(i + 1);
    }
    return slots;
}
constexpr std::array<uint8_t, 512> RuleSlots = BuildRuleSlots();

} // namespace

bool PassesValidityRules(const TInstruction& instruction) {
    const uint16_t op = instruction.info.opcode;
    const uint8_t slot = RuleSlots[op >= 0x0F00 ? 256 + (op & 0xFF) : op & 0xFF];
    return slot == 0 || Satisfies(Rules[slot - 1].rule, instruction);
}

} // namespace X86
