// Opcode tables of the 32-bit x86 decoder: one 16-bit attribute word and one mnemonic index
// per opcode, for the one-byte map and for the two-byte (0x0F) map, plus the group table for
// the opcodes whose operands depend on the ModR/M reg field and on the operand form.
//
// Layout of an attribute word (the opcode maps in the Intel SDM vol. 2, appendix A, use the
// operand notation Eb, Gv, Iz ... that the named forms below repeat):
//   0xFFFF          invalid opcode
//   bits 3..5       ModR/M class: 0 none, 1 group (replace from the group table), 2..7 a ModR/M
//                   byte follows and a memory operand is a byte/word/dword/qword/tbyte/oword
//   bits 10..11     immediate: 1 one byte, 2 two bytes, 3 operand size (2 or 4)
//   bit 12          relative branch: the immediate is a displacement to the target
//   bits 13..15     registers written (register tracking): reg field, r/m, opcode register,
//                   eax, and combinations
//   bits 0..2, 6..9 operand format for the text renderer only (kinds and order)
// All tables are constant data; nothing here allocates.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace X86 {

using TAttributes = uint16_t;

inline constexpr TAttributes Invalid = 0xFFFF;

// ModR/M class (bits 3..5).
inline constexpr TAttributes ModRmMask = 0x0038;
inline constexpr TAttributes Group = 0x0008;  // replace the attribute from the group table
inline constexpr TAttributes MByte = 0x0010;  // memory operand shown as "byte"
inline constexpr TAttributes MWord = 0x0018;  // "word"
inline constexpr TAttributes MDword = 0x0020; // "dword"
inline constexpr TAttributes MQword = 0x0028; // "qword"
inline constexpr TAttributes MTbyte = 0x0030; // "tbyte"; x87 register forms: st(i)
inline constexpr TAttributes MOword = 0x0038; // "oword" (128 bits)

// Immediate (bits 10..11) and relative branch (bit 12).
inline constexpr TAttributes ImmediateMask = 0x0C00;
inline constexpr TAttributes Ib = 0x0400; // one byte
inline constexpr TAttributes Iw = 0x0800; // two bytes
inline constexpr TAttributes Iz = 0x0C00; // operand size: 2 with a 0x66 prefix, else 4
inline constexpr TAttributes Rel = 0x1000;

// Registers written (bits 13..15).
inline constexpr TAttributes WritesMask = 0xE000;
inline constexpr TAttributes WReg = 0x2000;   // the ModR/M reg field
inline constexpr TAttributes WRm = 0x4000;    // the r/m operand in register form
inline constexpr TAttributes WOp = 0x6000;    // the register in the opcode's low 3 bits
inline constexpr TAttributes WAx = 0x8000;    // eax
inline constexpr TAttributes WRegRm = 0xA000; // reg field and r/m
inline constexpr TAttributes WAxRm = 0xC000;  // eax and r/m
inline constexpr TAttributes WAxOp = 0xE000;  // eax and opcode register

// Operand format (renderer). Bits 0..2: the kind of the register-side operand.
inline constexpr TAttributes KindMask = 0x0007;
inline constexpr TAttributes KByteReg = 1; // 8-bit register of the reg field; al without ModR/M
inline constexpr TAttributes KAcc = 2;     // the accumulator: eax, ax
inline constexpr TAttributes KOpReg = 3;   // general register in the opcode's low 3 bits
inline constexpr TAttributes KReg = 4;     // general register of the reg field
inline constexpr TAttributes KSpecial = 5; // segment, control or debug register of the reg field
inline constexpr TAttributes KSt = 6;      // x87 top of stack "st"
inline constexpr TAttributes KSimd = 7;    // MMX or SSE register of the reg field
// Bit 6: the register-side operand follows the operand size (16 or 32 bits).
inline constexpr TAttributes RegSized = 0x0040;
// Bit 7: the r/m operand follows the operand size (word or dword).
inline constexpr TAttributes RmSized = 0x0080;
// Bit 8: a memory operand carries its size word ("dword ptr"): no register implies it.
inline constexpr TAttributes SizeWord = 0x0100;
// Bit 9: the r/m operand comes first (the direction bit of the encoding).
inline constexpr TAttributes RmFirst = 0x0200;

// Operand forms in the opcode-map notation (E = r/m, G = reg field, I = immediate;
// b = byte, w = word, v = word or dword by operand size).
inline constexpr TAttributes Eb_Gb = MByte | KByteReg | RmFirst;
inline constexpr TAttributes Ev_Gv = MDword | RmSized | KReg | RegSized | RmFirst;
inline constexpr TAttributes Gb_Eb = MByte | KByteReg;
inline constexpr TAttributes Gv_Ev = MDword | RmSized | KReg | RegSized;
inline constexpr TAttributes AL_Ib = KByteReg | Ib;
inline constexpr TAttributes eAX_Iz = KAcc | RegSized | Iz;
inline constexpr TAttributes Eb = MByte | SizeWord;
inline constexpr TAttributes Ev = MDword | RmSized | SizeWord;
inline constexpr TAttributes Ew = MWord | SizeWord;
inline constexpr TAttributes Eb_Ib = Eb | Ib;
inline constexpr TAttributes Ev_Ib = Ev | Ib;
inline constexpr TAttributes Ev_Iz = Ev | Iz;
inline constexpr TAttributes Jb = Ib | Rel;
inline constexpr TAttributes Jz = Iz | Rel;
inline constexpr TAttributes Zv = KOpReg | RegSized; // register in the opcode, operand size
// MMX/SSE: register of the reg field and an r/m operand of the given memory size.
inline constexpr TAttributes Vq = MQword | KSimd;
inline constexpr TAttributes Vo = MOword | KSimd;

inline constexpr int ModRmClass(TAttributes a) {
    return (a & ModRmMask) >> 3;
}
inline constexpr int ImmediateKind(TAttributes a) {
    return (a & ImmediateMask) >> 10;
}
inline constexpr int WritesKind(TAttributes a) {
    return (a & WritesMask) >> 13;
}

// One row of an opcode map as the table sources write it.
struct TOpcodeRow {
    TAttributes attributes;
    std::string_view mnemonic; // entry of the mnemonic text table; empty: none
};

// Mnemonic index of an opcode without mnemonic (invalid opcodes, prefixes).
inline constexpr uint8_t NoMnemonic = 0xFF;

extern const std::array<TAttributes, 256> OneByteAttributes;
extern const std::array<uint8_t, 256> OneByteMnemonics;
extern const std::array<TAttributes, 256> TwoByteAttributes;
extern const std::array<uint8_t, 256> TwoByteMnemonics;

// Group table: opcode byte, 8 attribute words for a memory operand (reg field 0..7), then 8
// for a register operand.
struct TGroupRow {
    uint8_t opcode;
    TAttributes forms[16];
};
inline constexpr int GroupRowCount = 10;
extern const std::array<TGroupRow, GroupRowCount> GroupTable;

// The group row of a one-byte opcode, or nullptr.
const TGroupRow* FindGroupRow(uint8_t opcode);

// x87 register forms (ModR/M 0xC0..0xFF of 0xD8..0xDF): mnemonic index by opcode - 0xD8;
// the entry's "|" variants are chosen by the reg field and "f" is prepended. An empty variant
// means the r/m field names the form (constants and controls such as fld1 or fnclex):
// X87ConstantFormName.
extern const std::array<uint8_t, 8> X87RegisterMnemonics;
// Full name ("fld1", "fchs", ...) of an x87 register form named by reg and r/m; empty when
// the encoding has no name.
std::string_view X87ConstantFormName(uint8_t opcode, int reg, int rm);

// 0x0F 0x01 register forms named by the whole ModR/M byte (xgetbv, rdtscp, monitor ...);
// empty when the byte names none (smsw and lmsw, reg 4 and 6, take any register instead).
std::string_view Group7RegisterFormName(uint8_t modRm);

// 3DNow! operation named by the suffix byte of 0x0F 0x0F; empty for undefined suffixes.
std::string_view Amd3DNowName(uint8_t suffix);
bool IsAmd3DNowSuffix(uint8_t suffix);

// Mnemonic text table: entries separated by zero bytes, indexed by mnemonic index.
std::string_view MnemonicText(uint8_t index);
int MnemonicCount();
// The whole table as one zero-separated block (first entry at offset 0).
std::string_view MnemonicBlock();

} // namespace X86
