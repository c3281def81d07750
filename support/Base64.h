// Base64 (RFC 4648, section 4: the standard alphabet with "=" padding) for the mail and upload
// code: authentication lines, encoded-word subjects and attachment lines. No line breaks are
// added; callers that need lines of 76 characters encode 57 bytes at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

// Appends the encoding of size bytes at data to out (4 characters per 3 bytes, the last group
// padded with "="). Cannot fail (only std::bad_alloc can escape).
void AppendBase64(std::string& out, const void* data, size_t size);

// The encoding of bytes.
std::string Base64Text(std::string_view bytes);

// Length of the encoding of size bytes.
constexpr size_t Base64Length(size_t size) {
    return (size + 2) / 3 * 4;
}

} // namespace qv
