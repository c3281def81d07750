// Number notation of the disassembly view: decimal up to 9, above "$" and upper-case hex.
#include "crashreport/diagnostics/x86/DisAsmInstruction.h"

namespace X86 {

// A 32-bit value has at most 8 hex digits; the do-while emits "0" for zero; digits are collected
// lowest first and appended in reverse.
std::string HexDigits(uint32_t value) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    char buffer[8];
    int count = 0;
    do {
        buffer[count++] = Digits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    std::string text;
    while (count > 0)
        text += buffer[--count];
    return text;
}

std::string Address8(uint32_t value) {
    std::string digits = HexDigits(value);
    return std::string(8 - digits.size(), '0') + digits;
}

std::string UnsignedNumber(uint32_t value) {
    return value <= 9 ? std::to_string(value) : Cat({"$", HexDigits(value)});
}

std::string SignedNumber(int32_t value, bool withPlus) {
    // Negating in unsigned arithmetic keeps INT32_MIN well defined, giving "-$80000000".
    if (value < 0) return Cat({"-", UnsignedNumber(0u - static_cast<uint32_t>(value))});
    // withPlus yields "+5" or "+$1F" for displacements, and zero becomes "+0".
    return Cat({withPlus ? "+" : "", UnsignedNumber(static_cast<uint32_t>(value))});
}

} // namespace X86
