// Decoder for one 32-bit x86 instruction: length, validity, call or jump target, and the
// register tracking that resolves calls through registers loaded with constants.
//
// All memory is read through an IMemoryReader, so decoding code that cannot be read yields
// an invalid instruction instead of a fault. Addresses are 32-bit values of the analysed
// process; the reader decides how they map to memory. Nothing here allocates or throws.
#pragma once

#include "crashreport/diagnostics/x86/X86Opcodes.h"
#include "crashreport/diagnostics/x86/X86Vex.h"

#include <cstdint>

namespace X86 {

// Source of code and data bytes. The program plugs in the guarded memory read of its own
// process; tests use byte buffers with holes.
class IMemoryReader {
public:
    virtual ~IMemoryReader() = default;
    // Copies count bytes at address to destination. Returns false (destination unspecified)
    // when any of the bytes cannot be read; never faults.
    virtual bool Read(uint32_t address, void* destination, uint32_t count) = 0;
};

// Known values of the eight general registers in encoding order (eax, ecx, edx, ebx, esp,
// ebp, esi, edi); 0 = unknown. Each known value remembers where its constant lies (the
// immediate of the mov that loaded it), which becomes the operand location of a call or
// jump through that register.
struct TRegisterState {
    uint32_t values[8] = {};
    uint32_t sources[8] = {};

    bool SameValues(const TRegisterState& other) const;
    // Keeps only the values (and sources) on which both states agree.
    void MergeWith(const TRegisterState& other);
    void Forget(int reg) { values[reg & 7] = sources[reg & 7] = 0; }
    void ForgetMask(uint8_t mask);
};

// The decoded instruction as its users need it. All fields zero before decoding.
struct TCodeInfo {
    bool valid = false;
    uint16_t opcode = 0;          // one-byte opcode, or 0x0F00 + second byte
    uint8_t modRm = 0;            // the ModR/M byte when present
    bool isCall = false;          // near relative, far or indirect call
    bool isJump = false;          // relative, conditional, far or indirect jump
    bool relativeTarget = false;  // the target is encoded as a displacement
    uint32_t target = 0;          // resolved target; 0 when unknown
    uint32_t operandLocation = 0; // where the target's encoding lies: the displacement, or
                                  // the immediate that loaded the register
    uint32_t pointerLocation = 0; // indirect through memory: address of the pointer
    int32_t operandSize = 0;      // size of the target operand: 1, 2 or 4
    bool enlargeable = false;     // relative branch other than loop/loope/loopne/jecxz
    uint32_t start = 0;           // first byte
    uint32_t end = 0;             // first byte after the instruction (after the bytes read
                                  // when invalid)
};

// Prefix flags of a decoded instruction.
enum TPrefix : uint8_t {
    PrefixOperandSize = 0x01, // 0x66
    PrefixAddressSize = 0x02, // 0x67
    PrefixLock = 0x04,        // 0xF0
    PrefixRepne = 0x08,       // 0xF2
    PrefixRep = 0x10,         // 0xF3
};

// Why an instruction is invalid.
enum class TInvalidReason : uint8_t {
    None,
    Unreadable,        // a byte of the instruction cannot be read
    TooLong,           // more than 15 bytes
    UndefinedOpcode,   // the opcode (or its group form) is not in the decoded sets
    ValidityRule,      // the encoding is rejected by the validity rules
    UnreadablePointer, // jump or call through a pointer that cannot be read
};

inline constexpr int NoRegister = -1;
inline constexpr int MaxInstructionLength = 15;

// A ModR/M memory operand. Register numbers are the encoding's (16-bit addressing: bx bp si
// di as 3 5 6 7, like their 32-bit counterparts).
struct TMemoryOperand {
    int8_t base = NoRegister;
    int8_t index = NoRegister;
    uint8_t scale = 1;
    uint8_t displacementSize = 0; // 0, 1, 2 or 4 bytes in the encoding
    int32_t displacement = 0;     // sign-extended
    uint32_t displacementLocation = 0;
    bool address16 = false;
    bool hasSib = false;
    uint8_t sib = 0; // the SIB byte as read (VSIB: its index names a vector register)
    bool IsBareDisplacement() const { return base == NoRegister && index == NoRegister; }
};

// The fields of a VEX prefix (0xC4/0xC5), decoded: vvvv and the W/R bits un-inverted.
struct TVexPrefix {
    const TVexRow* row = nullptr; // null: no VEX prefix
    uint8_t map = 0;              // 1 = 0x0F, 2 = 0x0F 0x38, 3 = 0x0F 0x3A
    uint8_t opcode = 0;
    uint8_t pp = 0; // implied prefix: 0 none, 1 0x66, 2 0xF3, 3 0xF2
    uint8_t l = 0;  // vector length: 0 = 128 bits, 1 = 256 bits
    uint8_t w = 0;
    uint8_t v = 0; // the register named by vvvv (bit 3 ignored in 32-bit mode)
};

// Everything the text renderer needs besides TCodeInfo.
struct TInstruction {
    TCodeInfo info;
    TAttributes attributes = 0; // after replacement from the group table
    uint8_t mnemonic = NoMnemonic;
    uint8_t prefixes = 0;        // TPrefix flags
    uint8_t lastRepeat = 0;      // 0xF2 or 0xF3, whichever came last; 0 none
    int8_t segment = NoRegister; // segment override: 0..5 = es cs ss ds fs gs
    bool hasModRm = false;
    bool memory = false; // the r/m operand is in memory
    uint8_t mod = 0, reg = 0, rm = 0;
    TMemoryOperand mem;
    uint8_t immediateSize = 0; // bytes: 0, 1, 2, 3 (enter), 4, 6 (far pointer)
    int32_t immediate = 0;     // sign-extended; enter: the 16-bit size; far: the offset
    uint16_t immediate2 = 0;   // enter: the nesting level; far pointer: the selector
    uint32_t immediateLocation = 0;
    TVexPrefix vex; // info.opcode is then the escape byte 0xC4 or 0xC5
    TInvalidReason invalidReason = TInvalidReason::None;
    uint8_t byteCount = 0; // bytes read, at most MaxInstructionLength
    uint8_t bytes[MaxInstructionLength] = {};

    int OperandSize() const { return (prefixes & PrefixOperandSize) ? 2 : 4; }
    // xbegin (0xC7 0xF8): a relative branch to the abort handler, outside the Rel attribute.
    bool IsXbegin() const { return info.opcode == 0xC7 && info.modRm == 0xF8; }
    bool IsRelativeBranch() const { return (attributes & Rel) || IsXbegin(); }
    // Target of a relative branch: end + displacement, cut to 16 bits under a 0x66 prefix
    // (Intel SDM vol. 2, Jcc/JMP/CALL/XBEGIN: "IF OperandSize = 16 THEN EIP AND 0000FFFFH").
    uint32_t RelativeTarget() const {
        const uint32_t target = info.end + static_cast<uint32_t>(immediate);
        return (prefixes & PrefixOperandSize) ? target & 0xFFFF : target;
    }
    bool IsTwoByte() const { return info.opcode >= 0x0F00; }
    uint8_t OpcodeByte() const { return static_cast<uint8_t>(info.opcode & 0xFF); }
    bool IsVex() const { return vex.row != nullptr; }
};

// Decodes the instruction at address. With trackRegisters and a state, calls and jumps
// through registers of known value get their targets and the state is advanced past the
// instruction; otherwise state is neither read nor changed (it may be null).
TCodeInfo DecodeInstruction(IMemoryReader& memory, uint32_t address, TRegisterState* state,
                            bool trackRegisters);
// The same, with the parts the text renderer needs. Returns out.info.valid.
bool DecodeInstructionParts(IMemoryReader& memory, uint32_t address, TRegisterState* state,
                            bool trackRegisters, TInstruction& out);

// Validity rules that depend on more than the attribute word (ModR/M, prefixes, 3DNow!
// suffix, LOCK, the VEX row's constraints). Used by the decoder once the instruction has
// been read.
bool PassesValidityRules(const TInstruction& instruction);

// Register tracking for one decoded, valid instruction (called by the decoder).
void TrackRegisters(const TInstruction& instruction, TRegisterState& state);

} // namespace X86
