// The mnemonic text table of the x86 decoder and the compile-time helpers that turn the
// readable opcode rows into attribute and mnemonic-index arrays. Internal to the table sources.
//
// Conventions inside an entry (the renderer applies them):
//   "%cc"   the condition by the opcode's low 4 bits: o no b nb z nz be a s ns p np l ge le g
//   "%seg"  the segment register named by the opcode's bits 3..5 (push/pop of segments)
//   "/"     variants by mandatory prefix: none, 0x66, 0xF3, 0xF2 (two variants: operand size)
//   "|"     variants by the ModR/M reg field
//   "PS"    ps, ss, pd, sd by prefix none, 0xF3, 0x66, 0xF2; "S": s or d likewise
//   x87 entries (opcodes 0xD8..0xDF) get "f" prepended.
// Order: the plain mnemonics in alphabetical (byte) order, then the entries with reg-field
// variants, then the SSE3 additions; each section sorted. Indexes are 8 bits, 0xFF = none.
#pragma once

#include "crashreport/diagnostics/x86/X86Opcodes.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace X86 {

// clang-format off
inline constexpr std::string_view MnemonicEntries[] = {
    // Plain mnemonics.
    "aaa", "aad", "aam", "aas", "adc", "add", "addPS", "and", "andnpS", "andpS", "arpl", "bound",
    "bsf//tzcnt", "bsr//lzcnt", "bswap", "bt", "btc", "btr", "bts", "call", "cdq/cwd", "clc", "cld", "cli",
    "clts", "cmc", "cmov%cc", "cmp", "cmpPS", "cmpsb", "cmpsd/cmpsw", "cmpxchg", "comiS", "comisS",
    "cpuid", "cvtdq2ps/cvtps2dq/cvttps2dq", "cvtpi2ps/cvtpi2pd/cvtsi2ss/cvtsi2sd",
    "cvtps2pd/cvtpd2ps/cvtss2sd/cvtsd2ss", "cvtps2pi/cvtpd2pi/cvtss2si/cvtsd2si",
    "cvttpd2dq/cvttpd2dq/cvtdq2pd/cvtpd2dq", "cvttps2pi/cvttpd2pi/cvttss2si/cvttsd2si", "cwde/cbw",
    "daa", "das", "dec", "divPS", "emms", "enter/enterw", "femms", "fwait", "getsec", "hlt", "imul", "in",
    "inc", "insb", "insd/insw", "int", "int1", "int3", "into", "invd", "iretd/iret", "j%cc",
    "jecxz", "jmp", "lahf", "lar", "lds", "lea", "leave/leavew", "les", "lfs", "lgs", "lodsb",
    "lodsd/lodsw", "loop", "loope", "loopne", "lsl", "lss", "maskmovq/maskmovdqu", "maxPS", "minPS",
    "mov", "movapS", "movd/movd/movq", "movhps/movhpd/movshdup", "movlps/movlpd/movsldup/movddup",
    "movmskpS", "movnti", "movntpS", "movntq/movntdq", "movq/movdqa/movdqu",
    "movq/movq/movq2dq/movdq2q", "movsb", "movsd/movsw", "movsx", "movups/movupd/movss/movsd",
    "movzx", "mulPS", "nop", "nop//pause", "or", "orpS", "out", "outsb", "outsd/outsw", "packssdw",
    "packsswb", "packuswb", "paddb", "paddd", "paddq", "paddsb", "paddsw", "paddusb", "paddusw",
    "paddw", "pand", "pandn", "pavgb", "pavgw", "pcmpeqb", "pcmpeqd", "pcmpeqw", "pcmpgtb",
    "pcmpgtd", "pcmpgtw", "pextrw", "pinsrw", "pmaddwd", "pmaxsw", "pmaxub", "pminsw", "pminub",
    "pmovmskb", "pmulhuw", "pmulhw", "pmullw", "pmuludq", "pop", "pop %seg/popw %seg", "popad/popa",
    "popfd/popf", "por", "psadbw", "pshufw/pshufd/pshufhw/pshuflw", "pslld", "psllq", "psllw",
    "psrad", "psraw", "psrld", "psrlq", "psrlw", "psubb", "psubd", "psubq", "psubsb", "psubsw",
    "psubusb", "psubusw", "psubw", "punpckhbw", "punpckhdq", "punpckhqdq", "punpckhwd", "punpcklbw",
    "punpckldq", "punpcklqdq", "punpcklwd", "push", "push %seg/pushw %seg", "push/pushw", "pushad/pusha", "pushfd/pushf",
    "pxor", "rcpPS", "rdmsr", "rdpmc", "rdtsc", "ret/retw", "retf/retfw", "rsm", "rsqrtPS", "sahf", "salc",
    "sbb", "scasb", "scasd/scasw", "set%cc", "shld", "shrd", "shufpS", "sqrtPS", "stc", "std",
    "sti", "stosb", "stosd/stosw", "sub", "subPS", "syscall", "sysenter", "sysexit", "sysret",
    "test", "ucomisS", "ud0", "ud1", "ud2", "unpckhpS", "unpcklpS", "wbinvd//wbnoinvd", "wrmsr", "xadd",
    "xchg", "xlatb", "xor", "xorpS",
    // Variants by the ModR/M reg field.
    "addp|mulp|comp||subrp|subp|divrp|divp", "add|mul|com|comp|subr|sub|divr|div",
    "add|mul|com|comp|sub|subr|div|divr", "add|or|adc|sbb|and|sub|xor|cmp",
    "cmovb|cmove|cmovbe|cmovu", "cmovnb|cmovne|cmovnbe|cmovnu||ucomi|comi",
    "freep|xch|stp|stp||ucomip|comip", "free|xch|st|stp|ucom|ucomp",
    "fxsave|fxrstor|ldmxcsr|stmxcsr||lfence|mfence|sfence",
    "iadd|imul|icom|icomp|isub|isubr|idiv|idivr", "ild|isttp|ist|istp|bld|ild|bstp|istp",
    "ild|isttp|ist|istp||ld||stp", "inc|dec|call|call|jmp|jmp|push",
    "ld|isttp|st|stp|rstor||nsave|nstsw", "ld|xch||stp", "ld||st|stp|ldenv|ldcw|nstenv|nstcw",
    "mov|||||||xabort", "mov|||||||xbegin", "prefetchnta|prefetcht0|prefetcht1|prefetcht2", "prefetch|prefetchw",
    "rol|ror|rcl|rcr|shl|shr|sal|sar", "sgdt|sidt|lgdt|lidt|smsw||lmsw|invlpg/sgdtw|sidtw|lgdtw|lidtw|smsw||lmsw|invlpg",
    "sldt|str|lldt|ltr|verr|verw", "test||not|neg|mul|imul|div|idiv", "|cmpxchg8b|||||rdrand|rdseed",
    "||psrld||psrad||pslld|", "||psrlq|psrldq|||psllq|pslldq", "||psrlw||psraw||psllw|",
    "||||bt|bts|btr|btc",
    // SSE3 additions.
    "addsubpd/addsubpd//addsubps", "haddpd/haddpd//haddps", "hsubpd/hsubpd//hsubps", "lddqu",
};
// clang-format on

inline constexpr std::size_t PlainMnemonicCount = 221;
inline constexpr std::size_t GroupMnemonicCount = 29;
static_assert(std::size(MnemonicEntries) < NoMnemonic, "mnemonic indexes are 8 bits");

constexpr bool SectionSorted(std::size_t from, std::size_t to) {
    for (std::size_t i = from + 1; i < to; ++i)
        if (!(MnemonicEntries[i - 1] < MnemonicEntries[i])) return false;
    return true;
}
static_assert(SectionSorted(0, PlainMnemonicCount));
static_assert(SectionSorted(PlainMnemonicCount, PlainMnemonicCount + GroupMnemonicCount));
static_assert(SectionSorted(PlainMnemonicCount + GroupMnemonicCount, std::size(MnemonicEntries)));

// Index of an entry; a name missing from the table stops the compilation.
constexpr uint8_t MnemonicIndexOf(std::string_view name) {
    for (std::size_t i = 0; i < std::size(MnemonicEntries); ++i)
        if (MnemonicEntries[i] == name) return static_cast<uint8_t>(i);
    throw "mnemonic missing from MnemonicEntries";
}

template <std::size_t N>
constexpr std::array<TAttributes, 256> AttributesOf(const TOpcodeRow (&rows)[N]) {
    static_assert(N == 256, "one row per opcode");
    std::array<TAttributes, 256> result{};
    for (std::size_t i = 0; i < 256; ++i)
        result[i] = rows[i].attributes;
    return result;
}

template <std::size_t N>
constexpr std::array<uint8_t, 256> MnemonicIndexesOf(const TOpcodeRow (&rows)[N]) {
    std::array<uint8_t, 256> result{};
    for (std::size_t i = 0; i < 256; ++i)
        result[i] = rows[i].mnemonic.empty() ? NoMnemonic : MnemonicIndexOf(rows[i].mnemonic);
    return result;
}

} // namespace X86
