// The bug-report plug-in registry: order, removal, look-up and failing plug-ins. Where a plug-in's
// text goes in the report (a header line or a section of its own) is the report builder's.
#include "crashreport/pipeline/ExceptionHandlers.h"
#include "tests/pipeline/ExceptionTestSupport.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

std::string HeaderText() {
    return "header text";
}
std::string SectionText() {
    return "line 1\r\nline 2";
}
std::string Throwing() {
    throw std::runtime_error("plug-in failed");
}
std::string WithException(IBvException* exception) {
    return exception ? exception->ExceptionClass() : "none";
}

// Names in the registry made by this test (the Windows build also holds the built-in lists).
std::vector<std::string> TestNames() {
    std::vector<std::string> names;
    for (const TReportPlugin& plugin : ReportPlugins())
        if (plugin.name.rfind("test", 0) == 0) names.push_back(plugin.name);
    return names;
}

TEST(ReportPlugins, RegistryOrderRemovalAndTexts) {
    AddReportPlugin("testHeader", "a header line", HeaderText, false);
    AddReportPlugin("testSection", "a section", SectionText, true);
    AddReportPlugin("testThrowing", "fails", Throwing, true);
    AddReportPlugin("testHeader", "a second entry of the same name", SectionText, true);
    AddReportPlugin("testException", "uses the exception", WithException, false);
    EXPECT_EQ(TestNames(), (std::vector<std::string>{"testHeader", "testSection", "testThrowing",
                                                     "testHeader", "testException"}));
    struct TCase {
        const char* name;
        bool ownSection;
        const char* text;
    } cases[] = {
        {"TESTHEADER", false, "header text"}, // the first entry, found case-insensitively
        {"testSection", true, "line 1\r\nline 2"},
        {"testThrowing", true, ">> internal error in plugin"},
        {"testException", false, "std.range_error"},
    };
    TExceptionSettings settings;
    TExceptionCreateParams params;
    params.object = std::make_exception_ptr(std::range_error("r"));
    TBvRef<TIBvException> exception = settings.Create(params);
    for (size_t i = 0; i < std::size(cases); ++i) {
        TReportPlugin plugin;
        ASSERT_TRUE(FindReportPlugin(cases[i].name, plugin)) << "case " << i;
        EXPECT_EQ(plugin.ownSection, cases[i].ownSection) << "case " << i;
        EXPECT_EQ(ReportPluginText(plugin, exception.Get()), cases[i].text) << "case " << i;
    }
    // Removal takes the first entry of the name only.
    EXPECT_TRUE(RemoveReportPlugin("testHeader"));
    TReportPlugin plugin;
    ASSERT_TRUE(FindReportPlugin("testHeader", plugin));
    EXPECT_TRUE(plugin.ownSection);
    for (const char* name : {"testHeader", "testSection", "testThrowing", "testException"})
        EXPECT_TRUE(RemoveReportPlugin(name)) << name;
    EXPECT_FALSE(RemoveReportPlugin("testHeader"));
    EXPECT_TRUE(TestNames().empty());
}

} // namespace
} // namespace qv
