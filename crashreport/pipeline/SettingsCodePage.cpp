/*
 * Converts text between Windows-1252, little-endian UTF-16 and UTF-8. UnicodeTo1252 and
 * Cp1252ToUnicode map single characters through one shared 32-entry table for bytes 80..9F; every
 * other byte below 100 hex stands for the code point of the same value. The UTF-8 converters first
 * decode the whole input with DecodeUtf8, then encode the code points. A failed conversion reports
 * the byte offset where it failed.
 */
#include "crashreport/pipeline/SettingsCodePage.h"

namespace qv {

namespace {

// Unicode code points of the bytes 80..9F (see the code page's table at unicode.org,
// MAPPINGS/VENDORS/MICSFT/WINDOWS/CP1252.TXT); the undefined bytes map to themselves.
constexpr uint16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Length of the UTF-8 sequence that starts with `lead`, 0 for a byte that cannot start one.
size_t SequenceLength(uint8_t lead) {
    // Leads C0 and C1 are rejected here because they could only start overlong two-byte forms.
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Smallest value each length may encode; a smaller value is an overlong form.
uint32_t MinimumFor(size_t length) {
    return length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
}

} // namespace

char UnicodeTo1252(uint32_t codePoint) {
    if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF))
        return static_cast<char>(codePoint);
    // Linear search of the table; the index found becomes the byte, e.g. the entry at index 0
    // gives byte 80.
    for (int i = 0; i < 32; ++i)
        if (kHighControls[i] == codePoint) return static_cast<char>(0x80 + i);
    return '?';
}

uint32_t Cp1252ToUnicode(uint8_t byte) {
    return byte >= 0x80 && byte < 0xA0 ? kHighControls[byte - 0x80] : byte;
}

size_t Utf16LeTo1252(const uint8_t* data, size_t units, char* out) {
    size_t written = 0;
    for (size_t i = 0; i < units; ++i) {
        const uint32_t unit = data[2 * i] | (data[2 * i + 1] << 8);
        // Only a high surrogate followed by a low one is skipped as a pair; its high half still
        // reaches UnicodeTo1252 and becomes '?'. A lone surrogate also yields '?'.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
            const uint32_t next = data[2 * i + 2] | (data[2 * i + 3] << 8);
            if (next >= 0xDC00 && next <= 0xDFFF) ++i; // the pair stands for one character
        }
        out[written++] = UnicodeTo1252(unit);
    }
    return written;
}

bool DecodeUtf8(std::string_view utf8, std::vector<uint32_t>& codePoints, size_t* badOffset) {
    // Cleared first, so on failure the vector holds the code points decoded before the bad
    // sequence.
    codePoints.clear();
    size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<uint8_t>(utf8[i]);
        const size_t length = SequenceLength(lead);
        // A sequence cut off by the end of the text fails here, before any continuation byte is
        // read.
        bool good = length > 0 && i + length <= utf8.size();
        // Keeps the lead's payload bits: 0x7F >> 2 = 0x1F for two bytes, 0x0F for three, 0x07 for
        // four. For C3 A9 the value is 3, then (3 << 6) | 0x29 = 0xE9.
        uint32_t value = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; good && k < length; ++k) {
            const auto next = static_cast<uint8_t>(utf8[i + k]);
            good = (next & 0xC0) == 0x80;
            value = (value << 6) | (next & 0x3F);
        }
        if (good && length > 1)
            good = value >= MinimumFor(length) && value <= 0x10FFFF &&
                   !(value >= 0xD800 && value <= 0xDFFF);
        if (!good) {
            if (badOffset) *badOffset = i;
            return false;
        }
        codePoints.push_back(value);
        i += length;
    }
    return true;
}

bool Utf8To1252(std::string_view utf8, std::string& out, size_t* badOffset) {
    std::vector<uint32_t> codePoints;
    if (!DecodeUtf8(utf8, codePoints, badOffset)) return false;
    out.clear();
    size_t offset = 0;
    for (uint32_t codePoint : codePoints) {
        const char byte = UnicodeTo1252(codePoint);
        // A real '?' in the input is kept; any other '?' means the code page has no byte for it.
        if (byte == '?' && codePoint != '?') {
            if (badOffset) *badOffset = offset;
            return false;
        }
        out.push_back(byte);
        // Recomputes the sequence length from the value, which matches the input because overlong
        // forms were rejected.
        offset += codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
    }
    return true;
}

bool Utf8ToUtf16(std::string_view utf8, std::u16string& out, size_t* badOffset) {
    std::vector<uint32_t> codePoints;
    if (!DecodeUtf8(utf8, codePoints, badOffset)) return false;
    out.clear();
    for (uint32_t codePoint : codePoints) {
        if (codePoint < 0x10000) {
            out.push_back(static_cast<char16_t>(codePoint));
        } else {
            // U+1F600 gives 0xF600, so D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
            codePoint -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
        }
    }
    return true;
}

} // namespace qv
