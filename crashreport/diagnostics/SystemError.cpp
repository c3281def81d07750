/*
 * Makes system message texts fit on one line, and gives an error with no text a line that names
 * its code.
 */
#include "crashreport/diagnostics/SystemError.h"

namespace qv {

std::string FlattenSystemMessage(std::string text) {
    std::string flat;
    flat.reserve(text.size());
    for (char c : text) {
        if (c == '\r')
            flat += ' ';
        else if (c != '\n')
            flat += c;
    }
    return flat;
}

std::string UnknownSystemErrorText(uint32_t code) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    do {
        // Digits are prepended from the lowest nibble, so 255 gives "ff"; the do-while still
        // yields "0" for code 0.
        hex.insert(hex.begin(), kDigits[code & 0xF]);
        code >>= 4;
    } while (code != 0);
    return "Unknown error $" + hex;
}

} // namespace qv
