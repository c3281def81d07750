// Names of system modules and functions that the crash reporter resolves at run time are kept
// in the program only in scrambled form (each byte XOR a fixed value), so that they appear
// neither in the import table nor as plain strings. Scrambling happens at compile time.
#pragma once

#include <array>
#include <cstddef>

namespace qv {

constexpr char kScrambleKey = 0x5A;

template <size_t N> struct ScrambledText {
    std::array<char, N> bytes{}; // scrambled, including the terminating zero

    // Writes the plain text (zero-terminated) into out.
    void Unscramble(char (&out)[N]) const {
        for (size_t i = 0; i < N; ++i)
            out[i] = static_cast<char>(bytes[i] ^ kScrambleKey);
    }
};

template <size_t N> consteval ScrambledText<N> Scramble(const char (&text)[N]) {
    ScrambledText<N> s;
    for (size_t i = 0; i < N; ++i)
        s.bytes[i] = static_cast<char>(text[i] ^ kScrambleKey);
    return s;
}

} // namespace qv
