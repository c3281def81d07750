/*
 * Reads one token as a study number. Examine checks by hand that it is plain decimal notation
 * (optional sign, digits with an optional point, optional exponent) and estimates its power of
 * ten; ReadStudyNumber then converts it with std::from_chars and uses that estimate to refuse an
 * overflow as OutOfRange and read an underflow as a signed zero.
 */
#include "analysis/StudyNumber.h"

#include <charconv>
#include <cstdint>
#include <system_error>

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Decimal notation checked by hand first: from_chars would also take "inf", "nan" and hex.
struct Shape {
    bool valid = false;
    bool negative = false;
    // Power of ten of the first non-zero mantissa digit plus the exponent, saturated; only its
    // sign matters, to tell overflow from underflow.
    int64_t magnitude = 0;
    bool zeroMantissa = true;
};

Shape Examine(std::string_view s) {
    Shape shape;
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) shape.negative = s[i++] == '-';
    int64_t integerDigits = 0, leadingFractionZeros = 0;
    bool seenNonZero = false, anyDigit = false;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
        anyDigit = true;
        if (s[i] != '0') seenNonZero = true;
        // Digits count only from the first non-zero one, so "007.5" gives 1.
        if (seenNonZero) ++integerDigits;
    }
    if (i < s.size() && s[i] == '.') {
        for (++i; i < s.size() && IsDigit(s[i]); ++i) {
            anyDigit = true;
            // Only fraction zeros before any non-zero digit count: "0.005" gives 2, so magnitude
            // -2.
            if (!seenNonZero && s[i] == '0') ++leadingFractionZeros;
            if (s[i] != '0') seenNonZero = true;
        }
    }
    // A sign or point with no digit, such as "-" or ".", is invalid; "5." and ".5" pass.
    if (!anyDigit) return shape;
    int64_t exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) negativeExponent = s[i++] == '-';
        if (i == s.size() || !IsDigit(s[i])) return shape;
        for (; i < s.size() && IsDigit(s[i]); ++i) {
            // Digits past the cap are checked but not added, so a long exponent cannot overflow
            // int64.
            if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
        }
        if (negativeExponent) exponent = -exponent;
    }
    if (i != s.size()) return shape;
    shape.valid = true;
    shape.zeroMantissa = !seenNonZero;
    // Example: "1.5e400" gives 1 + 400 = 401, an overflow; "0.001e-400" gives -2 - 400.
    shape.magnitude = (integerDigits > 0 ? integerDigits : -leadingFractionZeros) + exponent;
    return shape;
}

} // namespace

StudyNumberStatus ReadStudyNumber(std::string_view token, double& value) {
    const Shape shape = Examine(token);
    if (!shape.valid) return StudyNumberStatus::Invalid;
    // A zero mantissa with any exponent, such as "0e99999", never reaches from_chars.
    if (shape.zeroMantissa) {
        value = shape.negative ? -0.0 : 0.0;
        return StudyNumberStatus::Ok;
    }
    std::string_view digits = token;
    // from_chars takes a leading '-' but not a '+'.
    if (digits.front() == '+') digits.remove_prefix(1);
    double parsed = 0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
    if (result.ec == std::errc::result_out_of_range) {
        if (shape.magnitude > 0) return StudyNumberStatus::OutOfRange;
        value = shape.negative ? -0.0 : 0.0; // too small: underflows to zero
        return StudyNumberStatus::Ok;
    }
    if (result.ec != std::errc() || result.ptr != digits.data() + digits.size())
        return StudyNumberStatus::Invalid;
    value = parsed;
    return StudyNumberStatus::Ok;
}

bool ParseStudyNumber(std::string_view token, double& value) {
    return ReadStudyNumber(token, value) == StudyNumberStatus::Ok;
}
