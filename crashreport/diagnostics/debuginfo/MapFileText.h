// Small text helpers shared by the debug-information readers: file-name parts and
// fixed-width hexadecimal fields (case folding comes from support/TextUtils.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::diag {

// The part after the last "\", "/" or ":".
std::string_view FileNamePart(std::string_view path);
// `path` with the extension of its file-name part replaced by `extension` (which includes
// the dot); appended when there is none.
std::string ChangeExtension(std::string_view path, std::string_view extension);
// `path` without the extension of its file-name part.
std::string WithoutExtension(std::string_view path);

// Parses exactly `digits` hexadecimal digits at `pos`; false when the text is too short or a
// character is not a hexadecimal digit.
bool ParseHexField(std::string_view text, size_t pos, size_t digits, uint32_t& value);

} // namespace qv::diag
