// Text utilities: tables of inputs and results, taken from the behaviour the crash reporter
// relies on (blanks, Windows-1252 folding, 1-based positions, item lists, padding).
#include "support/TextUtils.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

// Any byte with code 32 or less counts as blank, including NUL and control codes; 0xA0 and '!' are
// kept.
TEST(TextTrim, RemovesBlanksUpToCode32AtBothEnds) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"  a b \t", "a b"},
        {"\t ", ""},
        {"", ""},
        {"\x01x\x20", "x"},
        {"!", "!"},
        {"\xA0x\xA0", "\xA0x\xA0"},
        {"\r\n line \r\n", "line"},
        {std::string("\0a\0", 3), "a"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        std::string s = cases[i].in;
        TrimBlanks(s);
        EXPECT_EQ(cases[i].out, s);
        // TrimmedCopy must give the same result as trimming in place, leaving its argument
        // untouched.
        EXPECT_EQ(cases[i].out, TrimmedCopy(cases[i].in));
    }
}

// The return value is true only when at least one character was removed.
TEST(TextRemove, ReportsWhetherAnythingWentAway) {
    std::string s = "a,b,,c";
    EXPECT_TRUE(RemoveChar(s, ','));
    EXPECT_EQ("abc", s);
    EXPECT_FALSE(RemoveChar(s, ','));
    EXPECT_EQ("abc", s);

    std::string t = "x\xE9y\tz \xE9";
    // MakeCharSet takes every byte of its text as a member, here 0xE9, tab and space.
    EXPECT_TRUE(RemoveChars(t, MakeCharSet("\xE9\t ")));
    EXPECT_EQ("xyz", t);
    EXPECT_FALSE(RemoveChars(t, MakeCharSet("\xE9")));
}

// Index is 1-based. DeletedCopy removes count characters from there, clamped to the end, and
// returns the text unchanged for a start outside 1 to the length or a count below 1. KeepRange
// keeps that range instead: a count below 1 or a start past the end empties it, while start 0 with
// count 2 keeps 'ab'.
TEST(TextRanges, DeleteKeepAndRightPartClampToTheText) {
    const struct {
        int index, count;
        std::string deleted, kept;
    } cases[] = {
        {2, 3, "aef", "bcd"},  {1, 6, "", "abcdef"}, {0, 2, "abcdef", "ab"}, {7, 1, "abcdef", ""},
        {5, 10, "abcd", "ef"}, {3, 0, "abcdef", ""}, {3, -1, "abcdef", ""},  {6, 1, "abcde", "f"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].deleted, DeletedCopy("abcdef", cases[i].index, cases[i].count));
        std::string s = "abcdef";
        KeepRange(s, cases[i].index, cases[i].count);
        EXPECT_EQ(cases[i].kept, s);
    }
    // RightPart keeps the last n characters, clamped to the length, and gives empty for zero or
    // negative n.
    EXPECT_EQ("bc", RightPart("abc", 2));
    EXPECT_EQ("abc", RightPart("abc", 5));
    EXPECT_EQ("", RightPart("abc", 0));
    EXPECT_EQ("", RightPart("abc", -2));
}

// Only a to z and the three lower umlauts 0xE4, 0xF6 and 0xFC get capitals; other lower-case bytes
// such as 0xE9 and 0xFF stay as they are.
TEST(TextCase, UpperCharMapsOnlyAsciiAndUmlauts) {
    const struct {
        char in, out;
    } cases[] = {
        {'a', 'A'},       {'z', 'Z'},       {'\xE4', '\xC4'}, {'\xF6', '\xD6'},
        {'\xFC', '\xDC'}, {'\xE9', '\xE9'}, {'\x9A', '\x9A'}, {'1', '1'},
        {'A', 'A'},       {'{', '{'},       {'`', '`'},       {'\xFF', '\xFF'},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].out, UpperChar(cases[i].in));
    }
    EXPECT_EQ("\xC4\xD6\xDC\xE9X1", UpperText("\xE4\xF6\xFC\xE9x1"));
}

// Capitals fold by +0x20 in ASCII and across 0xC0 to 0xDE (0xC0, 0xD6, 0xD8 and 0xDE checked) but
// not 0xD7; 0x8A, 0x8C and 0x8E fold to 0x9A, 0x9C and 0x9E and 0x9F to 0xFF, while 0xDF, 0x8D and
// bytes already lower stay.
TEST(TextCase, FoldingTableCoversWindows1252Capitals) {
    const struct {
        unsigned char in, out;
    } cases[] = {
        {'A', 'a'},   {'Z', 'z'},   {'@', '@'},   {'[', '['},   {0xC0, 0xE0}, {0xD6, 0xF6},
        {0xD7, 0xD7}, {0xD8, 0xF8}, {0xDE, 0xFE}, {0xDF, 0xDF}, {0x8A, 0x9A}, {0x8C, 0x9C},
        {0x8E, 0x9E}, {0x9F, 0xFF}, {0x8D, 0x8D}, {0xE0, 0xE0}, {0x9A, 0x9A}, {0xBF, 0xBF},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(static_cast<char>(cases[i].out), LowerChar(static_cast<char>(cases[i].in)));
    }
    // LowerText is narrower: À stays, Ä goes down.
    EXPECT_EQ("\xE4\xF6\xFC\xC0z", LowerText("\xC4\xD6\xDC\xC0Z"));
}

// Equality compares bytes after LowerChar folding, so 0xC4 matches 0xE4, and texts of different
// length never match.
TEST(TextCase, FoldedEqualityAndComparison) {
    EXPECT_TRUE(SameTextFolded("\xC4"
                               "BC",
                               "\xE4"
                               "bc"));
    EXPECT_FALSE(SameTextFolded("abc", "abcd"));
    EXPECT_FALSE(SameTextFolded("\xC0", "\xE1"));
    // CompareFolded returns the difference of the first unequal folded bytes read as unsigned ('a'
    // - 0xE0 = -127) or, when one text is a prefix of the other, the length difference: 'abcd'
    // against 'AB' gives 2. 0x9F and 0xFF fold to the same byte and compare equal.
    const struct {
        std::string a, b;
        int result;
    } cases[] = {
        {"abc", "ABD", -1},  {"ab", "abc", -1}, {"ABC", "abc", 0}, {"b", "a", 1},
        {"\x9F", "\xFF", 0}, {"", "", 0},       {"abcd", "AB", 2}, {"a", "\xE0", 'a' - 0xE0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].result, CompareFolded(cases[i].a, cases[i].b));
    }
    EXPECT_EQ("+", SignText(true));
    EXPECT_EQ("-", SignText(false));
}

// Positions are 1-based and 0 means not found. A from above to searches backward, both ends are
// clamped to the text, and to bounds where a match may start, not where it ends: 'an' from 4 to 4
// is found at 4. An empty pattern or one longer than the text finds nothing.
TEST(TextSearch, FindTextForwardBackwardAndClamped) {
    const struct {
        std::string sub, s;
        int from, to;
        bool folded;
        int result;
    } cases[] = {
        {"a", "banana", 6, 1, false, 6},    {"a", "banana", 0, 6, false, 0},
        {"a", "banana", 1, 0, false, 0},    {"a", "banana", 1, 6, false, 2},
        {"an", "banana", 3, 100, false, 4}, {"na", "banana", 6, 1, false, 5},
        {"na", "banana", 100, 1, false, 5}, {"x", "banana", 1, 6, false, 0},
        {"", "banana", 1, 6, false, 0},     {"bananas", "banana", 1, 9, false, 0},
        {"A", "banana", 1, 6, false, 0},    {"A", "banana", 1, 6, true, 2},
        {"NA", "banana", 4, 1, true, 3},    {"an", "banana", 3, 3, false, 0},
        {"an", "banana", 4, 4, false, 4},   {"b", "banana", -5, 3, false, 1},
        {"\xC4", "x\xE4", 1, 2, true, 2},   {"a", "", 1, 2, false, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const auto& c = cases[i];
        const int found = c.folded ? FindTextFolded(c.sub, c.s, c.from, c.to)
                                   : FindText(c.sub, c.s, c.from, c.to);
        EXPECT_EQ(c.result, found);
    }
    // With no range the whole text is searched forward.
    EXPECT_EQ(2, FindText("a", "banana"));
}

// Positions here are 0-based with -1 for not found, and the arguments run sub, text, sub length,
// to, from, folded, text length. A length of 0 means the text ends at its terminating zero; sLen 3
// limits 'banana' to 'ban', so 'an' is found at 1 from 0 but not from 2.
TEST(TextSearch, FindInBufferUsesTerminatingZeroForLengthZero) {
    const char* s = "banana";
    const struct {
        const char* sub;
        int subLen, to, from, sLen, result;
    } cases[] = {
        {"an", 0, 100, 0, 0, 1}, {"an", 0, 0, 100, 0, 3},  {"an", 2, 2, 0, 6, 1},
        {"an", 2, 0, 0, 6, -1},  {"an", 2, 3, 2, 6, 3},    {"an", 2, 0, 2, 6, 1},
        {"an", 2, 100, 0, 3, 1}, {"an", 2, 100, 2, 3, -1}, {"banana!", 0, 9, 0, 0, -1},
        {"a", 1, -1, -5, 6, -1}, {"n", 1, 5, -3, 6, 2},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const auto& c = cases[i];
        EXPECT_EQ(c.result, FindInBuffer(c.sub, s, c.subLen, c.to, c.from, false, c.sLen));
    }
    // A null pointer or an empty pattern gives -1 instead of a match.
    EXPECT_EQ(-1, FindInBuffer(nullptr, s, 1, 5, 0, false, 6));
    EXPECT_EQ(-1, FindInBuffer("a", nullptr, 1, 5, 0, false, 6));
    EXPECT_EQ(-1, FindInBuffer("", s, 0, 5, 0, false, 6));
    EXPECT_EQ(2, FindInBuffer("NA", s, 2, 9, 0, true, 6));
}

TEST(TextSearch, StartsWithAndCharSets) {
    // The prefix is the first argument; an empty prefix matches any text, empty text included.
    EXPECT_TRUE(StartsWith("", "x"));
    EXPECT_TRUE(StartsWith("", ""));
    EXPECT_TRUE(StartsWith("ab", "abc"));
    EXPECT_FALSE(StartsWith("abcd", "abc"));
    EXPECT_FALSE(StartsWith("AB", "abc"));
    EXPECT_TRUE(StartsWithFolded("AB", "abc"));
    // Folding applies to both sides, so 0xC9 followed by 't' matches 0xE9 followed by 'T'.
    EXPECT_TRUE(StartsWithFolded("\xC9t", "\xE9T\xE9"));

    // In 'a,b;c' the comma is at 2 and the semicolon at 4. A from above to searches backward, both
    // ends are clamped to 1 to 5, and an equal from and to tests that one position, which at 1 and
    // 5 holds a letter, so 0.
    const CharSet set = MakeCharSet(",;");
    const struct {
        int from, to, result;
    } cases[] = {{1, 5, 2}, {3, 5, 4},  {5, 1, 4},  {10, 1, 4}, {1, 1, 0},
                 {5, 5, 0}, {-3, 2, 2}, {3, -2, 2}, {2, 100, 2}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].result, FindCharInSet(set, "a,b;c", cases[i].from, cases[i].to));
    }
    // With no range the whole text is searched; 0 means no byte of the set occurs.
    EXPECT_EQ(0, FindCharInSet(set, "abc"));
}

// Without rescan the search resumes after the inserted text, so '|x|x|' becomes '|x|'. With rescan
// the end of the inserted text is searched again together with what follows: 'abb' with ab to aXa
// becomes 'aXab', whose new 'ab' is replaced to give 'aXaXa'. The search never goes back before
// the match start, so 'aaa' with a to aa stops at six a's and 'aabb' stays 'ab'. An empty old text
// or no match returns false.
TEST(TextReplace, WithAndWithoutRescan) {
    const struct {
        std::string s, oldText, newText;
        bool ignoreCase, rescan;
        std::string result;
        bool replaced;
    } cases[] = {
        {"|x|x|", "|x|", "|", false, true, "|", true},
        {"|x|x|", "|x|", "|", false, false, "|x|", true},
        {"abc", "", "x", false, false, "abc", false},
        {"abc", "d", "x", false, true, "abc", false},
        {"", "a", "x", false, false, "", false},
        {"aAa", "a", "b", true, false, "bbb", true},
        {"aAa", "a", "b", false, false, "bAb", true},
        {"a\nb\n", "\n", "\r\n", false, false, "a\r\nb\r\n", true},
        {"a\nb\n", "\n", "\r\n", false, true, "a\r\nb\r\n", true},
        {"aaa", "a", "aa", false, true, "aaaaaa", true},
        {"abb", "ab", "aXa", false, true, "aXaXa", true},
        {"abb", "ab", "aXa", false, false, "aXab", true},
        {"aabb", "ab", "", false, true, "ab", true},
        {"aabb", "ab", "", false, false, "ab", true},
        {"abb", "ab", "ba", false, true, "bba", true},
        {"abb", "ab", "ba", false, false, "bab", true},
        {"aXa", "a", "a", false, true, "aXa", true},
        {"aA", "a", "A", true, true, "AA", true},
        {"%APPNAME% (%appname%)", "%appname%", "Quorvane", true, false, "Quorvane (Quorvane)",
         true},
        {"one two", "o", "0", false, false, "0ne tw0", true},
        {"xxxx", "xx", "x", false, true, "x", true},
        {"xxxx", "xx", "x", false, false, "xx", true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const auto& c = cases[i];
        std::string s = c.s;
        EXPECT_EQ(c.replaced, ReplaceAll(s, c.oldText, c.newText, c.ignoreCase, c.rescan));
        EXPECT_EQ(c.result, s);
        std::string viaWrapper = c.s;
        // The wrappers must give the same text as ReplaceAll with the matching case flag.
        if (c.ignoreCase)
            ReplaceFolded(viaWrapper, c.oldText, c.newText, c.rescan);
        else
            ReplaceCase(viaWrapper, c.oldText, c.newText, c.rescan);
        EXPECT_EQ(c.result, viaWrapper);
    }
}

// Items are 1-based and split at every separator, so empty items count: '|' holds two empty items,
// while an empty text holds none.
TEST(TextItems, CountAndIndex) {
    const struct {
        std::string s;
        int count;
        std::vector<std::string> items;
    } cases[] = {
        {"", 0, {}},
        {"abc", 1, {"abc"}},
        {"a||b", 3, {"a", "", "b"}},
        {"|", 2, {"", ""}},
        {"modules|processes", 2, {"modules", "processes"}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].count, ItemCount(cases[i].s, '|'));
        for (size_t k = 0; k < cases[i].items.size(); ++k)
            EXPECT_EQ(cases[i].items[k], ItemAt(cases[i].s, static_cast<int>(k) + 1, '|')) << k;
        // Index 0, a negative index or one past the last gives an empty string.
        EXPECT_EQ("", ItemAt(cases[i].s, cases[i].count + 1, '|'));
        EXPECT_EQ("", ItemAt(cases[i].s, 0, '|'));
        EXPECT_EQ("", ItemAt(cases[i].s, -1, '|'));
    }
    EXPECT_EQ("b", ItemAt("a,b", 2, ','));
    // A text without the separator is a single item.
    EXPECT_EQ(1, ItemCount("a,b", '|'));
}

// Only whole items bounded by separators or the text ends match: 'process' is not in
// 'modules|processes' and 'b' is not found inside 'xb|ab'. A run of items such as 'a|b' matches
// too, and an empty item never does.
TEST(TextItems, WholeItemsOnly) {
    const struct {
        std::string s, item;
        bool folded, result;
    } cases[] = {
        {"modules|processes", "process", false, false},
        {"modules|processes", "processes", false, true},
        {"Modules|processes", "modules", true, true},
        {"Modules|processes", "modules", false, false},
        {"a|b", "", false, false},
        {"", "", false, false},
        {"ab|b", "b", false, true},
        {"xb|ab", "b", false, false},
        {"a|b|c", "a|b", false, true},
        {"abc", "abc", false, true},
        {"\xC4rger|x", "\xE4RGER", true, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const auto& c = cases[i];
        EXPECT_EQ(c.result, c.folded ? HasItemFolded(c.s, c.item, '|') : HasItem(c.s, c.item, '|'));
    }
}

// Each item is trimmed of blanks and empty items are dropped, so runs of the separator collapse to
// one and leading or trailing ones vanish; with ' ' as separator 'x  y' becomes 'x y'. Other
// separators inside an item stay.
TEST(TextItems, NormalizeDropsBlanksAndEmptyItems) {
    const struct {
        std::string in;
        char d;
        std::string out;
    } cases[] = {
        {" a ,, b ", ',', "a,b"},  {" ,, \t,", ',', ""}, {"", ',', ""},
        {"a b,c", ',', "a b,c"},   {"|a|", '|', "a"},    {"a", '|', "a"},
        {"\ta\t|\tb", '|', "a|b"}, {"x  y", ' ', "x y"}, {"a,|b", '|', "a,|b"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        std::string s = cases[i].in;
        NormalizeItems(s, cases[i].d);
        EXPECT_EQ(cases[i].out, s);
    }
}

// A positive length pads on the left, a negative one on the right, and text already long enough
// comes back unchanged. Only a '0' fill goes after a leading minus ('-5' to '-005'); a space or
// '9' goes in front, and right padding simply appends, giving '-500'.
TEST(TextPad, LeftRightAndAfterMinus) {
    const struct {
        std::string s;
        int minLen;
        char fill;
        std::string out;
    } cases[] = {
        {"7", -3, 'x', "7xx"},  {"-5", 4, '0', "-005"}, {"-5", 4, ' ', "  -5"},
        {"abc", 2, 'x', "abc"}, {"ab", 0, 'x', "ab"},   {"-5", -4, '0', "-500"},
        {"ab", 3, '9', "9ab"},  {"-", 3, '0', "-00"},   {"", 2, '*', "**"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].out, PadText(cases[i].s, cases[i].minLen, cases[i].fill));
    }
}

// Up to len characters are read, clamped to the text, with no check: DigitValue gives hex letters
// their values and other letters such as 'g' and 'z' 0, even in decimal. So '1A' in decimal is 1 *
// 10 + 10 = 20 and '9z' is 9 * 10 + 0 = 90. A leading '-' negates, and a lone '-' gives 0.
TEST(TextParse, IntegersWithoutValidation) {
    const struct {
        bool hex;
        std::string s;
        int len;
        int64_t value;
    } cases[] = {
        {false, "123", 3, 123},
        {false, "-123", 4, -123},
        {true, "ff", 2, 255},
        {true, "-1A", 3, -26},
        {false, "1A", 2, 20},
        {false, "12345", 2, 12},
        {false, "12", 10, 12},
        {false, "", 3, 0},
        {false, "12", 0, 0},
        {true, "FFFFFFFF", 8, 4294967295LL},
        {false, "9z", 2, 90},
        {false, "-", 1, 0},
        {true, "-80000000", 9, -2147483648LL},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // The result is int64_t, so 'FFFFFFFF' reads as 4294967295 and '-80000000' as -2147483648.
        EXPECT_EQ(cases[i].value, ParseInteger(cases[i].hex, cases[i].s, cases[i].len));
    }
    EXPECT_EQ(15, DigitValue('f'));
    EXPECT_EQ(0, DigitValue('g'));
}

} // namespace
} // namespace qv
