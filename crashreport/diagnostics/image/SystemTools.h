// Small conversions the crash reporter uses everywhere: elapsed ticks across the 32-bit wrap
// of the tick counter, byte order, and widening 8-bit text to 16-bit characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

// Milliseconds from start to now on the 32-bit tick counter, which wraps after 49.7 days:
// when now is below start the counter has wrapped once, and the difference modulo 2^32 is
// still the elapsed time.
constexpr uint32_t TicksBetween(uint32_t start, uint32_t now) {
    return now - start;
}

constexpr uint32_t ByteSwap32(uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

// Each byte becomes one 16-bit character by zero extension (no code-page conversion, so only
// Latin-1 text comes out as the same characters); with addTerminatingZero a zero character is
// appended as part of the text, for APIs that want the zero counted in the length.
std::u16string WidenBytes(std::string_view text, bool addTerminatingZero);

} // namespace qv
