// Windows-1252, the 8-bit code page of every crash-reporter text, and its conversions from the
// UTF-16 texts of a settings stream and from the UTF-8 of the readable settings file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The Windows-1252 byte for a Unicode code point, or '?' when the code page has none.
char UnicodeTo1252(uint32_t codePoint);

// The Unicode code point of a Windows-1252 byte. The five bytes that Windows-1252 leaves
// undefined (81, 8D, 8F, 90, 9D) map to the control characters of the same value, as the
// system's conversion does.
uint32_t Cp1252ToUnicode(uint8_t byte);

// Converts `units` little-endian UTF-16 code units at `data` into `out` (room for `units`
// bytes). A surrogate pair becomes one '?'. Returns the number of bytes written.
size_t Utf16LeTo1252(const uint8_t* data, size_t units, char* out);

// Decodes UTF-8. False, with the byte offset of the first bad sequence in *badOffset, when the
// text is not well-formed UTF-8 (overlong forms, surrogates and values above U+10FFFF included).
bool DecodeUtf8(std::string_view utf8, std::vector<uint32_t>& codePoints, size_t* badOffset);

// Converts UTF-8 to Windows-1252. False, with the byte offset in *badOffset, when the text is
// malformed or holds a character the code page lacks.
bool Utf8To1252(std::string_view utf8, std::string& out, size_t* badOffset);

// Converts UTF-8 to UTF-16 code units. False when the text is malformed.
bool Utf8ToUtf16(std::string_view utf8, std::u16string& out, size_t* badOffset);

} // namespace qv
