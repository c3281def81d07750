// Decoding of one instruction: prefixes, opcode, ModR/M, SIB, displacement, immediate
// (Intel SDM vol. 2, chapter 2 "Instruction format"), then validity, branch target and
// register tracking.
#include "crashreport/diagnostics/x86/X86Decoder.h"

namespace X86 {
namespace {

// Hands out the instruction's bytes one at a time. Reads ahead in one request up to the end
// of the page (readability changes only at page boundaries in a real process); when that
// request fails, single bytes are tried so that only the bytes the instruction really uses
// decide its validity.
class TByteFetcher {
public:
    TByteFetcher(IMemoryReader& memory, TInstruction& out) : memory_(memory), out_(out) {}

    bool Next(uint8_t& value) {
        if (out_.byteCount >= MaxInstructionLength) {
            out_.invalidReason = TInvalidReason::TooLong;
            return false;
        }
        if (out_.byteCount >= available_ && !Fill()) {
            out_.invalidReason = TInvalidReason::Unreadable;
            return false;
        }
        value = out_.bytes[out_.byteCount++];
        return true;
    }

    // Little-endian value of size bytes, sign-extended to 32 bits.
    bool Value(int size, int32_t& value) {
        uint32_t result = 0;
        for (int i = 0; i < size; ++i) {
            uint8_t b;
            if (!Next(b)) return false;
            result |= static_cast<uint32_t>(b) << (8 * i);
        }
        if (size == 1) result = static_cast<uint32_t>(static_cast<int8_t>(result));
        if (size == 2) result = static_cast<uint32_t>(static_cast<int16_t>(result));
        value = static_cast<int32_t>(result);
        return true;
    }

    // The next byte without consuming it.
    bool Peek(uint8_t& value) {
        if (!Next(value)) return false;
        --out_.byteCount;
        return true;
    }

    uint32_t Position() const { return out_.info.start + out_.byteCount; }

private:
    bool Fill() {
        const uint32_t at = out_.info.start + available_;
        if (at < out_.info.start) return false; // ran past the end of the address space
        const uint32_t toPageEnd = 0x1000 - (at & 0xFFF);
        uint32_t want = MaxInstructionLength - available_;
        if (want > toPageEnd) want = toPageEnd;
        if (memory_.Read(at, out_.bytes + available_, want)) {
            available_ += want;
            return true;
        }
        if (want > 1 && memory_.Read(at, out_.bytes + available_, 1)) {
            available_ += 1;
            return true;
        }
        return false;
    }

    IMemoryReader& memory_;
    TInstruction& out_;
    uint32_t available_ = 0;
};

// Segment register selected by a prefix byte, or -1.
int SegmentOfPrefix(uint8_t b) {
    switch (b) {
    case 0x26:
        return 0;
    case 0x2E:
        return 1;
    case 0x36:
        return 2;
    case 0x3E:
        return 3;
    case 0x64:
        return 4;
    case 0x65:
        return 5;
    default:
        return NoRegister;
    }
}

// Consumes prefix bytes; leaves the first non-prefix byte in b.
bool ReadPrefixes(TByteFetcher& fetch, TInstruction& out, uint8_t& b) {
    for (;;) {
        if (!fetch.Next(b)) return false;
        const int segment = SegmentOfPrefix(b);
        if (segment != NoRegister) {
            out.segment = static_cast<int8_t>(segment);
        } else if (b == 0x66) {
            out.prefixes |= PrefixOperandSize;
        } else if (b == 0x67) {
            out.prefixes |= PrefixAddressSize;
        } else if (b == 0xF0) {
            out.prefixes |= PrefixLock;
        } else if (b == 0xF2 || b == 0xF3) {
            out.prefixes |= b == 0xF2 ? PrefixRepne : PrefixRep;
            out.lastRepeat = b;
        } else {
            return true;
        }
    }
}

// 16-bit addressing, r/m 0..7: bx+si, bx+di, bp+si, bp+di, si, di, bp, bx.
constexpr int8_t Base16[8] = {3, 3, 5, 5, 6, 7, 5, 3};
constexpr int8_t Index16[8] = {6, 7, 6, 7, NoRegister, NoRegister, NoRegister, NoRegister};

bool Undefined(TInstruction& out) {
    out.invalidReason = TInvalidReason::UndefinedOpcode;
    return false;
}

bool ReadMemoryOperand(TByteFetcher& fetch, TInstruction& out) {
    TMemoryOperand& mem = out.mem;
    int displacementSize = 0;
    if (out.prefixes & PrefixAddressSize) {
        mem.address16 = true;
        if (out.mod == 0 && out.rm == 6) {
            displacementSize = 2;
        } else {
            mem.base = Base16[out.rm];
            mem.index = Index16[out.rm];
            displacementSize = out.mod == 1 ? 1 : out.mod == 2 ? 2 : 0;
        }
    } else {
        int base = out.rm;
        if (out.rm == 4) {
            uint8_t sib;
            if (!fetch.Next(sib)) return false;
            mem.hasSib = true;
            mem.sib = sib;
            base = sib & 7;
            const int index = (sib >> 3) & 7;
            if (index != 4) {
                mem.index = static_cast<int8_t>(index);
                mem.scale = static_cast<uint8_t>(1 << (sib >> 6));
            }
        }
        if (out.mod == 0 && base == 5) {
            displacementSize = 4;
        } else {
            mem.base = static_cast<int8_t>(base);
            displacementSize = out.mod == 1 ? 1 : out.mod == 2 ? 4 : 0;
        }
    }
    mem.displacementSize = static_cast<uint8_t>(displacementSize);
    mem.displacementLocation = fetch.Position();
    return displacementSize == 0 || fetch.Value(displacementSize, mem.displacement);
}

bool ReadModRm(TByteFetcher& fetch, TInstruction& out) {
    uint8_t m;
    if (!fetch.Next(m)) return false;
    out.hasModRm = true;
    out.info.modRm = m;
    out.mod = m >> 6;
    out.reg = (m >> 3) & 7;
    out.rm = m & 7;
    out.memory = out.mod != 3;
    if (out.memory && !ReadMemoryOperand(fetch, out)) return false;
    if (ModRmClass(out.attributes) == ModRmClass(Group)) {
        const TGroupRow* row = FindGroupRow(static_cast<uint8_t>(out.info.opcode));
        if (!row) return Undefined(out);
        out.attributes = row->forms[(out.memory ? 0 : 8) + out.reg];
        if (out.attributes == Invalid) return Undefined(out);
    }
    return true;
}

// Immediate size in bytes, with the cases the attribute word does not give.
int ImmediateSizeOf(const TInstruction& out) {
    switch (ImmediateKind(out.attributes)) {
    case 1:
        return 1;
    case 2:
        return 2;
    case 3:
        return out.OperandSize();
    default:
        break;
    }
    const uint16_t op = out.info.opcode;
    if (op == 0x9A || op == 0xEA) return out.OperandSize() + 2; // far pointer
    if (op >= 0xA0 && op <= 0xA3) return (out.prefixes & PrefixAddressSize) ? 2 : 4;
    if (op == 0xC8) return 3; // enter: size and nesting level
    return 0;
}

bool ReadImmediate(TByteFetcher& fetch, TInstruction& out) {
    const int size = ImmediateSizeOf(out);
    out.immediateSize = static_cast<uint8_t>(size);
    out.immediateLocation = fetch.Position();
    if (size == 0) return true;
    const uint16_t op = out.info.opcode;
    int32_t second = 0;
    if (op == 0xC8) {
        if (!fetch.Value(2, out.immediate) || !fetch.Value(1, second)) return false;
        out.immediate &= 0xFFFF;
        out.immediate2 = static_cast<uint16_t>(second & 0xFF);
        return true;
    }
    if (op == 0x9A || op == 0xEA) {
        if (!fetch.Value(out.OperandSize(), out.immediate) || !fetch.Value(2, second)) return false;
        if (out.OperandSize() == 2) out.immediate &= 0xFFFF; // ptr16:16: an unsigned offset
        out.immediate2 = static_cast<uint16_t>(second);
        return true;
    }
    return fetch.Value(size, out.immediate);
}

// VEX prefix (Intel SDM vol. 2, 2.3.5): 0xC5 R.vvvv.L.pp, or 0xC4 R.X.B.mmmmm W.vvvv.L.pp,
// then the opcode byte of map mmmmm, ModR/M (all but vzeroupper/vzeroall), SIB, displacement
// and the imm8 of the forms that have one.
bool ReadVex(TByteFetcher& fetch, TInstruction& out, uint8_t escape) {
    out.info.opcode = escape;
    out.mnemonic = NoMnemonic;
    uint8_t b1, b2;
    if (!fetch.Next(b1)) return false;
    TVexPrefix& vex = out.vex;
    if (escape == 0xC5) {
        vex.map = 1;
        b2 = b1;
    } else {
        vex.map = b1 & 0x1F;
        if (!fetch.Next(b2)) return false;
        vex.w = b2 >> 7;
    }
    vex.v = static_cast<uint8_t>((~b2 >> 3) & 7);
    vex.l = (b2 >> 2) & 1;
    vex.pp = b2 & 3;
    if (!fetch.Next(vex.opcode)) return false;
    // A legacy 0x66/0xF2/0xF3 or LOCK prefix before VEX raises #UD.
    if (out.prefixes & (PrefixOperandSize | PrefixRepne | PrefixRep | PrefixLock)) {
        out.invalidReason = TInvalidReason::ValidityRule;
        return false;
    }
    vex.row = FindVexRow(vex.map, vex.opcode, vex.pp);
    if (!vex.row) return Undefined(out);
    out.attributes = vex.row->form == TVexForm::None ? 0 : MOword;
    if (ModRmClass(out.attributes) != 0 && !ReadModRm(fetch, out)) return false;
    out.immediateLocation = fetch.Position();
    if (!VexFormHasImmediate(vex.row->form)) return true;
    out.immediateSize = 1;
    return fetch.Value(1, out.immediate);
}

// 0xC4/0xC5 followed by a byte with both top bits set: a register form, which les/lds do not
// have, so in 32-bit mode the bytes are a VEX prefix.
bool StartsVex(TByteFetcher& fetch, uint8_t b) {
    uint8_t next;
    return (b == 0xC4 || b == 0xC5) && fetch.Peek(next) && (next & 0xC0) == 0xC0;
}

bool ReadInstruction(TByteFetcher& fetch, TInstruction& out) {
    uint8_t b;
    if (!ReadPrefixes(fetch, out, b)) return false;
    if (StartsVex(fetch, b)) return ReadVex(fetch, out, b);
    if (b == 0x0F) {
        if (!fetch.Next(b)) return false;
        out.info.opcode = static_cast<uint16_t>(0x0F00 | b);
        out.attributes = TwoByteAttributes[b];
        out.mnemonic = TwoByteMnemonics[b];
    } else {
        out.info.opcode = b;
        out.attributes = OneByteAttributes[b];
        out.mnemonic = OneByteMnemonics[b];
    }
    if (out.attributes == Invalid) return Undefined(out);
    if (ModRmClass(out.attributes) != 0 && !ReadModRm(fetch, out)) return false;
    return ReadImmediate(fetch, out);
}

bool ReadTarget(IMemoryReader& memory, uint32_t pointer, uint32_t& target) {
    uint8_t raw[4];
    if (!memory.Read(pointer, raw, 4)) return false;
    target = raw[0] | (raw[1] << 8) | (raw[2] << 16) | (static_cast<uint32_t>(raw[3]) << 24);
    return true;
}

// 0xFF /2../5: call or jump through a register or through memory.
bool ResolveIndirect(IMemoryReader& memory, const TRegisterState* state, TInstruction& out) {
    TCodeInfo& info = out.info;
    info.isCall = out.reg <= 3;
    info.isJump = !info.isCall;
    info.operandSize = out.OperandSize();
    if (out.memory) {
        const TMemoryOperand& mem = out.mem;
        if (mem.IsBareDisplacement() && !mem.address16) {
            info.pointerLocation = static_cast<uint32_t>(mem.displacement);
            info.operandLocation = mem.displacementLocation;
            // A pointer named in the code must be readable: otherwise this is no code.
            if (ReadTarget(memory, info.pointerLocation, info.target)) return true;
            out.invalidReason = TInvalidReason::UnreadablePointer;
            return false;
        }
        if (state && !mem.address16 && mem.base != NoRegister && mem.index == NoRegister &&
            mem.displacement == 0 && state->values[mem.base] != 0) {
            info.pointerLocation = state->values[mem.base];
            info.operandLocation = state->sources[mem.base];
            if (!ReadTarget(memory, info.pointerLocation, info.target)) info.target = 0;
        }
        return true;
    }
    if (state && state->values[out.rm] != 0) {
        info.target = state->values[out.rm];
        info.operandLocation = state->sources[out.rm];
    }
    return true;
}

bool ResolveTarget(IMemoryReader& memory, const TRegisterState* state, TInstruction& out) {
    TCodeInfo& info = out.info;
    const uint16_t op = info.opcode;
    if (out.IsRelativeBranch()) {
        info.isCall = op == 0xE8;
        info.isJump = !info.isCall;
        info.relativeTarget = true;
        info.target = out.RelativeTarget();
        info.operandLocation = out.immediateLocation;
        info.operandSize = out.immediateSize;
        info.enlargeable = op < 0xE0 || op > 0xE3;
    } else if (op == 0x9A || op == 0xEA) {
        info.isCall = op == 0x9A; // far: no target in the flat address space
        info.isJump = !info.isCall;
        info.operandLocation = out.immediateLocation;
        info.operandSize = out.OperandSize();
    } else if (op == 0xFF && out.reg >= 2 && out.reg <= 5) {
        return ResolveIndirect(memory, state, out);
    }
    return true;
}

void ClearBranch(TCodeInfo& info) {
    info.isCall = info.isJump = info.relativeTarget = info.enlargeable = false;
    info.target = info.operandLocation = info.pointerLocation = 0;
    info.operandSize = 0;
}

} // namespace

bool TRegisterState::SameValues(const TRegisterState& other) const {
    for (int i = 0; i < 8; ++i)
        if (values[i] != other.values[i]) return false;
    return true;
}

void TRegisterState::MergeWith(const TRegisterState& other) {
    for (int i = 0; i < 8; ++i) {
        if (values[i] != other.values[i]) values[i] = 0;
        if (values[i] == 0 || sources[i] != other.sources[i]) sources[i] = 0;
    }
}

void TRegisterState::ForgetMask(uint8_t mask) {
    for (int i = 0; i < 8; ++i)
        if (mask & (1 << i)) Forget(i);
}

bool DecodeInstructionParts(IMemoryReader& memory, uint32_t address, TRegisterState* state,
                            bool trackRegisters, TInstruction& out) {
    out = TInstruction{};
    out.info.start = address;
    TByteFetcher fetch(memory, out);
    bool valid = ReadInstruction(fetch, out);
    out.info.end = address + out.byteCount;
    if (out.info.end < address) { // wrapped around the address space
        out.invalidReason = TInvalidReason::Unreadable;
        valid = false;
    }
    TRegisterState* tracked = trackRegisters ? state : nullptr;
    if (valid && !PassesValidityRules(out)) {
        out.invalidReason = TInvalidReason::ValidityRule;
        valid = false;
    }
    valid = valid && ResolveTarget(memory, tracked, out);
    out.info.valid = valid;
    if (!valid) {
        ClearBranch(out.info);
        return false;
    }
    if ((out.info.isCall || out.info.isJump) && out.info.target == out.info.end)
        ClearBranch(out.info); // a branch to the next instruction (call $+5; pop reg)
    if (tracked) TrackRegisters(out, *tracked);
    return true;
}

TCodeInfo DecodeInstruction(IMemoryReader& memory, uint32_t address, TRegisterState* state,
                            bool trackRegisters) {
    TInstruction instruction;
    DecodeInstructionParts(memory, address, state, trackRegisters, instruction);
    return instruction.info;
}

} // namespace X86
