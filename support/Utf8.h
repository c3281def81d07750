// Conversions between the program's text encodings: Windows-1252 (the crash reporter's 8-bit
// text), UTF-8 (file names of the analysis side, ZIP entry names) and UTF-16 (the wide Win32
// functions). Pure functions, no failure results: a byte or code unit that cannot be decoded
// becomes U+FFFD, so a name is shown damaged rather than lost.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// True when every byte is below 128 (the text reads the same in all three encodings).
bool IsAscii(std::string_view text);

// Windows-1252 to UTF-8. The five codes that Windows-1252 leaves unassigned (81, 8D, 8F, 90,
// 9D hexadecimal) map to the C1 controls of the same value, as the system's own conversion
// does.
std::string Windows1252ToUtf8(std::string_view text);

// UTF-8 to UTF-16. Malformed sequences (overlong forms, surrogates, values above U+10FFFF,
// stray or missing continuation bytes) become one U+FFFD per offending byte sequence.
std::u16string Utf8ToUtf16(std::string_view text);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

} // namespace qv
