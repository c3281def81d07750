// Encodings that the attribute tables accept but the processor rejects (#UD), by opcode, and
// the LOCK prefix on instructions that cannot take it.
// Sources: Intel SDM vol. 2 (the instruction pages, the opcode-extension table A-6 and the
// LOCK page, section 3.2), AMD 3DNow! Technology Manual for the 0x0F 0x0F suffixes.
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
    EscapeDE,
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
    LddquForm,      // lddqu: 0xF2 and memory only
    MovImmediate,   // 0xC6, 0xC7: reg 0 (mov); ModR/M 0xF8 is xabort / xbegin (RTM)
    RegZero,        // 0x8F pop Ev (the other reg values are AMD's XOP escape)
    Group9,         // 0x0FC7: cmpxchg8b m64; rdrand, rdseed r16/r32; rdpid r32
    MemoryWith66,   // 0x0F12, 0x0F16: movlpd, movhpd take memory only
    MovqForms,      // 0x0FD6: movq2dq, movdq2q (0xF3, 0xF2) take registers only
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
    {0xDE, TRule::EscapeDE},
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
    {0x0FC7, TRule::Group9},     {0x0FBA, TRule::RegAbove3},
    {0x0FD6, TRule::MovqForms}, {0x0FE6, TRule::NeedsAnyPrefix},
    {0x0FF0, TRule::LddquForm},        {0xC6, TRule::MovImmediate},
    {0xC7, TRule::MovImmediate},     {0x8F, TRule::RegZero},
    {0x0F50, TRule::RegisterOnly},   {0x0F13, TRule::MemoryOnly},
    {0x0F17, TRule::MemoryOnly},     {0x0F2B, TRule::MemoryOnly},
    {0x0FE7, TRule::MemoryOnly},     {0x0FC5, TRule::RegisterOnly},
    {0x0FD7, TRule::RegisterOnly},   {0x0FF7, TRule::RegisterOnly},
    {0x0F12, TRule::MemoryWith66},   {0x0F16, TRule::MemoryWith66},
};

// Mandatory prefixes of the MMX, SSE and SSE2 rows of the two-byte map (and of the integer
// rows that table A-3 splits by prefix): which of none,
// 0x66, 0xF3, 0xF2 (the last of 0xF2/0xF3 counts, then 0x66) select an operation. Any other
// prefix raises #UD (Intel SDM vol. 2, the instruction pages; table A-3 lists the forms).
// Bits: 1 none, 2 0x66, 4 0xF3, 8 0xF2.
struct TPrefixRow {
    uint8_t first, last; // second opcode bytes
    uint8_t allowed;
};

constexpr uint8_t None = 1, P66 = 2, PF3 = 4, PF2 = 8, All = 15;
constexpr TPrefixRow SimdPrefixes[] = {
    {0x10, 0x12, All},           // movups/pd/ss/sd, movlps/lpd/sldup/ddup
    {0x13, 0x15, None | P66},    // movlps/lpd store, unpcklps/pd, unpckhps/pd
    {0x16, 0x16, None | P66 | PF3}, // movhps/hpd, movshdup
    {0x17, 0x17, None | P66},
    {0x28, 0x29, None | P66},    // movaps/pd
    {0x2A, 0x2A, All},           // cvtpi2ps/pd, cvtsi2ss/sd
    {0x2B, 0x2B, None | P66},    // movntps/pd
    {0x2C, 0x2D, All},           // cvt(t)ps2pi/pd2pi/ss2si/sd2si
    {0x2E, 0x2F, None | P66},    // (u)comiss/sd
    {0x50, 0x50, None | P66},    // movmskps/pd
    {0x51, 0x51, All},           // sqrt
    {0x52, 0x53, None | PF3},    // rsqrtps/ss, rcpps/ss: no double forms
    {0x54, 0x57, None | P66},    // and, andn, or, xor
    {0x58, 0x5A, All},           // add, mul, cvtps2pd ...
    {0x5B, 0x5B, None | P66 | PF3}, // cvtdq2ps, cvtps2dq, cvttps2dq
    {0x5C, 0x5F, All},           // sub, min, div, max
    {0x60, 0x6B, None | P66},    // MMX, or SSE2 with 0x66
    {0x6C, 0x6D, P66},           // punpcklqdq, punpckhqdq
    {0x6E, 0x6E, None | P66},    // movd
    {0x6F, 0x6F, None | P66 | PF3}, // movq, movdqa, movdqu
    {0x70, 0x70, All},           // pshufw, pshufd, pshufhw, pshuflw
    {0x71, 0x76, None | P66},    // shifts by immediate, pcmpeq
    {0x77, 0x77, None},          // emms
    {0x7C, 0x7D, P66 | PF2},     // haddpd/ps, hsubpd/ps
    {0x7E, 0x7F, None | P66 | PF3}, // movd, movq
    {0xBC, 0xBD, None | P66 | PF3}, // bsf, bsr; tzcnt, lzcnt (table A-3 has no 0xF2 form)
    {0xC2, 0xC2, All},           // cmpps/pd/ss/sd
    {0xC3, 0xC3, None},          // movnti (NP 0F C3)
    {0xC4, 0xC6, None | P66},    // pinsrw, pextrw, shufps/pd
    {0xD0, 0xD0, P66 | PF2},     // addsubpd/ps
    {0xD1, 0xD5, None | P66},
    {0xD6, 0xD6, P66 | PF3 | PF2}, // movq, movq2dq, movdq2q
    {0xD7, 0xE5, None | P66},
    {0xE6, 0xE6, P66 | PF3 | PF2}, // cvttpd2dq, cvtdq2pd, cvtpd2dq
    {0xE7, 0xEF, None | P66},
    {0xF0, 0xF0, PF2},           // lddqu
    {0xF1, 0xFE, None | P66},
};

bool SimdPrefixAllowed(const TInstruction& in) {
    if (!in.IsTwoByte()) return true;
    const uint8_t op = in.OpcodeByte();
    const uint8_t p = in.lastRepeat == 0xF3   ? PF3
                      : in.lastRepeat == 0xF2 ? PF2
                      : (in.prefixes & PrefixOperandSize) ? P66
                                                          : None;
    for (const TPrefixRow& row : SimdPrefixes)
        if (op >= row.first && op <= row.last) return (row.allowed & p) != 0;
    return true;
}

// Instructions that take a LOCK prefix, each only with a memory destination (Intel SDM
// vol. 2, LOCK): add adc and btc btr bts cmpxchg cmpxchg8b dec inc neg not or sbb sub xor
// xadd xchg. Any other use raises #UD. regs: bit n set = allowed with ModR/M reg field n.
struct TLockableRow {
    uint16_t opcode;
    uint8_t regs;
};

constexpr uint8_t AnyReg = 0xFF;
constexpr TLockableRow Lockable[] = {
    {0x00, AnyReg}, {0x01, AnyReg}, {0x08, AnyReg},   {0x09, AnyReg},   // add, or
    {0x10, AnyReg}, {0x11, AnyReg}, {0x18, AnyReg},   {0x19, AnyReg},   // adc, sbb
    {0x20, AnyReg}, {0x21, AnyReg}, {0x28, AnyReg},   {0x29, AnyReg},   // and, sub
    {0x30, AnyReg}, {0x31, AnyReg},                                     // xor
    {0x80, 0x7F},   {0x81, 0x7F},   {0x82, 0x7F},     {0x83, 0x7F},     // arithmetic but cmp
    {0x86, AnyReg}, {0x87, AnyReg},                                     // xchg
    {0xF6, 0x0C},   {0xF7, 0x0C},                                       // not, neg
    {0xFE, 0x03},   {0xFF, 0x03},                                       // inc, dec
    {0x0FAB, AnyReg}, {0x0FB3, AnyReg}, {0x0FBB, AnyReg}, {0x0FBA, 0xE0}, // bts btr btc
    {0x0FB0, AnyReg}, {0x0FB1, AnyReg},                                 // cmpxchg
    {0x0FC0, AnyReg}, {0x0FC1, AnyReg},                                 // xadd
    {0x0FC7, 0x02},                                                     // cmpxchg8b
};

bool LockAllowed(const TInstruction& in) {
    if (!in.memory) return false; // also covers the instructions without ModR/M byte
    for (const TLockableRow& row : Lockable)
        if (row.opcode == in.info.opcode) return (row.regs >> in.reg) & 1;
    return false;
}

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
    case TRule::EscapeDE: // DE D8..DF: only D9 (fcompp) is defined
        return memory || !(m >= 0xD8 && m <= 0xDF) || m == 0xD9;
    case TRule::Group7:
        // Register forms: smsw, lmsw, and the operations named by the whole ModR/M byte.
        if (memory) return reg != 5;
        return reg == 4 || reg == 6 || !Group7RegisterFormName(m).empty();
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
    case TRule::ShiftQword: // psrldq, pslldq (reg 3, 7) exist for xmm only: 0x66
        if ((reg == 3 || reg == 7) && !(p & PrefixOperandSize)) return false;
        return !memory && (reg == 2 || reg == 3 || reg == 6 || reg == 7);
    case TRule::Needs66OrF2:
        return p & (PrefixOperandSize | PrefixRepne);
    case TRule::Group15:
        // The fences take no prefix: with 0x66/0xF2/0xF3 the register forms are other
        // instructions (tpause, umonitor, incssp ...), outside the decoded sets.
        if (!memory && (p & (PrefixOperandSize | PrefixRepne | PrefixRep))) return false;
        // clflush (NP) and clflushopt (0x66) only: 0xF2/0xF3 with reg 7 are undefined.
        if (reg == 7 && in.lastRepeat != 0) return false;
        return reg == 7 || (reg <= 3 && memory) || (reg >= 5 && !memory);
    case TRule::RegAbove3:
        return reg > 3;
    case TRule::NeedsAnyPrefix:
        return p & (PrefixOperandSize | PrefixRepne | PrefixRep);
    case TRule::LddquForm: // LDDQU xmm, m128
        return memory && (p & PrefixRepne);
    case TRule::MovImmediate:
        return reg == 0 || m == 0xF8;
    case TRule::RegZero:
        return reg == 0;
    case TRule::Group9:
        // rdrand, rdseed: NFx (no 0xF2/0xF3); 0xF3 with reg 7 is rdpid.
        if (!memory && in.lastRepeat != 0) return reg == 7 && in.lastRepeat == 0xF3;
        return memory ? reg == 1 : reg >= 6;
    case TRule::MemoryWith66:
        return memory || in.lastRepeat != 0 || !(p & PrefixOperandSize);
    case TRule::MovqForms:
        return !memory || in.lastRepeat == 0;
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

// The constraints of a VEX row: VEX.L, VEX.W, unused vvvv, operand form, and the VSIB of the
// gathers (a SIB byte is required).
bool PassesVexRules(const TInstruction& in) {
    const TVexPrefix& vex = in.vex;
    const uint16_t flags = vex.row->flags;
    if ((flags & VexL0) && vex.l != 0) return false;
    if ((flags & VexL1) && vex.l != 1) return false;
    if ((flags & VexW0) && vex.w != 0) return false;
    if ((flags & VexW1) && vex.w != 1) return false;
    if ((flags & VexNoV) && vex.v != 0) return false;
    if ((flags & VexMemory) && !in.memory) return false;
    if ((flags & VexRegister) && in.memory) return false;
    if ((flags & VexVsib) && (in.rm != 4 || in.mem.address16)) return false;
    // vmovss, vmovsd: the memory forms (load 0x10, store 0x11) have no vvvv operand, which
    // must then be 1111b (Intel SDM vol. 2, MOVSS/MOVSD: #UD otherwise).
    if (vex.map == 1 && (vex.opcode == 0x10 || vex.opcode == 0x11) && vex.pp >= 2 &&
        in.memory && vex.v != 0)
        return false;
    if ((flags & VexGroup) && vex.row->form != TVexForm::None) {
        // A reg-field variant without a name is undefined.
        std::string_view name = vex.row->name;
        for (int i = 0; i < in.reg; ++i)
            name.remove_prefix(name.find('|') + 1);
        if (name.substr(0, name.find('|')).empty()) return false;
    }
    return true;
}

} // namespace

bool PassesValidityRules(const TInstruction& instruction) {
    if (instruction.IsVex()) return PassesVexRules(instruction);
    const uint16_t op = instruction.info.opcode;
    if ((instruction.prefixes & PrefixLock) && !LockAllowed(instruction)) return false;
    if (!SimdPrefixAllowed(instruction)) return false;
    const uint8_t slot = RuleSlots[op >= 0x0F00 ? 256 + (op & 0xFF) : op & 0xFF];
    return slot == 0 || Satisfies(Rules[slot - 1].rule, instruction);
}

} // namespace X86
