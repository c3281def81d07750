// ExpandPlaceholders: every placeholder, letter case, one pass, and the version texts.
#include "crashreport/pipeline/Placeholders.h"
#include "crashreport/pipeline/SettingsProcess.h"
#include "tests/pipeline/SettingsTestHost.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// These are the module handles of the fake host. The DLL is the module passed to every Expand
// call.
constexpr uintptr_t kExe = 0x400000;
constexpr uintptr_t kDll = 0x10000000;

class Placeholders : public ::testing::Test {
protected:
    // The executable's settings point VersionVar at text 256, which holds its version text, while
    // the DLL has only a file version. Main and reporter are both the executable, so %appname%
    // names it and %modname% names the DLL.
    void SetUp() override {
        const std::string exe = "NoSettings B false\nVersionVar I 256\n";
        host.AddModule(kExe, "C:\\Tools\\App.Exe", &exe).texts[256] = "3.1 (build 7)";
        host.AddModule(kDll, "D:/libs/helper.dll").fileVersion = "1.2.3.4";
        host.main = host.reporter = TFakeSettingsHost::Handle(kExe);
        // The clock is fixed, so %date%, %time% and %datetime% give exact texts.
        host.time = TLocalTime{2024, 3, 7, 9, 5, 3, 7};
    }
    // Expands text in place for the DLL and returns the result. The message and report arguments
    // fill %exceptMsg% and %bugReport%.
    std::string Expand(std::string text, const char* message = "boom.",
                       const char* report = "REPORT") {
        ExpandPlaceholders(process, TFakeSettingsHost::Handle(kDll), text, message, report);
        return text;
    }

    TFakeSettingsHost host;
    TSettingsProcess process{host};
};

// Names match in any letter case, and %LF% becomes CR LF. Unknown names and lone percent signs
// stay as they are. In "%%appname%%" only the inner pair matches, so the outer percent signs
// remain.
TEST_F(Placeholders, EveryPlaceholder) {
    struct Case {
        const char* text;
        const char* expanded;
    } cases[] = {
        {"no placeholders", "no placeholders"},
        {"%appname%", "App.Exe"},
        {"%modname%", "helper.dll"},
        {"%APPNAME% and %ModName%", "App.Exe and helper.dll"},
        {"%appversion%", "3.1 (build 7)"},
        {"%modversion%", "1.2.3.4"}, // no version text: the file version
        {"%exceptMsg%", "boom."},
        {"%EXCEPTMSG%", "boom."},
        {"%bugReport%", "REPORT"},
        {"a%LF%b%lf%", "a\r\nb\r\n"},
        {"%date%", "2024-03-07"},
        {"%time%", "09:05:03, 7ms"},
        {"%datetime%", "2024-03-07, 09:05:03, 7ms"},
        {"%date%%time%", "2024-03-0709:05:03, 7ms"},
        {"100% %unknown% %", "100% %unknown% %"},
        {"%%appname%%", "%App.Exe%"},
        {"%appname", "%appname"},
        {"", ""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Expand(cases[i].text), cases[i].expanded);
    }
}

// Inserted texts are not scanned again, so placeholders inside the message or report stay literal.
// An empty message becomes "Unknown".
TEST_F(Placeholders, ReplacementsAreNotSearchedAgain) {
    EXPECT_EQ(Expand("%exceptMsg%|%bugReport%", "%appname%", "at %date%%LF%"),
              "%appname%|at %date%%LF%");
    EXPECT_EQ(Expand("[%exceptMsg%]", "", "x"), "[Unknown]");
}

// For the executable, %modversion% gives its VersionVar text. Once the DLL's file version is
// emptied, the DLL has neither text and gets "?".
TEST_F(Placeholders, VersionFallsBackToTheFileVersionThenToAQuestionMark) {
    std::string text = "%modversion%";
    ExpandPlaceholders(process, TFakeSettingsHost::Handle(kExe), text, "", "");
    EXPECT_EQ(text, "3.1 (build 7)");
    host.Module(kDll).fileVersion = "";
    EXPECT_EQ(Expand("%modversion%/%appversion%"), "?/3.1 (build 7)");
}

// fileVersionCalls counts the host's file-version lookups. The near miss "%appversio%" causes
// none, and each version placeholder present causes one, so two %modversion% give two lookups.
TEST_F(Placeholders, VersionsAreLookedUpOnlyWhenTheirPlaceholderIsPresent) {
    host.Module(kExe).texts.clear(); // no version text: a lookup would ask for the file version
    struct Case {
        const char* text;
        int lookups;
    } cases[] = {
        {"%appname% %modname% %date% %LF% %exceptMsg% %bugReport% %appversio%", 0},
        {"%APPVERSION%", 1},
        {"%modversion% and %ModVersion%", 2},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        host.fileVersionCalls = 0;
        Expand(cases[i].text);
        EXPECT_EQ(host.fileVersionCalls, cases[i].lookups) << "case " << i;
    }
}

// Year, date and clock fields are zero-padded, so year 999 becomes 0999. Milliseconds are not
// padded: 0 stays "0ms" and 40 stays "40ms".
TEST_F(Placeholders, TimesArePaddedExceptTheMilliseconds) {
    struct Case {
        TLocalTime time;
        const char* datetime;
    } cases[] = {
        {{999, 1, 2, 0, 0, 0, 0}, "0999-01-02, 00:00:00, 0ms"},
        {{2023, 12, 31, 23, 59, 59, 999}, "2023-12-31, 23:59:59, 999ms"},
        {{2024, 10, 10, 10, 10, 10, 40}, "2024-10-10, 10:10:10, 40ms"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        host.time = cases[i].time;
        EXPECT_EQ(Expand("%datetime%"), cases[i].datetime);
    }
}

// The short form takes no process and uses the one set by SetDefaultSettingsProcess. Resetting it
// to null afterwards keeps the setting from reaching other tests.
TEST_F(Placeholders, DefaultProcessIsUsedByTheShortForm) {
    SetDefaultSettingsProcess(&process);
    std::string text = "%appname%: %exceptMsg%";
    ExpandPlaceholders(TFakeSettingsHost::Handle(kDll), text, "", "");
    SetDefaultSettingsProcess(nullptr);
    EXPECT_EQ(text, "App.Exe: Unknown");
}

} // namespace
} // namespace qv
