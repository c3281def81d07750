// The readable settings file: what it accepts, and one clear error per bad line.
#include "crashreport/pipeline/SettingsText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

TEST(SettingsText, AcceptsCommentsBlankLinesAndEveryValueForm) {
    const std::string text = "# settings\r\n"
                             "\n"
                             "   \t\n"
                             "Enabled B true\r\n"
                             "  AutoRestart\tI\t-7   # trailing comment\n"
                             "BugRepFileSize I $186A0\n"
                             "TitleBar T \"a # not a comment\\\\\"\n"
                             "Assistant12 T \"x|y\"\n"
                             "MinDebugInfo W \"w\"";
    std::vector<TSettingsTextEntry> entries;
    std::vector<TSettingsTextError> errors;
    // The empty braces pass default options, under which only known names with their own kinds are
    // accepted, as the failing cases below show.
    ASSERT_TRUE(ParseSettingsText(text, {}, entries, errors));
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[0].name, "Enabled");
    EXPECT_TRUE(entries[0].boolean);
    EXPECT_EQ(entries[0].line, 4);
    EXPECT_EQ(entries[1].integer, -7);
    // A leading "$" marks hexadecimal: $186A0 is read as 100000.
    EXPECT_EQ(entries[2].integer, 100000);
    EXPECT_EQ(entries[3].text, "a # not a comment\\");
    // Trailing digits form part of this name: Assistant12 is accepted, while Assistant0 and a bare
    // Assistant are rejected as unknown.
    EXPECT_EQ(entries[4].name, "Assistant12");
    EXPECT_EQ(entries[5].kind, 'W');
    // Kind W keeps its value as UTF-16 in wide rather than in text.
    EXPECT_EQ(entries[5].wide, u"w");
}

TEST(SettingsText, ReportsEachBadLineWithItsNumber) {
    // Each case holds one bad line and a fragment of the error it must produce. The cases include
    // a capitalised True, a value of the wrong kind for a known name, values just past the 32-bit
    // range, and a name one character over the limit.
    struct Case {
        std::string line;
        std::string error; // part of the message
    } cases[] = {
        {"Enabled", "kind must be B, I, T or W"},
        {"Enabled X true", "kind must be B, I, T or W"},
        {"Enabled BB true", "kind must be B, I, T or W"},
        {"Enabled B yes", "true or false"},
        {"Enabled B True", "true or false"},
        {"Enabled B true false", "unexpected text"},
        {"Enabled I 1", "has the kind B"},
        {"AutoRestart B true", "has the kind I"},
        {"FocusedBtn B false", "has the kind I"},
        {"TitleBar I 1", "has the kind T"},
        {"AutoRestart I 2147483648", "out of the 32-bit range"},
        {"AutoRestart I -2147483649", "out of the 32-bit range"},
        {"AutoRestart I 12345678901", "not an integer"},
        {"AutoRestart I $123456789", "not an integer"},
        {"AutoRestart I $", "not an integer"},
        {"AutoRestart I 1.5", "not an integer"},
        {"AutoRestart I", "not an integer"},
        {"TitleBar T abc", "starts with \""},
        {"TitleBar T \"abc", "no closing"},
        {"TitleBar T \"a\\q\"", "unknown escape"},
        {"TitleBar T \"a\\x4\"", "two hexadecimal digits"},
        {"TitleBar T \"a\\x00\"", "character 0"},
        {"TitleBar T \"a\\", "inside an escape"},
        {"TitleBar T \"\xC4\x81\"", "Windows-1252 lacks"},
        {"TitleBar T \"\xC3\"", "not UTF-8"},
        {"TitleBar W \"\xED\xA0\x80\"", "not UTF-8"},
        {"TitleBar T \"a\" b", "unexpected text"},
        {"Titlebar T \"a\"", "unknown setting"},
        {"Assistant0 T \"a\"", "unknown setting"},
        {"Assistant T \"a\"", "unknown setting"},
        {"SmtpPassword W \"a\"", "passwords are written with the kind T"},
        {std::string(256, 'N') + " B true", "1 to 255 characters"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        std::vector<TSettingsTextEntry> entries;
        std::vector<TSettingsTextError> errors;
        // The call returns false when any error was found, yet entries are still filled from the
        // good lines.
        EXPECT_FALSE(ParseSettingsText("# first line\n" + cases[i].line + "\nEnabled B true\n", {},
                                       entries, errors));
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].line, 2);
        // Only a fragment of the message is matched, so the wording around it may change freely.
        EXPECT_NE(errors[0].message.find(cases[i].error), std::string::npos) << errors[0].message;
        ASSERT_EQ(entries.size(), 1u); // the good line still parses
        EXPECT_EQ(entries[0].line, 3);
    }
}

TEST(SettingsText, NamesMayAppearOnce) {
    std::vector<TSettingsTextEntry> entries;
    std::vector<TSettingsTextError> errors;
    EXPECT_FALSE(ParseSettingsText("Enabled B true\nEnabled B false\n", {}, entries, errors));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].line, 2);
    EXPECT_NE(errors[0].message.find("set twice"), std::string::npos);
}

TEST(SettingsText, AnyNamesStillChecksTheKindsOfKnownNames) {
    std::vector<TSettingsTextEntry> entries;
    std::vector<TSettingsTextError> errors;
    // With {true}, names outside the known set pass with any kind, yet a known name such as
    // Enabled must still use its own kind. The same vectors are reused across both calls without
    // being cleared.
    EXPECT_TRUE(ParseSettingsText("Custom I 5\nOther B true\n", {true}, entries, errors));
    EXPECT_FALSE(ParseSettingsText("Enabled T \"x\"\n", {true}, entries, errors));
}

} // namespace
} // namespace qv
