#include "analysis/ReportText.h"

#include <charconv>

std::string FormatFixed(double value, int decimals, char decimalSeparator) {
    // 309 integer digits, sign, point and the decimals fit.
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    std::string text(buffer, result.ec == std::errc() ? result.ptr : buffer);
    // A value that prints as zero carries no sign: a mean of -1e-17 reads 0.00000000.
    if (text.starts_with('-') && text.find_first_not_of("-0.") == std::string::npos) {
        text.erase(0, 1);
    }
    for (char& c : text) {
        if (c == '.') c = decimalSeparator;
    }
    return text;
}
