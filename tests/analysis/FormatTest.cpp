// "%1.8f" / "%1.3f" formatting of report numbers.
#include "analysis/ReportText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace {

struct FormatCase {
    double value;
    int decimals;
    char separator;
    const char* text;
};

const FormatCase kFormats[] = {
    {0.05, 3, '.', "0.050"},
    {0.05, 3, ',', "0,050"},
    {0.34480519480519, 8, '.', "0.34480519"},
    {-4.51037764, 8, '.', "-4.51037764"},
    {0.0, 8, '.', "0.00000000"},
    {-0.0, 8, '.', "0.00000000"},   // printf would write "-0.00000000"
    {-1e-12, 8, '.', "0.00000000"}, // likewise: no sign on a printed zero
    {-0.004, 2, '.', "0.00"},
    {-0.005, 2, '.', "-0.01"}, // binary value lies above the tie
    {0.125, 2, '.', "0.12"},   // exact tie: to even
    {0.375, 2, '.', "0.38"},   // exact tie: to even
    {2.675, 2, '.', "2.67"},   // binary value lies below the tie
    {0.9999999999, 8, '.', "1.00000000"},
    {17.781604974, 8, '.', "17.78160497"},
    {1e23, 8, '.', "99999999999999991611392.00000000"},
    {123456789012.5, 3, ' ', "123456789012 500"},
};

TEST(Format, FixedNotationAsPrintfWithTheGivenSeparator) {
    for (size_t i = 0; i < std::size(kFormats); ++i) {
        const FormatCase& c = kFormats[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(FormatFixed(c.value, c.decimals, c.separator), c.text);
    }
}

TEST(Format, LargestDoubleIsWrittenOutInFull) {
    const std::string text = F8(1.7976931348623157e308, '.');
    EXPECT_EQ(text.size(), 309u + 1 + 8);
    EXPECT_TRUE(text.starts_with("17976931348623157"));
    EXPECT_TRUE(text.ends_with(".00000000"));
}

#ifndef _WIN32
// glibc's printf rounds the exact binary value correctly: an independent check (apart from
// the sign of a printed zero).
TEST(Format, AgreesWithGlibcPrintfOnRandomValues) {
    std::mt19937_64 random(12345);
    std::uniform_real_distribution<double> mantissa(-1, 1);
    std::uniform_int_distribution<int> exponent(-12, 12);
    for (int i = 0; i < 20000; ++i) {
        const double value = std::ldexp(mantissa(random), exponent(random) * 3);
        for (int decimals : {3, 8}) {
            char expected[512];
            std::snprintf(expected, sizeof expected, "%1.*f", decimals, value);
            std::string text = expected;
            if (text.find_first_not_of("-0.") == std::string::npos && text[0] == '-') {
                text.erase(0, 1);
            }
            ASSERT_EQ(FormatFixed(value, decimals, '.'), text) << i << " " << value;
        }
    }
}
#endif

} // namespace
