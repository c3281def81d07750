// The module list's line layout.
#include "crashreport/diagnostics/lists/ModuleList.h"
#include "crashreport/diagnostics/lists/ReportLists.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Tests the module list text, the split of a path into file name and directory, and the names and
// descriptions of the three report list plugins. Each module line is its handle as eight uppercase
// hex digits and a blank. Then come name and version columns, each as wide as its longest entry
// plus one, and finally the directory.
TEST(ListsModules, Layout) {
    struct Case {
        const char* what;
        std::vector<ModuleEntry> modules;
        const char* text;
    };
    const Case cases[] = {
        {"empty", {}, ""},
        {"one module",
         {{0x00400000, "Quorvane.exe", "C:\\Program Files\\Quorvane", "1.0.2.11"}},
         "00400000 Quorvane.exe 1.0.2.11 C:\\Program Files\\Quorvane"},
        // A module without version resource keeps an empty version column: its directory
        // starts in the same column as the others'.
        {"missing version",
         {{0x00400000, "Quorvane.exe", "C:\\App", "1.0.2.11"},
          {0x10000000, "plain.dll", "C:\\App\\lib", ""},
          {0x7B600000, "kernel32.dll", "C:\\windows\\system32", "10.0.19041.1"}},
         "00400000 Quorvane.exe 1.0.2.11     C:\\App\r\n"
         "10000000 plain.dll                 C:\\App\\lib\r\n"
         "7B600000 kernel32.dll 10.0.19041.1 C:\\windows\\system32"},
        {"no versions at all",
         {{0x00010000, "a.dll", "C:", ""}, {0xFFFF0000, "bb.dll", "", ""}},
         "00010000 a.dll   C:\r\n"
         "FFFF0000 bb.dll  "},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(std::to_string(i) + ": " + cases[i].what);
        EXPECT_EQ(FormatModuleList(cases[i].modules), cases[i].text);
    }
}

TEST(ListsModules, SplitFilePath) {
    struct Case {
        const char* path;
        const char* fileName;
        const char* directory;
    };
    // The split happens at the last backslash, which belongs to neither part. With no backslash
    // the directory is empty; with a trailing one the name is empty.
    const Case cases[] = {
        {"C:\\windows\\system32\\kernel32.dll", "kernel32.dll", "C:\\windows\\system32"},
        {"C:\\x.exe", "x.exe", "C:"},
        {"x.exe", "x.exe", ""},
        {"C:\\dir\\", "", "C:\\dir"},
        {"", "", ""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // Both outputs start as "old" to show the split overwrites them, even with empty results.
        std::string name = "old", directory = "old";
        SplitFilePath(cases[i].path, name, directory);
        EXPECT_EQ(name, cases[i].fileName);
        EXPECT_EQ(directory, cases[i].directory);
    }
}

TEST(ListsModules, PluginNames) {
    EXPECT_STREQ(kModulesPlugin.name, "modules");
    EXPECT_STREQ(kModulesPlugin.description, "list of loaded modules");
    EXPECT_STREQ(kProcessesPlugin.name, "processes");
    EXPECT_STREQ(kProcessesPlugin.description, "list of running processes");
    EXPECT_STREQ(kHardwarePlugin.name, "hardware");
    EXPECT_STREQ(kHardwarePlugin.description, "list of installed hardware");
}

} // namespace
} // namespace qv
