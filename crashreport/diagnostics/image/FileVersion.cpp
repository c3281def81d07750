/*
 * Formats a packed version as four decimal 16-bit fields, highest first, joined by dots.
 */
#include "crashreport/diagnostics/image/FileVersion.h"

namespace qv {

std::string FormatFileVersion(uint64_t version) {
    std::string text;
    for (int shift = 48; shift >= 0; shift -= 16) {
        text += std::to_string((version >> shift) & 0xFFFF);
        if (shift != 0) text += '.';
    }
    return text;
}

} // namespace qv
