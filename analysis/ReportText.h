// Number formatting of the analysis report.
#pragma once

#include <string>

// value in fixed notation with `decimals` decimals and no padding, as "%1.8f" / "%1.3f" print
// it (exact binary value, ties to even; a negative value gets a leading "-"), except that a
// value printing as zero has no sign ("0.00000000", never "-0.00000000"), with
// decimalSeparator in place of the point. Identical on every platform: the C library's printf
// is not used.
std::string FormatFixed(double value, int decimals, char decimalSeparator);

// The report's two number formats.
inline std::string F8(double value, char decimalSeparator) {
    return FormatFixed(value, 8, decimalSeparator);
}
inline std::string F3(double value, char decimalSeparator) {
    return FormatFixed(value, 3, decimalSeparator);
}
