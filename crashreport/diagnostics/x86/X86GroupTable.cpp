// The group table (0xF6, 0xF7 and the x87 escapes 0xD8..0xDF, whose operands depend on the
// ModR/M reg field and on the operand form), the names of the x87 register forms, and the
// 3DNow! suffix names. Sources: Intel SDM vol. 2, tables A-7 to A-22 (x87 opcode maps);
// AMD 3DNow! Technology Manual, table 4 (suffix bytes).
#include "crashreport/diagnostics/x86/X86MnemonicList.h"
#include "crashreport/diagnostics/x86/X86Opcodes.h"

#include <iterator>

namespace X86 {
namespace {

// x87 operand forms. Memory: m16/m32/m64/m80 operands and environment or state images (no
// size). Register: "st, st(i)", "st(i), st", "st(i)" alone, or no operand.
constexpr TAttributes Mw = MWord | SizeWord;   // 0x0118
constexpr TAttributes Md = MDword | SizeWord;  // 0x0120
constexpr TAttributes Mq = MQword | SizeWord;  // 0x0128
constexpr TAttributes Mt = MTbyte | SizeWord;  // 0x0130
constexpr TAttributes Mx = MByte | SizeWord;   // 0x0110 environment, state image
constexpr TAttributes StSti = MTbyte | KSt;    // 0x0036
constexpr TAttributes StiSt = StSti | RmFirst; // 0x0236
constexpr TAttributes Sti = MTbyte;            // 0x0030
constexpr TAttributes None = 0;
constexpr TAttributes X = Invalid;

} // namespace

constexpr std::array<TGroupRow, GroupRowCount> GroupTable = {{
    // test Eb,Ib | - | not | neg | mul | imul | div | idiv (al/ax results)
    {0xF6,
     {Eb_Ib, X, Eb | WRm, Eb | WRm, Eb | WAx, Eb | WAx, Eb | WAx, Eb | WAx, //
      Eb_Ib, X, Eb | WRm, Eb | WRm, Eb | WAx, Eb | WAx, Eb | WAx, Eb | WAx}},
    {0xF7,
     {Ev_Iz, X, Ev | WRm, Ev | WRm, Ev | WAx, Ev | WAx, Ev | WAx, Ev | WAx, //
      Ev_Iz, X, Ev | WRm, Ev | WRm, Ev | WAx, Ev | WAx, Ev | WAx, Ev | WAx}},
    // fadd fmul fcom fcomp fsub fsubr fdiv fdivr: m32real | st, st(i)
    {0xD8,
     {Md, Md, Md, Md, Md, Md, Md, Md, //
      StSti, StSti, Sti, Sti, StSti, StSti, StSti, StSti}},
    // fld - fst fstp fldenv fldcw fnstenv fnstcw | fld fxch fnop fstp1 (constants, controls)
    {0xD9,
     {Md, X, Md, Md, Mx, Mw, Mx, Mw, //
      Sti, Sti, None, Sti, None, None, None, None}},
    // fiadd ... m32int | fcmovb fcmove fcmovbe fcmovu - fucompp
    {0xDA,
     {Md, Md, Md, Md, Md, Md, Md, Md, //
      StSti, StSti, StSti, StSti, X, None, X, X}},
    // fild fisttp fist fistp - fld m80 - fstp m80 | fcmovnb.. fninit.. fucomi fcomi
    {0xDB,
     {Md, Md, Md, Md, X, Mt, X, Mt, //
      StSti, StSti, StSti, StSti, None, StSti, StSti, X}},
    // m64real | fadd st(i), st ... with fcom2/fcomp3 aliases
    {0xDC,
     {Mq, Mq, Mq, Mq, Mq, Mq, Mq, Mq, //
      StiSt, StiSt, Sti, Sti, StiSt, StiSt, StiSt, StiSt}},
    // fld fisttp fst fstp m64, frstor - fnsave fnstsw | ffree fxch4 fst fstp fucom fucomp
    {0xDD,
     {Mq, Mq, Mq, Mq, Mx, X, Mx, Mw, //
      Sti, Sti, Sti, Sti, Sti, Sti, X, X}},
    // m16int | faddp fmulp fcomp5 fcompp fsubrp fsubp fdivrp fdivp
    {0xDE,
     {Mw, Mw, Mw, Mw, Mw, Mw, Mw, Mw, //
      StiSt, StiSt, Sti, StiSt, StiSt, StiSt, StiSt, StiSt}},
    // fild fisttp fist fistp m16, fbld, fild m64, fbstp, fistp m64 | ffreep .. fnstsw ax,
    // fucomip, fcomip
    {0xDF,
     {Mw, Mw, Mw, Mw, Mt, Mq, Mt, Mq, //
      Sti, Sti, Sti, Sti, None, StSti, StSti, X}},
}};

const TGroupRow* FindGroupRow(uint8_t opcode) {
    for (const TGroupRow& row : GroupTable)
        if (row.opcode == opcode) return &row;
    return nullptr;
}

namespace {

// Register forms by opcode 0xD8..0xDF, variants by reg field; an empty variant is named by
// the r/m field (ConstantForms). "f" is prepended when rendering.
constexpr std::string_view X87Names[8] = {
    /* D8 */ "add|mul|com|comp|sub|subr|div|divr",
    /* D9 */ "ld|xch||stp",
    /* DA */ "cmovb|cmove|cmovbe|cmovu",
    /* DB */ "cmovnb|cmovne|cmovnbe|cmovnu||ucomi|comi",
    /* DC */ "add|mul|com|comp|subr|sub|divr|div",
    /* DD */ "free|xch|st|stp|ucom|ucomp",
    /* DE */ "addp|mulp|comp||subrp|subp|divrp|divp",
    /* DF */ "freep|xch|stp|stp||ucomip|comip",
};

struct TConstantForms {
    uint8_t opcode;
    uint8_t reg;
    std::string_view names[8]; // by r/m
};

constexpr TConstantForms ConstantForms[] = {
    {0xD9, 2, {"fnop"}},
    {0xD9, 4, {"fchs", "fabs", "", "", "ftst", "fxam"}},
    {0xD9, 5, {"fld1", "fldl2t", "fldl2e", "fldpi", "fldlg2", "fldln2", "fldz"}},
    {0xD9, 6, {"f2xm1", "fyl2x", "fptan", "fpatan", "fxtract", "fprem1", "fdecstp", "fincstp"}},
    {0xD9, 7, {"fprem", "fyl2xp1", "fsqrt", "fsincos", "frndint", "fscale", "fsin", "fcos"}},
    {0xDA, 5, {"", "fucompp"}},
    {0xDB, 4, {"fneni", "fndisi", "fnclex", "fninit", "fnsetpm"}},
    {0xDE, 3, {"", "fcompp"}},
    {0xDF, 4, {"fnstsw"}},
};

constexpr std::array<uint8_t, 8> BuildX87Indexes() {
    std::array<uint8_t, 8> result{};
    for (int op = 0; op < 8; ++op)
        result[op] = MnemonicIndexOf(X87Names[op]);
    return result;
}

// 0x0F 0x01 with mod 3: operations named by the whole ModR/M byte (Intel SDM vol. 2,
// table A-6). 0xF8 swapgs exists only in 64-bit mode and stays invalid here.
struct TModRmName {
    uint8_t modRm;
    std::string_view name;
};

constexpr TModRmName Group7Registers[] = {
    {0xC1, "vmcall"}, {0xC2, "vmlaunch"}, {0xC3, "vmresume"}, {0xC4, "vmxoff"},
    {0xC8, "monitor"}, {0xC9, "mwait"},   {0xCA, "clac"},     {0xCB, "stac"},
    {0xD0, "xgetbv"}, {0xD1, "xsetbv"},   {0xD5, "xend"},     {0xD6, "xtest"},
    {0xF9, "rdtscp"},
};

struct TSuffixName {
    uint8_t suffix;
    std::string_view name;
};

constexpr TSuffixName Amd3DNow[] = {
    {0x0C, "pi2fw"},    {0x0D, "pi2fd"},   {0x1C, "pf2iw"},   {0x1D, "pf2id"},   {0x8A, "pfnacc"},
    {0x8E, "pfpnacc"},  {0x90, "pfcmpge"}, {0x94, "pfmin"},   {0x96, "pfrcp"},   {0x97, "pfrsqrt"},
    {0x9A, "pfsub"},    {0x9E, "pfadd"},   {0xA0, "pfcmpgt"}, {0xA4, "pfmax"},   {0xA6, "pfrcpit1"},
    {0xA7, "pfrsqit1"}, {0xAA, "pfsubr"},  {0xAE, "pfacc"},   {0xB0, "pfcmpeq"}, {0xB4, "pfmul"},
    {0xB6, "pfrcpit2"}, {0xB7, "pmulhrw"}, {0xBB, "pswapd"},  {0xBF, "pavgusb"},
};

// Bit table over suffix - 8 for the suffixes 0x08..0xBF.
constexpr std::array<uint8_t, 23> BuildSuffixBits() {
    std::array<uint8_t, 23> bits{};
    for (const TSuffixName& s : Amd3DNow)
        bits[(s.suffix - 8) / 8] |= 1 << ((s.suffix - 8) % 8);
    return bits;
}
constexpr std::array<uint8_t, 23> SuffixBits = BuildSuffixBits();

} // namespace

constexpr std::array<uint8_t, 8> X87RegisterMnemonics = BuildX87Indexes();

std::string_view X87ConstantFormName(uint8_t opcode, int reg, int rm) {
    for (const TConstantForms& row : ConstantForms)
        if (row.opcode == opcode && row.reg == reg) return row.names[rm & 7];
    return {};
}

std::string_view Group7RegisterFormName(uint8_t modRm) {
    for (const TModRmName& row : Group7Registers)
        if (row.modRm == modRm) return row.name;
    return {};
}

bool IsAmd3DNowSuffix(uint8_t suffix) {
    if (suffix < 0x08 || suffix > 0xBF) return false;
    const int bit = suffix - 8;
    return (SuffixBits[bit / 8] >> (bit % 8)) & 1;
}

std::string_view Amd3DNowName(uint8_t suffix) {
    for (const TSuffixName& s : Amd3DNow)
        if (s.suffix == suffix) return s.name;
    return {};
}

} // namespace X86
