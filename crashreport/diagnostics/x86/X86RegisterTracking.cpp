// Register tracking: which general registers hold constants loaded by the code itself.
// mov reg, imm32 and mov r/m32, imm32 (register form) load a constant, mov reg, reg copies a
// known value; every other write makes the register unknown. Writing too much "unknown" only
// costs resolved targets, never correctness, so doubtful cases forget.
#include "crashreport/diagnostics/x86/X86Decoder.h"

namespace X86 {
namespace {

enum : uint8_t {
    EAX = 0x01,
    ECX = 0x02,
    EDX = 0x04,
    EBX = 0x08,
    EBP = 0x20,
    ESI = 0x40,
    EDI = 0x80,
    ALL = 0xFF,
};
constexpr int Esp = 4;

// Writes the attribute word does not name.
struct TImplicitWrite {
    uint16_t opcode;
    uint8_t registers;
};

constexpr TImplicitWrite ImplicitWrites[] = {
    {0x61, ALL},                     // popad
    {0x6C, EDI | ECX},               // insb (with rep: ecx)
    {0x6D, EDI | ECX},               // insd
    {0x6E, ESI | ECX},               // outsb
    {0x6F, ESI | ECX},               // outsd
    {0x99, EDX},                     // cdq
    {0xA4, ESI | EDI | ECX},         // movsb
    {0xA5, ESI | EDI | ECX},         // movsd
    {0xA6, ESI | EDI | ECX},         // cmpsb
    {0xA7, ESI | EDI | ECX},         // cmpsd
    {0xAA, EDI | ECX},               // stosb
    {0xAB, EDI | ECX},               // stosd
    {0xAC, ESI | ECX},               // lodsb
    {0xAD, ESI | ECX},               // lodsd
    {0xAE, EDI | ECX},               // scasb
    {0xAF, EDI | ECX},               // scasd
    {0xC8, EBP},                     // enter
    {0xC9, EBP},                     // leave
    {0xCD, EAX | ECX | EDX},         // int: system calls return in eax
    {0xDF, EAX},                     // fnstsw ax
    {0xE0, ECX},                     // loopne
    {0xE1, ECX},                     // loope
    {0xE2, ECX},                     // loop
    {0xF7, EDX},                     // mul, imul, div, idiv: edx:eax
    {0x0F01, EAX | ECX | EDX},       // rdtscp and the system forms
    {0x0F05, EAX | ECX},             // syscall
    {0x0F31, EAX | EDX},             // rdtsc
    {0x0F32, EAX | EDX},             // rdmsr
    {0x0F33, EAX | EDX},             // rdpmc
    {0x0F34, ECX | EDX},             // sysenter
    {0x0F35, ECX | EDX},             // sysexit
    {0x0F37, EAX | EBX},             // getsec
    {0x0FA2, EAX | EBX | ECX | EDX}, // cpuid
    {0x0FC7, ALL},                   // cmpxchg8b: edx:eax; rdrand, rdseed: r/m
};

uint8_t ImplicitWritesOf(uint16_t opcode) {
    for (const TImplicitWrite& w : ImplicitWrites)
        if (w.opcode == opcode) return w.registers;
    return 0;
}

// Register number written by a byte or full-size operand: ah..bh are parts of eax..ebx.
uint8_t Bit(int reg, bool byteSized) {
    return static_cast<uint8_t>(1 << (byteSized ? reg & 3 : reg));
}

uint8_t ExplicitWritesOf(const TInstruction& in) {
    const TAttributes a = in.attributes;
    const TAttributes kind = a & KindMask;
    const bool regByte = kind == KByteReg || (kind == KOpReg && !(a & RegSized));
    const bool rmByte = (a & ModRmMask) == MByte && !(a & RmSized);
    const uint8_t regField = Bit(in.reg, regByte);
    const uint8_t rmRegister = in.memory ? 0 : Bit(in.rm, rmByte);
    const uint8_t opRegister = Bit(in.OpcodeByte() & 7, regByte);
    switch (WritesKind(a)) {
    case 1:
        return regField;
    case 2:
        return rmRegister;
    case 3:
        return opRegister;
    case 4:
        return EAX;
    case 5:
        return regField | rmRegister;
    case 6:
        return EAX | rmRegister;
    case 7:
        return EAX | opRegister;
    default:
        return 0;
    }
}

void Load(TRegisterState& state, int reg, uint32_t value, uint32_t source) {
    if (reg == Esp) return; // the stack pointer moves with every push: never a constant
    state.values[reg] = value;
    state.sources[reg] = value ? source : 0;
}

// mov forms that load a constant or copy a known value; false when the instruction is none.
bool TrackMove(const TInstruction& in, TRegisterState& state) {
    if (in.prefixes & PrefixOperandSize) return false; // 16-bit: only part of the register
    const uint16_t op = in.info.opcode;
    const uint32_t imm = static_cast<uint32_t>(in.immediate);
    if (op >= 0xB8 && op <= 0xBF) {
        Load(state, op & 7, imm, in.immediateLocation);
    } else if (op == 0xC7 && !in.memory && in.reg == 0) {
        Load(state, in.rm, imm, in.immediateLocation);
    } else if (op == 0x8B && !in.memory) {
        Load(state, in.reg, state.values[in.rm], state.sources[in.rm]);
    } else if (op == 0x89 && !in.memory) {
        Load(state, in.rm, state.values[in.reg], state.sources[in.reg]);
    } else {
        return false;
    }
    return true;
}

} // namespace

void TrackRegisters(const TInstruction& in, TRegisterState& state) {
    if (in.IsVex()) { // only the BMI forms and a few extractions write general registers
        if (in.vex.row->flags & VexWritesGeneral) state.ForgetMask(ALL);
        return;
    }
    if (TrackMove(in, state)) return;
    uint8_t forget = ExplicitWritesOf(in) | ImplicitWritesOf(in.info.opcode);
    // A called routine may change the scratch registers of every x86 calling convention.
    const uint16_t op = in.info.opcode;
    if (in.info.isCall || op == 0xE8 || op == 0x9A) forget |= EAX | ECX | EDX;
    state.ForgetMask(forget);
}

} // namespace X86
