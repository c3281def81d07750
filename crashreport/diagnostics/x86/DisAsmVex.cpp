// Text of a VEX-encoded instruction: the row's name (variants by reg field, VEX.W or VEX.L)
// and its operands in the row's form. Vector registers are xmm or ymm by VEX.L; memory
// operands carry no size word (the vector register implies it).
#include "crashreport/diagnostics/x86/DisAsmInstruction.h"

#include <string_view>

namespace X86 {
namespace {

// Indexed by a 3-bit register number taken from reg, rm or vvvv.
constexpr std::string_view Reg32[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};

// Returns the index-th piece of name split at separator, or an empty view when there are fewer
// pieces. Example: "a|b|c" with index 1 gives "b".
std::string_view Variant(std::string_view name, char separator, int index) {
    for (int i = 0; i < index; ++i) {
        const size_t at = name.find(separator);
        if (at == std::string_view::npos) return {};
        name.remove_prefix(at + 1);
    }
    return name.substr(0, name.find(separator));
}

// Only the low three bits are used, so numbers 8 to 15 map onto registers 0 to 7.
std::string Vector(int number, bool ymm) {
    return Cat({ymm ? "ymm" : "xmm", std::to_string(number & 7)});
}

struct TVexOperands {
    const TInstruction& in;
    // Used for H and Is4; the next two fields cover rows whose r/m or reg operand stays xmm under
    // VEX.L.
    bool ymm;   // VEX.L = 1 and not scalar
    bool rmYmm; // the r/m vector operand
    bool regYmm;

    std::string RegV() const { return Vector(in.reg, regYmm); }
    std::string H() const { return Vector(in.vex.v, ymm); }
    std::string G() const { return std::string(Reg32[in.reg]); }
    std::string B() const { return std::string(Reg32[in.vex.v]); }
    std::string W() const { return in.memory ? MemoryOperandText(in, {}) : Vector(in.rm, rmYmm); }
    std::string E() const { return in.memory ? MemoryOperandText(in, {}) : std::string(Reg32[in.rm]); }
    std::string I() const { return UnsignedNumber(static_cast<uint32_t>(in.immediate) & 0xFF); }
    std::string Is4() const { return Vector((in.immediate >> 4) & 7, ymm); }
};

// Operands beyond MaxOperands are dropped without notice.
void SetOperands(TInstructionText& text, std::initializer_list<std::string> operands) {
    for (const std::string& operand : operands)
        if (text.operandCount < MaxOperands) text.operands[text.operandCount++] = operand;
}

} // namespace

// Variants are chosen in a fixed order: group by reg, then by VEX.W, then by VEX.L, each narrowing
// the piece left by the one before. Example: row name "x|y" with reg 1 becomes "y".
std::string VexMnemonic(const TInstruction& in) {
    const TVexRow& row = *in.vex.row;
    std::string_view name = row.name;
    if (row.flags & VexGroup) name = Variant(name, '|', in.reg);
    if (row.flags & VexByW) name = Variant(name, '/', in.vex.w);
    if (row.flags & VexByL) name = Variant(name, '/', in.vex.l);
    // Register forms of vmovlps/vmovhps move between the halves of two registers.
    if (row.map == 1 && row.pp == 0 && !in.memory && row.opcode == 0x12) name = "vmovhlps";
    if (row.map == 1 && row.pp == 0 && !in.memory && row.opcode == 0x16) name = "vmovlhps";
    return std::string(name);
}

TInstructionText VexInstructionText(const TInstruction& in) {
    TInstructionText text;
    text.mnemonic = VexMnemonic(in);
    const TVexRow& row = *in.vex.row;
    // Scalar rows keep xmm even when VEX.L is set.
    const bool wide = in.vex.l && !(row.flags & VexScalar);
    // The RmXmm and RegXmm flags keep that one operand xmm while the others widen.
    const TVexOperands o{in, wide, wide && !(row.flags & VexRmXmm),
                         wide && !(row.flags & VexRegXmm)};
    // Form None leaves only the mnemonic.
    switch (row.form) {
    case TVexForm::None:
        break;
    case TVexForm::VW:
        SetOperands(text, {o.RegV(), o.W()});
        break;
    case TVexForm::WV:
        SetOperands(text, {o.W(), o.RegV()});
        break;
    case TVexForm::VHW:
        // Scalar moves from memory and the memory forms of vmovlps/vmovhps' loads have
        // no second source in memory form only for the moves.
        if (in.memory && (row.opcode == 0x10 || row.opcode == 0x11) && row.map == 1)
            SetOperands(text, row.opcode == 0x10 ? std::initializer_list<std::string>{o.RegV(), o.W()}
                                                 : std::initializer_list<std::string>{o.W(), o.RegV()});
        else if (!in.memory && row.map == 1 && row.opcode == 0x11)
            SetOperands(text, {o.W(), o.H(), o.RegV()});
        else
            SetOperands(text, {o.RegV(), o.H(), o.W()});
        break;
    case TVexForm::VWI:
        SetOperands(text, {o.RegV(), o.W(), o.I()});
        break;
    case TVexForm::WVI:
        SetOperands(text, {o.W(), o.RegV(), o.I()});
        break;
    case TVexForm::VHWI:
        SetOperands(text, {o.RegV(), o.H(), o.W(), o.I()});
        break;
    case TVexForm::VHWL:
        // For rows flagged VexW1Swaps with VEX.W set, the Is4 register and the r/m source trade
        // places.
        if ((row.flags & VexW1Swaps) && in.vex.w)
            SetOperands(text, {o.RegV(), o.H(), o.Is4(), o.W()});
        else
            SetOperands(text, {o.RegV(), o.H(), o.W(), o.Is4()});
        break;
    case TVexForm::HUI:
        SetOperands(text, {o.H(), o.W(), o.I()});
        break;
    case TVexForm::VHE:
        SetOperands(text, {o.RegV(), o.H(), o.E()});
        break;
    case TVexForm::VHEI:
        SetOperands(text, {o.RegV(), o.H(), o.E(), o.I()});
        break;
    case TVexForm::VE:
        SetOperands(text, {o.RegV(), o.E()});
        break;
    case TVexForm::EV:
        SetOperands(text, {o.E(), o.RegV()});
        break;
    case TVexForm::EVI:
        SetOperands(text, {o.E(), o.RegV(), o.I()});
        break;
    case TVexForm::GW:
    case TVexForm::GU:
        SetOperands(text, {o.G(), o.W()});
        break;
    case TVexForm::GUI:
        SetOperands(text, {o.G(), o.W(), o.I()});
        break;
    case TVexForm::VHM:
        SetOperands(text, {o.RegV(), o.H(), o.W()});
        break;
    case TVexForm::MHV:
        SetOperands(text, {o.W(), o.H(), o.RegV()});
        break;
    case TVexForm::VMH:
        SetOperands(text, {o.RegV(), o.W(), o.H()});
        break;
    case TVexForm::M:
        // The only form with a size word: a bare memory operand has no vector register to imply
        // its size.
        SetOperands(text, {MemoryOperandText(in, "dword")});
        break;
    case TVexForm::GBE:
        SetOperands(text, {o.G(), o.B(), o.E()});
        break;
    case TVexForm::GEB:
        SetOperands(text, {o.G(), o.E(), o.B()});
        break;
    case TVexForm::BE:
        SetOperands(text, {o.B(), o.E()});
        break;
    case TVexForm::GEI:
        SetOperands(text, {o.G(), o.E(), o.I()});
        break;
    }
    return text;
}

} // namespace X86
