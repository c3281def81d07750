// Text conversions, checked against code points worked out by hand from RFC 3629, the
// Windows-1252 code chart and RFC 2781 (UTF-16).
#include "support/Utf8.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(Utf8, Windows1252ToUtf8) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain.txt", "plain.txt"},
        {"caf\xe9", "caf\xc3\xa9"},
        {"\x80", "\xe2\x82\xac"},                   // euro sign U+20AC
        {"\x9f\xff", "\xc5\xb8\xc3\xbf"},           // Y diaeresis U+0178, y diaeresis U+00FF
        {"\x81\x8d\x8f\x90\x9d", "\xc2\x81\xc2\x8d\xc2\x8f\xc2\x90\xc2\x9d"}, // unassigned
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].out, Windows1252ToUtf8(cases[i].in));
    }
    EXPECT_TRUE(IsAscii("abc ~\x7f"));
    EXPECT_FALSE(IsAscii("ab\x80"));
}

TEST(Utf8, Utf8ToUtf16AndBack) {
    const struct {
        std::string utf8;
        std::u16string utf16;
        bool roundTrip;
    } cases[] = {
        {"abc", u"abc", true},
        {"\xe7\xa0\x94\xe7\xa9\xb6 \xce\xa9mega.txt", u"\u7814\u7a76 \u03a9mega.txt", true},
        {"\xf0\x9f\x98\x80", u"\U0001F600", true},          // surrogate pair
        {"\xc3", u"\uFFFD", false},                         // truncated
        {"\xc0\xaf", u"\uFFFD\uFFFD", false},               // overlong lead byte is invalid
        {"\xe0\x80\xaf", u"\uFFFD", false},                 // overlong three-byte form
        {"\xed\xa0\x80", u"\uFFFD", false},                 // encoded surrogate
        {"\xf4\x90\x80\x80", u"\uFFFD", false},             // above U+10FFFF
        {"a\x80z", u"a\uFFFDz", false},                     // stray continuation byte
        {"\xe2\x82x", u"\uFFFDx", false},                   // missing continuation byte
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].utf16, Utf8ToUtf16(cases[i].utf8));
        if (cases[i].roundTrip) {
            EXPECT_EQ(cases[i].utf8, Utf16ToUtf8(cases[i].utf16));
        }
    }
    EXPECT_EQ("\xef\xbf\xbd" "a", Utf16ToUtf8(std::u16string{char16_t(0xD800), u'a'}));
    EXPECT_EQ("a\xef\xbf\xbd", Utf16ToUtf8(std::u16string{u'a', char16_t(0xDC00)}));
}

} // namespace
} // namespace qv
