/*
 * Encodes bytes as standard Base64: AppendBase64 does the work in groups of three bytes, and
 * Base64Text wraps it to return a new string.
 */
#include "support/Base64.h"

#include <cstdint>

namespace qv {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

void AppendBase64(std::string& out, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    out.reserve(out.size() + Base64Length(size));
    size_t i = 0;
    // Each full group becomes a 24-bit number, read as four 6-bit indices into kAlphabet, highest
    // bits first.
    for (; i + 3 <= size; i += 3) {
        uint32_t group = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        out += kAlphabet[group >> 18];
        out += kAlphabet[group >> 12 & 63];
        out += kAlphabet[group >> 6 & 63];
        out += kAlphabet[group & 63];
    }
    // One leftover byte gives two characters and "==", two give three and "="; e.g. 4 bytes encode
    // as 8 characters.
    if (size - i == 1) {
        uint32_t group = bytes[i] << 16;
        out += kAlphabet[group >> 18];
        out += kAlphabet[group >> 12 & 63];
        out += "==";
    } else if (size - i == 2) {
        uint32_t group = bytes[i] << 16 | bytes[i + 1] << 8;
        out += kAlphabet[group >> 18];
        out += kAlphabet[group >> 12 & 63];
        out += kAlphabet[group >> 6 & 63];
        out += '=';
    }
}

std::string Base64Text(std::string_view bytes) {
    std::string out;
    AppendBase64(out, bytes.data(), bytes.size());
    return out;
}

} // namespace qv
