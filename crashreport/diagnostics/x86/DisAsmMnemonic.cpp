// Mnemonic of a decoded instruction from the mnemonic text table and its conventions
// ("/" prefix variants, "|" reg-field variants, %cc, %seg, PS/S placeholders, x87 "f").
#include "crashreport/diagnostics/x86/DisAsmInstruction.h"

#include <string_view>

namespace X86 {
namespace {

constexpr std::string_view Conditions[16] = {"o", "no", "b", "nb", "z", "nz", "be", "a",
                                             "s", "ns", "p", "np", "l", "ge", "le", "g"};
constexpr std::string_view Segments[8] = {"es", "cs", "ss", "ds", "fs", "gs", "?6", "?7"};

// Part number index of text split at separator; empty when missing.
std::string_view Part(std::string_view text, char separator, int index) {
    for (int i = 0; i < index; ++i) {
        const size_t at = text.find(separator);
        if (at == std::string_view::npos) return {};
        text.remove_prefix(at + 1);
    }
    return text.substr(0, text.find(separator));
}

int PartCount(std::string_view text, char separator) {
    int count = 1;
    for (char c : text)
        count += c == separator;
    return count;
}

// Variant number by prefix: none 0, 0x66 1, 0xF3 2, 0xF2 3 (the last of 0xF2/0xF3 wins).
int PrefixVariant(const TInstruction& in) {
    if (in.lastRepeat == 0xF3) return 2;
    if (in.lastRepeat == 0xF2) return 3;
    return (in.prefixes & PrefixOperandSize) ? 1 : 0;
}

std::string_view ChooseSlashVariant(std::string_view entry, const TInstruction& in,
                                    bool& repeatConsumed) {
    if (PartCount(entry, '/') == 1) return entry;
    const int wanted = PrefixVariant(in);
    std::string_view part = Part(entry, '/', wanted);
    if (!part.empty()) {
        repeatConsumed = wanted >= 2;
        return part;
    }
    if ((in.prefixes & PrefixOperandSize) && !Part(entry, '/', 1).empty())
        return Part(entry, '/', 1);
    return Part(entry, '/', 0);
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// "PS" -> ps/ss/pd/sd and "S" -> s/d by prefix.
void ReplacePrecision(std::string& text, const TInstruction& in, bool& repeatConsumed) {
    static constexpr std::string_view Packed[4] = {"ps", "pd", "ss", "sd"};
    const int variant = PrefixVariant(in);
    if (text.find("PS") != std::string::npos) {
        ReplaceAll(text, "PS", Packed[variant]);
        repeatConsumed = variant >= 2;
    } else if (text.find('S') != std::string::npos) {
        ReplaceAll(text, "S", (variant == 1 || variant == 3) ? "d" : "s");
        repeatConsumed = variant >= 2;
    }
}

// x87 escapes: memory forms by reg field; register forms from their own table.
std::string X87Mnemonic(const TInstruction& in) {
    const uint8_t op = in.OpcodeByte();
    std::string_view entry =
        in.memory ? MnemonicText(in.mnemonic) : MnemonicText(X87RegisterMnemonics[op - 0xD8]);
    std::string_view name = Part(entry, '|', in.reg);
    if (name.empty())
        return in.memory ? std::string() : std::string(X87ConstantFormName(op, in.reg, in.rm));
    std::string text(1, 'f'); // (not "f" + name: GCC 12 warns falsely at -O3)
    text += name;
    // The 14-byte (16-bit) environment and 94-byte state images under 0x66.
    if (in.memory && (in.prefixes & PrefixOperandSize) && (op == 0xD9 || op == 0xDD) &&
        (in.reg == 4 || in.reg == 6))
        text += 'w';
    return text;
}

// Mnemonics that depend on the operand form, which the table does not express.
std::string_view FormSpecificName(const TInstruction& in) {
    if (in.info.opcode == 0x0FAE && in.reg == 7 && in.memory)
        return (in.prefixes & PrefixOperandSize) ? "clflushopt" : "clflush";
    // 0xF3 0x0F 0xC7 /7 (register): rdpid r32.
    if (in.info.opcode == 0x0FC7 && in.reg == 7 && !in.memory && in.lastRepeat == 0xF3)
        return "rdpid";
    if (in.info.opcode == 0x0F12 && !in.memory && PrefixVariant(in) == 0) return "movhlps";
    if (in.info.opcode == 0x0F16 && !in.memory && PrefixVariant(in) == 0) return "movlhps";
    if (in.info.opcode == 0x0F01 && !in.memory) return Group7RegisterFormName(in.info.modRm);
    if (in.info.opcode == 0xE3 && (in.prefixes & PrefixAddressSize)) return "jcxz";
    return {};
}

} // namespace

TMnemonicChoice MnemonicOf(const TInstruction& in) {
    TMnemonicChoice choice;
    const uint16_t op = in.info.opcode;
    if (in.IsVex()) {
        choice.text = VexMnemonic(in);
    } else if (!FormSpecificName(in).empty()) {
        choice.text = FormSpecificName(in);
        choice.repeatConsumed = false;
    } else if (op >= 0xD8 && op <= 0xDF) {
        choice.text = X87Mnemonic(in);
    } else if (op == 0x0F0F) {
        choice.text = Amd3DNowName(static_cast<uint8_t>(in.immediate));
    } else {
        std::string_view entry =
            ChooseSlashVariant(MnemonicText(in.mnemonic), in, choice.repeatConsumed);
        choice.text = Part(entry, '|', PartCount(entry, '|') > 1 ? in.reg : 0);
        ReplaceAll(choice.text, "%cc", Conditions[op & 0x0F]);
        ReplaceAll(choice.text, "%seg", Segments[(op >> 3) & 7]);
        ReplacePrecision(choice.text, in, choice.repeatConsumed);
    }
    if (choice.text.empty()) choice.text = "(bad)";
    return choice;
}

} // namespace X86
