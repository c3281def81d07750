// Comments of instruction lines: names of call and jump targets, and texts that immediate or
// displacement operands point at.
#include "crashreport/diagnostics/x86/DisAsmComments.h"

#include "crashreport/diagnostics/x86/DisAsmInstruction.h"

namespace X86 {
namespace {

// Caps both how many bytes are read and how long the text can be.
constexpr uint32_t MaxTextLength = 100;

enum class TCharClass { Normal, Punctuation, Symbol, Other };

// Digits, uppercase letters and the punctuation set also lie in '!'..']', but the earlier tests
// catch them. Bytes from 0x80 up, and '^' to '~' except lowercase letters, count as Other.
TCharClass ClassOf(uint8_t c) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (letter || (c >= '0' && c <= '9') || c == ' ') return TCharClass::Normal;
    if (c == ':' || c == '\\' || c == ',' || c == '.') return TCharClass::Punctuation;
    if (c >= '!' && c <= ']') return TCharClass::Symbol;
    return TCharClass::Other;
}

bool IsTerminator(uint8_t c) {
    return c == 0 || c == '\n' || c == '\f';
}

// Bytes at address, up to count; fewer when the memory ends earlier.
uint32_t ReadUpTo(IMemoryReader& memory, uint32_t address, uint8_t* buffer, uint32_t count) {
    // When the full read fails, a byte-by-byte read finds how many leading bytes are readable.
    if (memory.Read(address, buffer, count)) return count;
    uint32_t got = 0;
    while (got < count && memory.Read(address + got, buffer + got, 1))
        ++got;
    return got;
}

} // namespace

bool PlausibleText(IMemoryReader& memory, uint32_t address, std::string& text) {
    uint8_t bytes[MaxTextLength];
    const uint32_t available = ReadUpTo(memory, address, bytes, MaxTextLength);
    uint32_t length = 0;
    int normal = 0, punctuation = 0, symbols = 0, other = 0;
    // Text ends at NUL, newline or form feed.
    for (; length < available && !IsTerminator(bytes[length]); ++length) {
        const uint8_t c = bytes[length];
        // Any other control byte, such as tab or carriage return, rejects the text.
        if (c < 0x20) return false;
        switch (ClassOf(c)) {
        case TCharClass::Normal:
            ++normal;
            break;
        case TCharClass::Punctuation:
            ++punctuation;
            break;
        case TCharClass::Symbol:
            ++symbols;
            break;
        case TCharClass::Other:
            ++other;
            break;
        }
    }
    // Text needs a terminator, or it must fill all 100 bytes. For example, 50 readable bytes with
    // no terminator are rejected.
    if (length == available && available < MaxTextLength) return false; // memory ended first
    if (length < 4) return false;
    // For example, for "C:\dir\file.txt": normal is 11 and punctuation is 4, so 20 < 22 holds;
    // symbols and other are 0, so the text is accepted.
    const bool plausible = punctuation * 5 < normal * 2 && symbols * 8 < normal + punctuation / 2 &&
                           other * 10 < normal + punctuation / 2 + symbols / 4;
    if (plausible) text.assign(reinterpret_cast<const char*>(bytes), length);
    return plausible;
}

std::string TargetComment(ICodeAnalyserHooks& hooks, uint32_t target) {
    std::string name = RoutineNameAt(hooks, target);
    if (name.empty()) return {};
    const std::string module = hooks.ForeignModuleName(target);
    // A name that already holds '(' gets no module added.
    if (!module.empty() && name.find('(') == std::string::npos)
        name = Cat({name, " (", module, ")"});
    return Cat({"  ; ", name});
}

std::string InstructionComment(TCodeSource source, const TInstruction& in,
                               const TAddressRange& module) {
    // A target name, when one exists, wins over any text comment.
    if ((in.info.isCall || in.info.isJump) && in.info.target != 0) {
        std::string comment = TargetComment(source.hooks, in.info.target);
        if (!comment.empty()) return comment;
    }
    // 4-byte operands that may point at a text: an immediate, or a displacement alone.
    uint32_t candidates[2];
    int count = 0;
    // Relative operands, and the pointer immediate of far call 0x9A and far jmp 0xEA, are not
    // taken as addresses.
    const bool addressLike =
        !(in.attributes & Rel) && in.info.opcode != 0x9A && in.info.opcode != 0xEA;
    if (in.immediateSize == 4 && addressLike)
        candidates[count++] = static_cast<uint32_t>(in.immediate);
    if (in.memory && in.mem.displacementSize == 4)
        candidates[count++] = static_cast<uint32_t>(in.mem.displacement);
    // The immediate is tried before the displacement, and the first plausible text wins.
    for (int i = 0; i < count; ++i) {
        const uint32_t value = candidates[i];
        std::string text;
        // Needs 100 bytes after value to stay below the module end, so the full text read stays
        // inside the module.
        if (module.Contains(value) && static_cast<uint64_t>(value) + 100 < module.end &&
            PlausibleText(source.memory, value, text))
            return Cat({"  ; '", text, "'"});
    }
    return {};
}

} // namespace X86
