// Operand classes of MMX and SSE instructions. The MMX family uses mm registers and becomes
// xmm with a 0x66 (or 0xF3/0xF2) prefix; the SSE family always uses xmm. A few conversions
// and moves mix general, mm and xmm operands by prefix: they are listed explicitly
// (Intel SDM vol. 2, the CVT*, MOVD/MOVQ, MOVQ2DQ, MOVDQ2Q, PINSRW pages).
#include "crashreport/diagnostics/x86/DisAsmInstruction.h"

#include <string_view>

namespace X86 {
namespace {

using C = TSimdClass;

struct TOverride {
    uint8_t opcode;  // second opcode byte
    uint8_t variant; // prefix: 0 none, 1 0x66, 2 0xF3, 3 0xF2
    C reg, rm;
    TAttributes memorySize;
    bool rmFirst;
};

constexpr TOverride Overrides[] = {
    {0x12, 2, C::Xmm, C::Xmm, MOword, false},     // movsldup
    {0x16, 2, C::Xmm, C::Xmm, MOword, false},     // movshdup
    {0x2A, 0, C::Xmm, C::Mm, MQword, false},      // cvtpi2ps xmm, mm/m64
    {0x2A, 1, C::Xmm, C::Mm, MQword, false},      // cvtpi2pd
    {0x2A, 2, C::Xmm, C::General, MDword, false}, // cvtsi2ss xmm, r/m32
    {0x2A, 3, C::Xmm, C::General, MDword, false}, // cvtsi2sd
    {0x2C, 0, C::Mm, C::Xmm, MQword, false},      // cvttps2pi mm, xmm/m64
    {0x2C, 1, C::Mm, C::Xmm, MOword, false},      // cvttpd2pi mm, xmm/m128
    {0x2C, 2, C::General, C::Xmm, MDword, false}, // cvttss2si r32, xmm/m32
    {0x2C, 3, C::General, C::Xmm, MQword, false}, // cvttsd2si r32, xmm/m64
    {0x2D, 0, C::Mm, C::Xmm, MQword, false},
    {0x2D, 1, C::Mm, C::Xmm, MOword, false},
    {0x2D, 2, C::General, C::Xmm, MDword, false},
    {0x2D, 3, C::General, C::Xmm, MQword, false},
    {0x5A, 0, C::Xmm, C::Xmm, MQword, false},    // cvtps2pd xmm, xmm/m64
    {0x5A, 1, C::Xmm, C::Xmm, MOword, false},    // cvtpd2ps
    {0x5A, 2, C::Xmm, C::Xmm, MDword, false},    // cvtss2sd xmm, xmm/m32
    {0x5A, 3, C::Xmm, C::Xmm, MQword, false},    // cvtsd2ss xmm, xmm/m64
    {0x6E, 0, C::Mm, C::General, MDword, false}, // movd mm, r/m32
    {0x6E, 1, C::Xmm, C::General, MDword, false},
    {0x7E, 0, C::Mm, C::General, MDword, true}, // movd r/m32, mm
    {0x7E, 1, C::Xmm, C::General, MDword, true},
    {0x7E, 2, C::Xmm, C::Xmm, MQword, false},   // movq xmm, xmm/m64
    {0xC4, 0, C::Mm, C::General, MWord, false}, // pinsrw mm, r32/m16, imm8
    {0xC4, 1, C::Xmm, C::General, MWord, false},
    {0xD6, 1, C::Xmm, C::Xmm, MQword, true},  // movq xmm/m64, xmm
    {0xD6, 2, C::Xmm, C::Mm, MQword, false},  // movq2dq xmm, mm
    {0xD6, 3, C::Mm, C::Xmm, MQword, false},  // movdq2q mm, xmm
    {0xE6, 2, C::Xmm, C::Xmm, MQword, false}, // cvtdq2pd xmm, xmm/m64
};

// Second opcode bytes of the SSE family (xmm without a prefix).
bool AlwaysXmm(uint8_t op) {
    return (op >= 0x10 && op <= 0x17) || (op >= 0x28 && op <= 0x2F) || (op >= 0x50 && op <= 0x5F) ||
           op == 0x7C || op == 0x7D || op == 0xC2 || op == 0xC6 || op == 0xD0 || op == 0xE6 ||
           op == 0xF0;
}

bool IsSimdOpcode(const TInstruction& in) {
    if (!in.IsTwoByte() || !in.hasModRm) return false;
    const TAttributes a = in.attributes;
    const int cls = ModRmClass(a);
    const uint8_t op = in.OpcodeByte();
    if ((a & KindMask) == KSimd) return true;
    // Register-only or r/m-only SIMD forms: movmskps, pextrw, pmovmskb, the shift groups.
    return op == 0x50 || op == 0xC5 || op == 0xD7 || ((op >= 0x71 && op <= 0x73) && cls == 5);
}

int Variant(const TInstruction& in) {
    if (in.lastRepeat == 0xF3) return 2;
    if (in.lastRepeat == 0xF2) return 3;
    return (in.prefixes & PrefixOperandSize) ? 1 : 0;
}

bool EndsWith(const std::string& text, std::string_view tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

TSimdShape SimdShapeOf(const TInstruction& in, const std::string& mnemonic) {
    TSimdShape shape;
    if (!IsSimdOpcode(in)) return shape;
    const uint8_t op = in.OpcodeByte();
    const int variant = Variant(in);
    for (const TOverride& o : Overrides) {
        if (o.opcode == op && o.variant == variant) {
            shape.reg = o.reg;
            shape.rm = o.rm;
            shape.memorySize = o.memorySize;
            shape.rmFirst = o.rmFirst;
            return shape;
        }
    }
    const C simd = AlwaysXmm(op) || variant != 0 ? C::Xmm : C::Mm;
    const TAttributes a = in.attributes;
    const TAttributes cls = a & ModRmMask;
    const TAttributes kind = a & KindMask;
    shape.reg = kind == KSimd ? simd : kind == KReg ? C::General : C::None;
    shape.rm = (cls == MQword || cls == MOword) ? simd : C::General;
    shape.rmFirst = a & RmFirst;
    shape.memorySize = cls;
    if (simd == C::Xmm && cls == MQword && !AlwaysXmm(op)) shape.memorySize = MOword;
    // MMX punpcklbw/wd/dq read the low half: m32 (Intel SDM vol. 2, PUNPCKLBW).
    if (simd == C::Mm && op >= 0x60 && op <= 0x62) shape.memorySize = MDword;
    if (AlwaysXmm(op) && cls == MOword) {
        // Scalar forms (addss, movsd, comisd ...) read 32 or 64 bits.
        if (EndsWith(mnemonic, "ss")) shape.memorySize = MDword;
        if (EndsWith(mnemonic, "sd")) shape.memorySize = MQword;
    }
    return shape;
}

} // namespace X86
