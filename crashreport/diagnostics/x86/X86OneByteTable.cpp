// One-byte opcode map of 32-bit x86 (Intel SDM vol. 2, table A-2), one row per opcode.
// Prefix bytes (0x26, 0x2E, 0x36, 0x3E, 0x64..0x67, 0xF0, 0xF2, 0xF3) and the escape 0x0F are
// consumed by the decoder before the table is consulted; their rows are invalid.
// Implicit register writes (string instructions, cdq, calls ...) are listed in the decoder's
// register tracking, not here.
#include "crashreport/diagnostics/x86/X86MnemonicList.h"
#include "crashreport/diagnostics/x86/X86Opcodes.h"

namespace X86 {
namespace {

// The six forms of the eight arithmetic rows 0x00..0x3D.
#define QV_ARITHMETIC_ROWS(name)                                                                   \
    {Eb_Gb | WRm, name}, {Ev_Gv | WRm, name}, {Gb_Eb | WReg, name}, {Gv_Ev | WReg, name},          \
        {AL_Ib | WAx, name}, {                                                                     \
        eAX_Iz | WAx, name                                                                         \
    }

constexpr std::string_view Arith = "add|or|adc|sbb|and|sub|xor|cmp";
constexpr std::string_view Shift = "rol|ror|rcl|rcr|shl|shr|sal|sar";

// clang-format off
constexpr TOpcodeRow Rows[] = {
    /* 00..05 */ QV_ARITHMETIC_ROWS("add"),
    /* 06 */ {0, "push %seg/pushw %seg"},
    /* 07 */ {0, "pop %seg/popw %seg"},
    /* 08..0D */ QV_ARITHMETIC_ROWS("or"),
    /* 0E */ {0, "push %seg/pushw %seg"},
    /* 0F */ {Invalid, ""}, // two-byte escape
    /* 10..15 */ QV_ARITHMETIC_ROWS("adc"),
    /* 16 */ {0, "push %seg/pushw %seg"},
    /* 17 */ {0, "pop %seg/popw %seg"},
    /* 18..1D */ QV_ARITHMETIC_ROWS("sbb"),
    /* 1E */ {0, "push %seg/pushw %seg"},
    /* 1F */ {0, "pop %seg/popw %seg"},
    /* 20..25 */ QV_ARITHMETIC_ROWS("and"),
    /* 26 */ {Invalid, ""}, // es:
    /* 27 */ {WAx, "daa"},
    /* 28..2D */ QV_ARITHMETIC_ROWS("sub"),
    /* 2E */ {Invalid, ""}, // cs:
    /* 2F */ {WAx, "das"},
    /* 30..35 */ QV_ARITHMETIC_ROWS("xor"),
    /* 36 */ {Invalid, ""}, // ss:
    /* 37 */ {WAx, "aaa"},
    /* 38..3D */ QV_ARITHMETIC_ROWS("cmp"),
    /* 3E */ {Invalid, ""}, // ds:
    /* 3F */ {WAx, "aas"},
    /* 40..47 inc r32 */
    {Zv | WOp, "inc"}, {Zv | WOp, "inc"}, {Zv | WOp, "inc"}, {Zv | WOp, "inc"}, {Zv | WOp, "inc"},
    {Zv | WOp, "inc"}, {Zv | WOp, "inc"}, {Zv | WOp, "inc"},
    /* 48..4F dec r32 */
    {Zv | WOp, "dec"}, {Zv | WOp, "dec"}, {Zv | WOp, "dec"}, {Zv | WOp, "dec"}, {Zv | WOp, "dec"},
    {Zv | WOp, "dec"}, {Zv | WOp, "dec"}, {Zv | WOp, "dec"},
    /* 50..57 push r32 */
    {Zv, "push"}, {Zv, "push"}, {Zv, "push"}, {Zv, "push"}, {Zv, "push"}, {Zv, "push"},
    {Zv, "push"}, {Zv, "push"},
    /* 58..5F pop r32 */
    {Zv | WOp, "pop"}, {Zv | WOp, "pop"}, {Zv | WOp, "pop"}, {Zv | WOp, "pop"}, {Zv | WOp, "pop"},
    {Zv | WOp, "pop"}, {Zv | WOp, "pop"}, {Zv | WOp, "pop"},
    /* 60 */ {0, "pushad/pusha"},
    /* 61 */ {0, "popad/popa"},
    /* 62 bound Gv, Ma */ {Gv_Ev | WReg, "bound"},
    /* 63 arpl Ew, Gw */ {MWord | KReg | RmFirst | WRm, "arpl"},
    /* 64 */ {Invalid, ""}, // fs:
    /* 65 */ {Invalid, ""}, // gs:
    /* 66 */ {Invalid, ""}, // operand size
    /* 67 */ {Invalid, ""}, // address size
    /* 68 push Iz */ {Iz, "push/pushw"},
    /* 69 imul Gv, Ev, Iz */ {Gv_Ev | Iz | WReg, "imul"},
    /* 6A push Ib */ {Ib, "push/pushw"},
    /* 6B imul Gv, Ev, Ib */ {Gv_Ev | Ib | WReg, "imul"},
    /* 6C */ {0, "insb"},
    /* 6D */ {0, "insd/insw"},
    /* 6E */ {0, "outsb"},
    /* 6F */ {0, "outsd/outsw"},
    /* 70..7F jcc Jb */
    {Jb, "j%cc"}, {Jb, "j%cc"}, {Jb, "j%cc"}, {Jb, "j%cc"}, {Jb, "j%cc"}, {Jb, "j%cc"},
    {Jb, "j%cc"}, {Jb, "j%cc"}, {Jb, "j%cc"}, {Jb, "j%cc"}, {Jb, "j%cc"}, {Jb, "j%cc"},
    {Jb, "j%cc"}, {Jb, "j%cc"}, {Jb, "j%cc"}, {Jb, "j%cc"},
    /* 80 */ {Eb_Ib | WRm, Arith},
    /* 81 */ {Ev_Iz | WRm, Arith},
    /* 82 (alias of 80) */ {Eb_Ib | WRm, Arith},
    /* 83 */ {Ev_Ib | WRm, Arith},
    /* 84 */ {Eb_Gb, "test"},
    /* 85 */ {Ev_Gv, "test"},
    /* 86 */ {Eb_Gb | WRegRm, "xchg"},
    /* 87 */ {Ev_Gv | WRegRm, "xchg"},
    /* 88 */ {Eb_Gb | WRm, "mov"},
    /* 89 */ {Ev_Gv | WRm, "mov"},
    /* 8A */ {Gb_Eb | WReg, "mov"},
    /* 8B */ {Gv_Ev | WReg, "mov"},
    /* 8C mov Ew, Sw */ {MWord | KSpecial | RmFirst | WRm, "mov"},
    /* 8D lea Gv, M */ {Gv_Ev | WReg, "lea"},
    /* 8E mov Sw, Ew */ {MWord | KSpecial, "mov"},
    /* 8F pop Ev */ {Ev | WRm, "pop"},
    /* 90 */ {0, "nop//pause"},
    /* 91..97 xchg Zv, eAX */
    {Zv | WAxOp, "xchg"}, {Zv | WAxOp, "xchg"}, {Zv | WAxOp, "xchg"}, {Zv | WAxOp, "xchg"},
    {Zv | WAxOp, "xchg"}, {Zv | WAxOp, "xchg"}, {Zv | WAxOp, "xchg"},
    /* 98 */ {WAx, "cwde/cbw"},
    /* 99 */ {0, "cdq/cwd"},
    /* 9A call Ap (immediate: far pointer) */ {0, "call"},
    /* 9B */ {0, "fwait"},
    /* 9C */ {0, "pushfd/pushf"},
    /* 9D */ {0, "popfd/popf"},
    /* 9E */ {0, "sahf"},
    /* 9F */ {WAx, "lahf"},
    /* A0 mov al, Ob (immediate: memory offset) */ {KByteReg | WAx, "mov"},
    /* A1 mov eAX, Ov */ {KAcc | RegSized | WAx, "mov"},
    /* A2 mov Ob, al */ {KByteReg | RmFirst, "mov"},
    /* A3 mov Ov, eAX */ {KAcc | RegSized | RmFirst, "mov"},
    /* A4 */ {0, "movsb"},
    /* A5 */ {0, "movsd/movsw"},
    /* A6 */ {0, "cmpsb"},
    /* A7 */ {0, "cmpsd/cmpsw"},
    /* A8 */ {AL_Ib, "test"},
    /* A9 */ {eAX_Iz, "test"},
    /* AA */ {0, "stosb"},
    /* AB */ {0, "stosd/stosw"},
    /* AC */ {WAx, "lodsb"},
    /* AD */ {WAx, "lodsd/lodsw"},
    /* AE */ {0, "scasb"},
    /* AF */ {0, "scasd/scasw"},
    /* B0..B7 mov Zb, Ib */
    {KOpReg | Ib | WOp, "mov"}, {KOpReg | Ib | WOp, "mov"}, {KOpReg | Ib | WOp, "mov"},
    {KOpReg | Ib | WOp, "mov"}, {KOpReg | Ib | WOp, "mov"}, {KOpReg | Ib | WOp, "mov"},
    {KOpReg | Ib | WOp, "mov"}, {KOpReg | Ib | WOp, "mov"},
    /* B8..BF mov Zv, Iz */
    {Zv | Iz | WOp, "mov"}, {Zv | Iz | WOp, "mov"}, {Zv | Iz | WOp, "mov"}, {Zv | Iz | WOp, "mov"},
    {Zv | Iz | WOp, "mov"}, {Zv | Iz | WOp, "mov"}, {Zv | Iz | WOp, "mov"}, {Zv | Iz | WOp, "mov"},
    /* C0 */ {Eb_Ib | WRm, Shift},
    /* C1 */ {Ev_Ib | WRm, Shift},
    /* C2 ret Iw */ {Iw, "ret/retw"},
    /* C3 */ {0, "ret/retw"},
    /* C4 les Gz, Mp */ {Gv_Ev | WReg, "les"},
    /* C5 lds Gz, Mp */ {Gv_Ev | WReg, "lds"},
    /* C6 mov Eb, Ib; C6 F8 xabort Ib */ {Eb_Ib | WRm, "mov|||||||xabort"},
    /* C7 mov Ev, Iz; C7 F8 xbegin Jz */ {Ev_Iz | WRm, "mov|||||||xbegin"},
    /* C8 enter Iw, Ib (immediate: three bytes) */ {0, "enter/enterw"},
    /* C9 */ {0, "leave/leavew"},
    /* CA retf Iw */ {Iw, "retf/retfw"},
    /* CB */ {0, "retf/retfw"},
    /* CC */ {0, "int3"},
    /* CD int Ib */ {Ib, "int"},
    /* CE */ {0, "into"},
    /* CF */ {0, "iretd/iret"},
    /* D0 shift Eb, 1 */ {Eb | WRm, Shift},
    /* D1 shift Ev, 1 */ {Ev | WRm, Shift},
    /* D2 shift Eb, cl */ {Eb | WRm, Shift},
    /* D3 shift Ev, cl */ {Ev | WRm, Shift},
    /* D4 aam Ib */ {Ib | WAx, "aam"},
    /* D5 aad Ib */ {Ib | WAx, "aad"},
    /* D6 (undocumented: set al from carry) */ {WAx, "salc"},
    /* D7 */ {WAx, "xlatb"},
    /* D8..DF x87: names of the memory forms by reg field; "f" is prepended */
    /* D8 */ {Group, "add|mul|com|comp|sub|subr|div|divr"},
    /* D9 */ {Group, "ld||st|stp|ldenv|ldcw|nstenv|nstcw"},
    /* DA */ {Group, "iadd|imul|icom|icomp|isub|isubr|idiv|idivr"},
    /* DB */ {Group, "ild|isttp|ist|istp||ld||stp"},
    /* DC */ {Group, "add|mul|com|comp|sub|subr|div|divr"},
    /* DD */ {Group, "ld|isttp|st|stp|rstor||nsave|nstsw"},
    /* DE */ {Group, "iadd|imul|icom|icomp|isub|isubr|idiv|idivr"},
    /* DF */ {Group, "ild|isttp|ist|istp|bld|ild|bstp|istp"},
    /* E0 */ {Jb, "loopne"},
    /* E1 */ {Jb, "loope"},
    /* E2 */ {Jb, "loop"},
    /* E3 */ {Jb, "jecxz"},
    /* E4 in al, Ib */ {AL_Ib | WAx, "in"},
    /* E5 in eAX, Ib */ {KAcc | RegSized | Ib | WAx, "in"},
    /* E6 out Ib, al */ {AL_Ib | RmFirst, "out"},
    /* E7 out Ib, eAX */ {KAcc | RegSized | Ib | RmFirst, "out"},
    /* E8 call Jz */ {Jz, "call"},
    /* E9 jmp Jz */ {Jz, "jmp"},
    /* EA jmp Ap (immediate: far pointer) */ {0, "jmp"},
    /* EB jmp Jb */ {Jb, "jmp"},
    /* EC in al, dx */ {KByteReg | WAx, "in"},
    /* ED in eAX, dx */ {KAcc | RegSized | WAx, "in"},
    /* EE out dx, al */ {KByteReg | RmFirst, "out"},
    /* EF out dx, eAX */ {KAcc | RegSized | RmFirst, "out"},
    /* F0 */ {Invalid, ""}, // lock
    /* F1 */ {0, "int1"},
    /* F2 */ {Invalid, ""}, // repne
    /* F3 */ {Invalid, ""}, // rep
    /* F4 */ {0, "hlt"},
    /* F5 */ {0, "cmc"},
    /* F6 */ {Group, "test||not|neg|mul|imul|div|idiv"},
    /* F7 */ {Group, "test||not|neg|mul|imul|div|idiv"},
    /* F8 */ {0, "clc"},
    /* F9 */ {0, "stc"},
    /* FA */ {0, "cli"},
    /* FB */ {0, "sti"},
    /* FC */ {0, "cld"},
    /* FD */ {0, "std"},
    /* FE */ {Eb | WRm, "inc|dec|call|call|jmp|jmp|push"},
    /* FF */ {Ev | WRm, "inc|dec|call|call|jmp|jmp|push"},
};
// clang-format on
static_assert(std::size(Rows) == 256, "one row per opcode");

#undef QV_ARITHMETIC_ROWS

} // namespace

constexpr std::array<TAttributes, 256> OneByteAttributes = AttributesOf(Rows);
constexpr std::array<uint8_t, 256> OneByteMnemonics = MnemonicIndexesOf(Rows);

// The telling rows of the documented format.
static_assert(OneByteAttributes[0x00] == 0x4211 && OneByteAttributes[0x01] == 0x42E4);
static_assert(OneByteAttributes[0x02] == 0x2011 && OneByteAttributes[0x03] == 0x20E4);
static_assert(OneByteAttributes[0x04] == 0x8401 && OneByteAttributes[0x05] == 0x8C42);

} // namespace X86
