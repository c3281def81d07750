// Operand texts of one decoded instruction, in the order the encoding's direction bit gives.
#include "crashreport/diagnostics/x86/DisAsmInstruction.h"

#include <string_view>

namespace X86 {
namespace {

constexpr std::string_view Reg8[8] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
constexpr std::string_view Reg16[8] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
constexpr std::string_view Reg32[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
constexpr std::string_view Segments[8] = {"es", "cs", "ss", "ds", "fs", "gs", "?6", "?7"};
constexpr std::string_view SizeWords[8] = {"",      "",      "byte",  "word",
                                           "dword", "qword", "tbyte", "oword"};

bool IsX87(const TInstruction& in) {
    return in.info.opcode >= 0xD8 && in.info.opcode <= 0xDF;
}

std::string GeneralRegister(int number, int size) {
    const std::string_view* table = size == 1 ? Reg8 : size == 2 ? Reg16 : Reg32;
    return std::string(table[number & 7]);
}

std::string SimdRegister(TSimdClass cls, int number) {
    if (cls == TSimdClass::General) return GeneralRegister(number, 4);
    return Cat({cls == TSimdClass::Xmm ? "xmm" : "mm", std::to_string(number & 7)});
}

std::string X87Register(int number) {
    return number == 0 ? "st" : Cat({"st(", std::to_string(number), ")"});
}

// Size of a general r/m operand in bytes.
int RmSize(const TInstruction& in) {
    const TAttributes a = in.attributes;
    if (a & RmSized) return in.OperandSize();
    // Stores of a segment register, sldt, str and smsw into a register write all of it
    // (r32, or r16 under 0x66); lmsw reads a 16-bit register.
    const uint16_t op = in.info.opcode;
    if (op == 0x8C || (op == 0x0F00 && in.reg < 2) || (op == 0x0F01 && in.reg == 4))
        return in.OperandSize();
    // lar, lsl: r32/m16 (r16/m16 under 0x66); rdrand, rdseed: r16 under 0x66 (rdpid r32).
    if (op == 0x0F02 || op == 0x0F03 || (op == 0x0FC7 && in.lastRepeat == 0))
        return in.OperandSize();
    if (op == 0x0F01 && in.reg == 6) return 2;
    switch (a & ModRmMask) {
    case MByte:
        return 1;
    case MWord:
        return 2;
    default:
        return 4;
    }
}

// The size word of a memory operand: empty where a register implies the size, or where the
// operand has no size (descriptor tables, x87 environments, fxsave images).
std::string_view SizeWordOf(const TInstruction& in, const TSimdShape& simd) {
    if (simd.reg != TSimdClass::None || simd.rm != TSimdClass::None)
        return SizeWords[ModRmClass(simd.memorySize)];
    const TAttributes a = in.attributes;
    if (!(a & SizeWord)) return {};
    const uint16_t op = in.info.opcode;
    const int cls = ModRmClass(a);
    if (IsX87(in) && cls == ModRmClass(MByte)) return {};
    if (op == 0x0F01 && in.reg < 4) return {};
    if (op == 0x0F01 && (in.reg == 4 || in.reg == 6)) return "word"; // smsw, lmsw m16
    if (op == 0x0FAE && in.reg < 2) return {};
    if (op == 0x0FAE && (in.reg == 2 || in.reg == 3)) return "dword"; // mxcsr, any prefix
    if (op == 0x0FAE && in.reg == 7) return "byte"; // clflush
    // Far pointers: m16:32, or m16:16 (4 bytes) under 0x66.
    if (op == 0xFF && (in.reg == 3 || in.reg == 5)) return in.OperandSize() == 2 ? "dword" : "fword";
    if (a & RmSized) return in.OperandSize() == 2 ? "word" : "dword";
    return SizeWords[cls];
}

std::string MemoryText(const TInstruction& in, const TMemoryOperand& mem,
                       std::string_view sizeWord) {
    std::string text;
    if (!sizeWord.empty()) text.append(sizeWord).append(" ptr ");
    if (in.segment != NoRegister) text.append(Segments[in.segment]).append(":");
    std::string inside;
    const int registerSize = mem.address16 ? 2 : 4;
    if (mem.base != NoRegister) inside += GeneralRegister(mem.base, registerSize);
    if (in.IsVex() && (in.vex.row->flags & VexVsib)) {
        // VSIB: the index is a vector register, index 4 included (Intel SDM vol. 2, 2.3.12).
        const bool ymm = in.vex.l != 0;
        inside += Cat({"+", ymm ? "ymm" : "xmm", std::to_string((mem.sib >> 3) & 7)});
        if (mem.sib >> 6) inside += Cat({"*", std::to_string(1 << (mem.sib >> 6))});
    } else if (mem.index != NoRegister) {
        inside += Cat({"+", GeneralRegister(mem.index, registerSize)});
        // "*1" stays when there is no base: [ebp*1+disp] is an index with segment ds, while
        // [ebp+disp] would read as a base with segment ss.
        if (mem.scale > 1 || mem.base == NoRegister)
            inside += Cat({"*", std::to_string(mem.scale)});
    }
    if (mem.IsBareDisplacement() && inside.empty()) {
        const uint32_t value = static_cast<uint32_t>(mem.displacement);
        inside = UnsignedNumber(mem.address16 ? value & 0xFFFF : value);
    } else if (mem.displacement != 0) {
        inside += SignedNumber(mem.displacement, true);
    }
    if (!inside.empty() && inside[0] == '+') inside.erase(0, 1);
    return Cat({text, "[", inside, "]"});
}

std::string RmText(const TInstruction& in, const TSimdShape& simd) {
    if (in.memory) return MemoryText(in, in.mem, SizeWordOf(in, simd));
    if (IsX87(in)) return X87Register(in.rm);
    if (simd.rm != TSimdClass::None) return SimdRegister(simd.rm, in.rm);
    return GeneralRegister(in.rm, RmSize(in));
}

std::string SpecialRegister(const TInstruction& in) {
    switch (in.info.opcode) {
    case 0x0F20:
    case 0x0F22:
        return Cat({"cr", std::to_string(in.reg)});
    case 0x0F21:
    case 0x0F23:
        return Cat({"dr", std::to_string(in.reg)});
    default:
        return std::string(Segments[in.reg]);
    }
}

// The operand named by the reg field, the opcode or implicitly (al, eax, st).
std::string RegisterSideText(const TInstruction& in, const TSimdShape& simd) {
    const TAttributes a = in.attributes;
    const int size = (a & RegSized) ? in.OperandSize() : 4;
    switch (a & KindMask) {
    case KByteReg:
        return in.hasModRm ? GeneralRegister(in.reg, 1) : "al";
    case KAcc:
        return GeneralRegister(0, size);
    case KOpReg:
        return GeneralRegister(in.OpcodeByte() & 7, (a & RegSized) ? size : 1);
    case KReg:
        if (simd.reg != TSimdClass::None) return SimdRegister(simd.reg, in.reg);
        return GeneralRegister(in.reg, (a & RegSized) ? size : (a & ModRmMask) == MWord ? 2 : 4);
    case KSpecial:
        return SpecialRegister(in);
    case KSt:
        return "st";
    case KSimd:
        return SimdRegister(simd.reg, in.reg);
    default:
        return {};
    }
}

std::string ImmediateText(const TInstruction& in) {
    const uint16_t op = in.info.opcode;
    // Sign-extended byte immediates of word/dword operations read best as signed numbers.
    if (in.immediateSize == 1 && (op == 0x83 || op == 0x6A || op == 0x6B))
        return SignedNumber(in.immediate, false);
    uint32_t value = static_cast<uint32_t>(in.immediate);
    if (in.immediateSize == 1) value &= 0xFF;
    if (in.immediateSize == 2) value &= 0xFFFF;
    return UnsignedNumber(value);
}

std::string TargetText(uint32_t target, const ITargetLabels* labels) {
    if (labels) {
        std::string label = labels->LabelAt(target);
        if (!label.empty()) return label;
    }
    return Address8(target);
}

struct TOperandList {
    std::string items[MaxOperands];
    int count = 0;
    void Add(std::string text) {
        if (count < MaxOperands && !text.empty()) items[count++] = std::move(text);
    }
};

// Operands of instructions without ModR/M byte whose form the attribute does not tell.
bool AddSpecialOperands(const TInstruction& in, const ITargetLabels* labels, TOperandList& list) {
    const uint16_t op = in.info.opcode;
    if (in.attributes & Rel) {
        list.Add(TargetText(in.RelativeTarget(), labels));
    } else if (op == 0x9A || op == 0xEA) {
        list.Add(Cat({"far $", HexDigits(in.immediate2), ":$",
                      HexDigits(static_cast<uint32_t>(in.immediate))}));
    } else if (op == 0xC8) {
        list.Add(UnsignedNumber(static_cast<uint32_t>(in.immediate)));
        list.Add(UnsignedNumber(in.immediate2));
    } else if (op >= 0xA0 && op <= 0xA3) {
        TMemoryOperand offset;
        offset.displacement = in.immediate;
        offset.address16 = in.prefixes & PrefixAddressSize;
        list.Add(MemoryText(in, offset, {}));
    } else if (op >= 0x91 && op <= 0x97) {
        list.Add(GeneralRegister(0, in.OperandSize()));
    } else if (op >= 0xEC && op <= 0xEF) {
        list.Add("dx");
    } else {
        return false;
    }
    return true;
}

// String instructions and xlat: their memory operands, shown only when a segment override
// or 16-bit addressing changes them from es:[edi] and ds:[esi] (ds:[ebx] for xlat).
void AddStringOperands(const TInstruction& in, TOperandList& list) {
    const uint16_t op = in.info.opcode;
    const bool string = (op >= 0x6C && op <= 0x6F) || (op >= 0xA4 && op <= 0xA7) ||
                        (op >= 0xAA && op <= 0xAF) || op == 0xD7;
    if (!string || (in.segment == NoRegister && !(in.prefixes & PrefixAddressSize))) return;
    const bool a16 = in.prefixes & PrefixAddressSize;
    const std::string_view source = a16 ? "[si]" : "[esi]";
    const std::string_view segment = in.segment == NoRegister ? "ds" : Segments[in.segment];
    const std::string destination = Cat({"es:", a16 ? "[di]" : "[edi]"});
    const std::string read = Cat({segment, ":", op == 0xD7 ? (a16 ? "[bx]" : "[ebx]") : source});
    const bool reads = op == 0x6E || op == 0x6F || (op >= 0xA4 && op <= 0xA7) || op == 0xAC ||
                       op == 0xAD || op == 0xD7;
    const bool writes = op == 0x6C || op == 0x6D || op == 0xA4 || op == 0xA5 || op == 0xA6 ||
                        op == 0xA7 || op == 0xAA || op == 0xAB || op == 0xAE || op == 0xAF;
    // cmps compares ds:[esi] with es:[edi], in that order (Intel SDM vol. 2, CMPS).
    const bool compare = op == 0xA6 || op == 0xA7;
    if (reads && compare) list.Add(read);
    if (writes) list.Add(destination);
    if (reads && !compare) list.Add(read);
}

void AddTrailingOperands(const TInstruction& in, TOperandList& list) {
    const uint16_t op = in.info.opcode;
    // loop, loope, loopne count with cx under 16-bit addressing (jcxz is named instead).
    if (op >= 0xE0 && op <= 0xE2 && (in.prefixes & PrefixAddressSize)) list.Add("cx");
    if (op == 0xD0 || op == 0xD1) list.Add("1");
    if (op == 0xD2 || op == 0xD3 || op == 0x0FA5 || op == 0x0FAD) list.Add("cl");
    if (op == 0xDF && in.info.modRm == 0xE0) list.Add("ax"); // fnstsw ax
}

} // namespace

std::string MemoryOperandText(const TInstruction& in, std::string_view sizeWord) {
    return MemoryText(in, in.mem, sizeWord);
}

TInstructionText InstructionText(const TInstruction& in, const ITargetLabels* labels) {
    if (in.IsVex()) return VexInstructionText(in);
    TInstructionText result;
    const TMnemonicChoice mnemonic = MnemonicOf(in);
    result.mnemonic = mnemonic.text;
    if (in.prefixes & PrefixLock) result.prefix = "lock ";
    // In the two-byte map 0xF2/0xF3 select operations; only string operations repeat.
    if (!mnemonic.repeatConsumed && in.lastRepeat && !in.IsTwoByte())
        result.prefix += in.lastRepeat == 0xF2 ? "repne " : "rep ";
    // Register forms of x87 operations named by the r/m field, the fences and the 0x0F 0x01
    // forms named by the whole ModR/M byte (xgetbv, rdtscp ...) have no operands.
    const bool fence = in.info.opcode == 0x0FAE && !in.memory;
    const bool named = in.info.opcode == 0x0F01 && !in.memory &&
                       !Group7RegisterFormName(in.info.modRm).empty();
    if (in.IsXbegin()) {
        result.operands[result.operandCount++] = TargetText(in.RelativeTarget(), labels);
        return result;
    }
    if (in.info.opcode == 0xC6 && in.info.modRm == 0xF8) { // xabort imm8
        result.operands[result.operandCount++] = ImmediateText(in);
        return result;
    }
    if (fence || named ||
        (IsX87(in) && !in.memory && X87ConstantFormName(in.OpcodeByte(), in.reg, in.rm).size())) {
        TOperandList list;
        AddTrailingOperands(in, list);
        for (int i = 0; i < list.count; ++i)
            result.operands[i] = list.items[i];
        result.operandCount = list.count;
        return result;
    }
    const TSimdShape simd = SimdShapeOf(in, mnemonic.text);
    const bool simdOrder = simd.reg != TSimdClass::None || simd.rm != TSimdClass::None;
    const bool rmFirst = simdOrder ? simd.rmFirst : (in.attributes & RmFirst) != 0;
    TOperandList list;
    list.Add(RegisterSideText(in, simd));
    if (in.hasModRm) list.Add(RmText(in, simd));
    if (!AddSpecialOperands(in, labels, list) && in.immediateSize > 0 && in.info.opcode != 0x0F0F)
        list.Add(ImmediateText(in));
    AddStringOperands(in, list);
    AddTrailingOperands(in, list);
    if (rmFirst && list.count >= 2) std::swap(list.items[0], list.items[1]);
    for (int i = 0; i < list.count; ++i)
        result.operands[i] = std::move(list.items[i]);
    result.operandCount = list.count;
    return result;
}

std::string FormatInstruction(const TInstruction& in, const ITargetLabels* labels) {
    const TInstructionText text = InstructionText(in, labels);
    std::string line = text.prefix + text.mnemonic;
    for (int i = 0; i < text.operandCount; ++i)
        line += Cat({i == 0 ? " " : ", ", text.operands[i]});
    return line;
}

} // namespace X86
