#include "analysis/ReportText.h"

#include <charconv>

std::string FormatFixed(double value, int decimals, char decimalSeparator) {
    // 309 integer digits, sign, point and the decimals fit.
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    std::string text(buffer, result.ec == std::errc() ? result.ptr : buffer);
    for (char& c : text) {
        if (c == '.') c = decimalSeparator;
    }
    return text;
}
