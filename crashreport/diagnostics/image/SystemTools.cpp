/*
 * Widens each byte into one 16-bit character. The cast through unsigned char stops bytes above
 * 0x7F from sign-extending.
 */
#include "crashreport/diagnostics/image/SystemTools.h"

namespace qv {

std::u16string WidenBytes(std::string_view text, bool addTerminatingZero) {
    std::u16string wide;
    wide.reserve(text.size() + (addTerminatingZero ? 1 : 0));
    for (char c : text)
        wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    if (addTerminatingZero) wide.push_back(u'\0');
    return wide;
}

} // namespace qv
