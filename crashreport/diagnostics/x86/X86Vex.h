// VEX-encoded instructions (AVX, AVX2, FMA, F16C, BMI1/BMI2, VEX forms of AES and PCLMUL):
// the opcode maps 0x0F, 0x0F 0x38 and 0x0F 0x3A behind the 0xC4/0xC5 escapes, one readable
// row per opcode and mandatory prefix (Intel SDM vol. 2, chapter 2.3 "Intel AVX and VEX",
// and the instruction pages). In 32-bit mode 0xC4/0xC5 are les/lds unless the next byte has
// both top bits set (a register form, invalid for les/lds), which makes them a VEX prefix.
// EVEX (0x62, AVX-512) and AMD's XOP (0x8F) stay outside the decoded sets.
// All tables are constant data; nothing here allocates.
#pragma once

#include <cstdint>
#include <string_view>

namespace X86 {

// Operand layout of a VEX row. Letters follow the opcode-map notation: V = vector register of
// the reg field, H = vector register named by VEX.vvvv, W = vector register or memory of r/m,
// U = r/m in register form only, M = r/m in memory only, G = general register of the reg
// field, E = general register or memory of r/m, B = general register named by VEX.vvvv,
// I = imm8, L = vector register in imm8 bits 7..4.
enum class TVexForm : uint8_t {
    None, // vzeroupper, vzeroall
    VW,   // vmovaps xmm1, xmm2/m128
    WV,   // vmovaps xmm2/m128, xmm1
    VHW,  // vaddps xmm1, xmm2, xmm3/m128
    VWI,  // vpshufd xmm1, xmm2/m128, imm8
    WVI,  // vextractf128 xmm1/m128, ymm2, imm8
    VHWI, // vshufps xmm1, xmm2, xmm3/m128, imm8
    VHWL, // vblendvps xmm1, xmm2, xmm3/m128, xmm4
    HUI,  // vpsrlw xmm1(vvvv), xmm2, imm8
    VHE,  // vcvtsi2ss xmm1, xmm2, r/m32
    VHEI, // vpinsrw xmm1, xmm2, r32/m16, imm8
    VE,   // vmovd xmm1, r/m32
    EV,   // vmovd r/m32, xmm1
    EVI,  // vpextrb r32/m8, xmm1, imm8
    GW,   // vcvtss2si r32, xmm1/m32
    GU,   // vmovmskps r32, xmm1
    GUI,  // vpextrw r32, xmm1, imm8
    VHM,  // vmaskmovps xmm1, xmm2, m128
    MHV,  // vmaskmovps m128, xmm1, xmm2
    VMH,  // vgatherdps xmm1, [vsib], xmm2
    M,    // vldmxcsr m32
    GBE,  // andn r32a, r32b, r/m32
    GEB,  // bextr r32a, r/m32, r32b
    BE,   // blsr r32(vvvv), r/m32
    GEI,  // rorx r32, r/m32, imm8
};

// Row flags.
enum : uint16_t {
    VexL0 = 0x0001,      // VEX.L must be 0 (#UD otherwise)
    VexL1 = 0x0002,      // VEX.L must be 1
    VexW0 = 0x0004,      // VEX.W must be 0
    VexW1 = 0x0008,      // VEX.W must be 1
    VexNoV = 0x0010,     // VEX.vvvv must be 1111b: no vvvv operand
    VexMemory = 0x0020,  // r/m must be memory
    VexRegister = 0x0040, // r/m must be a register
    VexScalar = 0x0080,  // all vector operands are xmm whatever VEX.L says
    VexRmXmm = 0x0100,   // the r/m vector operand is xmm whatever VEX.L says
    VexRegXmm = 0x0200,  // the reg-field vector operand is xmm whatever VEX.L says
    VexWritesGeneral = 0x0400, // writes a general register (register tracking forgets)
    VexGroup = 0x0800,   // name has "|" variants by the ModR/M reg field
    VexByW = 0x1000,     // name has "/" variants by VEX.W (W0/W1)
    VexByL = 0x2000,     // name has "/" variants by VEX.L (L0/L1)
    VexVsib = 0x4000,    // the memory operand's SIB index is a vector register
    VexW1Swaps = 0x8000, // AMD FMA4: VEX.W = 1 swaps the r/m and the imm8 register operands
};

struct TVexRow {
    uint8_t map;    // 1 = 0x0F, 2 = 0x0F 0x38, 3 = 0x0F 0x3A
    uint8_t opcode; // the opcode byte within the map
    uint8_t pp;     // implied prefix: 0 none, 1 0x66, 2 0xF3, 3 0xF2
    TVexForm form;
    uint16_t flags;
    std::string_view name;
};

// The row of (map, opcode, pp), or nullptr when the encoding is undefined.
const TVexRow* FindVexRow(uint8_t map, uint8_t opcode, uint8_t pp);

// Whether the form carries an imm8 (map 3 always does).
constexpr bool VexFormHasImmediate(TVexForm form) {
    switch (form) {
    case TVexForm::VWI:
    case TVexForm::WVI:
    case TVexForm::VHWI:
    case TVexForm::VHWL:
    case TVexForm::HUI:
    case TVexForm::VHEI:
    case TVexForm::EVI:
    case TVexForm::GUI:
    case TVexForm::GEI:
        return true;
    default:
        return false;
    }
}

constexpr bool VexFormUsesV(TVexForm form) {
    switch (form) {
    case TVexForm::VHW:
    case TVexForm::VHWI:
    case TVexForm::VHWL:
    case TVexForm::HUI:
    case TVexForm::VHE:
    case TVexForm::VHEI:
    case TVexForm::VHM:
    case TVexForm::MHV:
    case TVexForm::VMH:
    case TVexForm::GBE:
    case TVexForm::GEB:
    case TVexForm::BE:
        return true;
    default:
        return false;
    }
}

} // namespace X86
