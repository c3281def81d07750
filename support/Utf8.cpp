/*
 * Converts text between Windows-1252, UTF-8 and UTF-16 by turning each input byte, sequence or
 * code unit into a code point and re-encoding it with AppendUtf8 or AppendUtf16. A table maps the
 * Windows-1252 bytes 80..9F, and every other byte keeps its value as a code point. Invalid UTF-8
 * and unpaired surrogates become U+FFFD before encoding, so the encoders receive no surrogate
 * values.
 */
#include "support/Utf8.h"

#include <cstdint>

namespace qv {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Windows-1252 codes 80..9F (hexadecimal) as Unicode; the unassigned ones keep their value.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, // 98..9F
};

void AppendUtf8(std::string& out, char32_t c) {
    // Example: U+20AC needs three bytes, E2 82 AC.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, char32_t c) {
    // Example: U+1F600 minus 0x10000 is 0xF600, giving the pair D83D DE00.
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 | (c >> 10));
        out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    }
}

// Decodes one UTF-8 sequence at text[i] (RFC 3629) and moves i past it; a malformed
// sequence gives U+FFFD and moves past its lead byte and the continuation bytes that fit.
char32_t DecodeUtf8(std::string_view text, size_t& i) {
    // The caller guarantees i < text.size().
    const uint8_t lead = static_cast<uint8_t>(text[i++]);
    if (lead < 0x80) return lead;
    int extra;
    char32_t c, minimum;
    // C0 and C1 could only start overlong two-byte forms, and F5..FF could only start values above
    // U+10FFFF. These leads, like stray continuation bytes 80..BF, are rejected at once.
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1, c = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2, c = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3, c = lead & 0x07, minimum = 0x10000;
    } else {
        return kReplacement;
    }
    for (int k = 0; k < extra; ++k) {
        // The offending byte is not consumed, so it starts the next sequence.
        if (i == text.size() || (static_cast<uint8_t>(text[i]) & 0xC0) != 0x80)
            return kReplacement;
        c = (c << 6) | (static_cast<uint8_t>(text[i++]) & 0x3F);
    }
    // minimum rejects overlong three- and four-byte forms; the other tests reject values past
    // U+10FFFF and surrogates.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kReplacement;
    return c;
}

} // namespace

bool IsAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

std::string Windows1252ToUtf8(std::string_view text) {
    std::string out;
    // The reservation is a lower bound: bytes 80..FF need two or three UTF-8 bytes.
    out.reserve(text.size());
    for (char byte : text) {
        const uint8_t b = static_cast<uint8_t>(byte);
        AppendUtf8(out, b >= 0x80 && b < 0xA0 ? kHighControls[b - 0x80] : b);
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();)
        AppendUtf16(out, DecodeUtf8(text, i));
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600; ++i consumes the
            // low half.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A lone half, either a high surrogate without a following low one or a low one on its
            // own, is replaced, and the next unit is read normally.
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}

} // namespace qv
