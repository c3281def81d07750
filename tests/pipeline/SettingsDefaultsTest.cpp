// The built-in default table, and Quorvane.exe's settings file against it: where the program's
// value is documented as the built-in one, both must agree.
#include "crashreport/pipeline/SettingsDefaults.h"
#include "crashreport/pipeline/SettingsRecords.h"
#include "crashreport/pipeline/SettingsText.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

namespace qv {
namespace {

// Each entry's name must be unique, and a look-up must return a pointer into the same table rather
// than a copy. A non-null text must be non-empty, so "no text" is only ever null. "enabled" and
// "Version" being absent show that the look-up is case-sensitive and needs the whole name.
TEST(SettingsDefaults, HasTheHundredAndTwentyOneSettingsOnce) {
    size_t count = 0;
    const TDefaultSetting* table = DefaultSettings(count);
    EXPECT_EQ(count, 121u);
    std::set<std::string> names;
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(table[i].name);
        EXPECT_TRUE(names.insert(table[i].name).second);
        EXPECT_EQ(FindDefaultSetting(table[i].name), &table[i]);
        if (table[i].text) {
            EXPECT_NE(table[i].text[0], '\0');
        } // empty text is none
    }
    for (const char* absent :
         {"Assistant1", "Assistant2", "Assistant3", "MinDebugInfo", "enabled", "Version"})
        EXPECT_EQ(FindDefaultSetting(absent), nullptr) << absent;
}

// Each case checks an entry's kind together with all three value fields. DupExceptDef and
// DupFreezeDef are kept as boolean entries yet carry an integer value.
TEST(SettingsDefaults, ValuesThatDifferFromTheProgramsSettings) {
    struct Case {
        const char* name;
        uint8_t kind;
        uint8_t boolValue;
        int32_t intValue;
        const char* text;
    } cases[] = {
        {"Enabled", kKindBoolean, 0, 0, nullptr},
        {"NoSettings", kKindBoolean, 1, 0, nullptr},
        {"FreezeTimeout", kKindInteger, 0, 60, nullptr},
        {"VersionVar", kKindInteger, 0, 0, nullptr},
        {"AutoClip", kKindBoolean, 1, 0, nullptr},
        {"AutoDelay", kKindInteger, 0, 60, nullptr},
        {"FocusedBtn", kKindBoolean, 0, 0, nullptr},
        {"SendAssis", kKindText, 0, 0, nullptr},
        {"MailAddr", kKindText, 0, 0, nullptr},
        {"MailFrom", kKindText, 0, 0, nullptr},
        {"MailAsSmtpServer", kKindBoolean, 0, 0, nullptr},
        {"ScrShotDepth", kKindInteger, 0, 0, nullptr},
        {"ScrShotAppOnly", kKindBoolean, 1, 0, nullptr},
        {"AddFields", kKindText, 0, 0, nullptr},
        {"DupExceptDef", kKindBoolean, 0, 1, nullptr},
        {"DupFreezeDef", kKindBoolean, 0, 2, nullptr},
        {"F1Classes", kKindText, 0, 0, nullptr},
        {"F1NoBugRep", kKindBoolean, 0, 0, nullptr},
        {"F1ShowCfg", kKindBoolean, 0, 0, nullptr},
        {"F2ShowCfg", kKindBoolean, 0, 0, nullptr},
        {"GnShowCfg", kKindBoolean, 0, 0, nullptr},
        {"PrepAttMsg", kKindText, 0, 0, "Prepare attachments..."},
        {"Plugins", kKindText, 0, 0, "modules|processes|hardware"},
        {"BitFaultMsg", kKindText, 0, 0, "The file \"%modname%\" seems to be corrupt!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TDefaultSetting* setting = FindDefaultSetting(c.name);
        ASSERT_NE(setting, nullptr);
        EXPECT_EQ(setting->kind, c.kind);
        EXPECT_EQ(setting->boolValue, c.boolValue);
        EXPECT_EQ(setting->intValue, c.intValue);
        if (c.text)
            EXPECT_STREQ(setting->text, c.text);
        else
            EXPECT_EQ(setting->text, nullptr);
    }
}

// Binary mode keeps CR LF as written. A missing file yields an empty string, which the ASSERT on
// the text catches.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(SettingsDefaults, ProgramSettingsFileAgreesWithTheTable) {
    const std::string text =
        ReadFile(std::string(QV_SOURCE_DIR) + "/resources/QuorvaneSettings.txt");
    ASSERT_FALSE(text.empty());
    std::vector<TSettingsTextEntry> entries;
    std::vector<TSettingsTextError> errors;
    ASSERT_TRUE(ParseSettingsText(text, {}, entries, errors))
        << errors[0].line << ": " << errors[0].message;
    // If a name occurs twice in the file, the later entry wins the map slot.
    std::map<std::string, const TSettingsTextEntry*> byName;
    for (const auto& entry : entries)
        byName[entry.name] = &entry;

    // Settings whose program value differs from the built-in one, and those the program
    // leaves to the table.
    const std::set<std::string> differ = {
        "Enabled",        "NoSettings", "FreezeTimeout", "AutoClip",         "SendAssis",
        "SaveAssis",      "PrintAssis", "MailAddr",      "MailAsSmtpServer", "ScrShotDepth",
        "ScrShotAppOnly", "F1Classes",  "F1NoBugRep",    "F1NoScrShot",      "F1NoHandlers",
        "F1NoSuspend",    "F1ShowCfg",  "PrepAttMsg"};
    // These table settings must not appear in the program's file at all.
    const std::set<std::string> leftOut = {"VersionVar", "AutoDelay", "MailFrom", "AddFields"};

    size_t count = 0;
    const TDefaultSetting* table = DefaultSettings(count);
    for (size_t i = 0; i < count; ++i) {
        const TDefaultSetting& setting = table[i];
        SCOPED_TRACE(setting.name);
        const auto found = byName.find(setting.name);
        if (leftOut.count(setting.name)) {
            EXPECT_EQ(found, byName.end());
            continue;
        }
        ASSERT_NE(found, byName.end());
        const TSettingsTextEntry& entry = *found->second;
        bool same = false;
        // The comparison follows the file entry's kind letter. 'B' also requires a boolean table
        // entry. 'I' compares intValue whatever the table kind. Any other letter compares text,
        // with a null table text taken as "".
        switch (entry.kind) {
        case 'B':
            same = setting.kind == kKindBoolean && setting.boolValue == entry.boolean;
            break;
        case 'I':
            same = setting.intValue == entry.integer;
            break;
        default:
            same = entry.text == (setting.text ? setting.text : "");
            break;
        }
        // A setting must match the table exactly when it is not listed in differ.
        EXPECT_EQ(same, differ.count(setting.name) == 0);
    }
    // 121 table entries, minus 4 left out, plus the 3 assistant lines, gives 120 entries.
    EXPECT_EQ(entries.size(), count - leftOut.size() + 3); // plus the three assistants
    EXPECT_EQ(byName["Assistant1"]->text,
              "SendAssistant|Send Assistant|ContactForm|DetailsForm|ScrShotForm");
    // Only the part of the address from '@' on is checked.
    EXPECT_EQ(byName["MailAddr"]->text.substr(byName["MailAddr"]->text.find('@')), "@example.org");
}

} // namespace
} // namespace qv
