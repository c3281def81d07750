// The bug-report file's content: file name, duplicate key, duplicate replacement with "count",
// trimming to the size limit, and the reading back of whole reports.
#include "crashreport/pipeline/ReportFile.h"
#include "crashreport/pipeline/ReportText.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace qv {
namespace {

// These are the header values the cases vary. A report built from the defaults is the one later
// reports are compared against.
struct TReportFacts {
    std::string crc = "$11111111, $22222222, $33333333";
    std::string executable = "Quorvane.exe";
    std::string module;
    std::string exceptionClass = "EAccessViolation";
    std::string version = "1.0";
    std::string execDate = "2026-12-01 10:00";
    std::string filler; // makes the report longer
};

// Only the date/time header depends on when, so reports that are otherwise equal can be told apart
// after a merge.
std::string MakeReport(const TReportFacts& facts, const std::string& when = "2026-12-13") {
    TReportItems header = {{"date/time", when + ", 08:10:52, 7ms"},
                           {"executable", facts.executable},
                           {"current module", facts.module},
                           {"exec. date/time", facts.execDate},
                           {"version", facts.version},
                           {"callstack crc", facts.crc},
                           {"exception number", "1"},
                           {"exception class", facts.exceptionClass}};
    // This is the only section. filler makes its text longer for the trimming test.
    TReportItems sections = {
        {"main thread ($1A4)", "00401000 +000 Quorvane.exe x 1 +0 Go" + facts.filler}};
    return AssembleReportText(header, sections);
}

// A bare name or relative path is placed in the executable's folder. %appname% and %modname%
// become the file names with only the last extension removed, so "My.Prog.exe" gives "My.Prog".
// Drive and UNC paths are kept unchanged.
TEST(ReportFile, FileNameFromTheSetting) {
    struct Case {
        const char* setting;
        const char* executable;
        const char* path;
    } cases[] = {
        {"bugreport.txt", "C:\\Apps\\Quorvane.exe", "C:\\Apps\\bugreport.txt"},
        {"%APPNAME%-%modname%.log", "C:\\Apps\\Quorvane.exe", "C:\\Apps\\Quorvane-Helper.log"},
        {"logs\\%appname%.txt", "Z:\\a.b\\My.Prog.exe", "Z:\\a.b\\logs\\My.Prog.txt"},
        {"D:\\Reports\\r.txt", "C:\\Apps\\Quorvane.exe", "D:\\Reports\\r.txt"},
        {"\\\\server\\share\\r.txt", "C:\\Apps\\Quorvane.exe", "\\\\server\\share\\r.txt"},
        {"ab", "C:\\Apps\\Quorvane.exe", "C:\\Apps\\ab"},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(
            ResolveBugReportFileName(cases[i].setting, cases[i].executable, "C:\\Apps\\Helper.dll"),
            cases[i].path)
            << "case " << i;
}

// With true, the key is the first n+1 checksums of the callstack crc header: n=0 gives one and n=2
// gives all three. With false, the key is empty.
TEST(ReportFile, DuplicateKey) {
    TReportFacts facts;
    const std::string report = MakeReport(facts);
    EXPECT_EQ(DuplicateKey(report, true, 0), "$11111111");
    EXPECT_EQ(DuplicateKey(report, true, 1), "$11111111, $22222222");
    EXPECT_EQ(DuplicateKey(report, true, 2), "$11111111, $22222222, $33333333");
    EXPECT_EQ(DuplicateKey(report, false, 1), "");
    facts.crc = kCalculatedSoon; // a placeholder is never a key
    EXPECT_EQ(DuplicateKey(MakeReport(facts), true, 1), "");
    // Whether the exception duplicate settings apply follows from the exception class: an empty
    // class turns them off.
    EXPECT_TRUE(UsesExceptionDuplicateSettings(report));
    facts.exceptionClass = "";
    EXPECT_FALSE(UsesExceptionDuplicateSettings(MakeReport(facts)));
}

// Saves report into content as the Win32 save does, with NoDupExcepts on and DupExceptDef 1.
std::string Save(const std::string& content, const std::string& report, int32_t limit = 0) {
    TReportFileRules rules;
    rules.sizeLimit = limit;
    // The key is the first two checksums, as DupExceptDef 1 selects.
    rules.duplicateKey = DuplicateKey(report, true, 1);
    return UpdateReportFile(content, report, rules).content;
}

TEST(ReportFile, SameExceptionSavedThreeTimesKeepsOneReportWithItsCount) {
    const TReportFacts facts;
    std::string file = Save("", MakeReport(facts, "2026-12-01"));
    file = Save(file, MakeReport(facts, "2026-12-02"));
    std::vector<std::string> reports = SplitReportFile(file);
    ASSERT_EQ(reports.size(), 1u);
    // Saving a duplicate leaves a single report that carries count 2 and the newest date/time.
    EXPECT_EQ(ExtractHeaderItem(reports[0], "count"), "2");
    EXPECT_EQ(ExtractHeaderItem(reports[0], "date/time"), "2026-12-02, 08:10:52, 7ms");
    file = Save(file, MakeReport(facts, "2026-12-03"));
    reports = SplitReportFile(file);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(ExtractHeaderItem(reports[0], "count"), "3");
    // The file ends with the section's last text followed by CR LF CR LF.
    EXPECT_TRUE(file.ends_with("Go\r\n\r\n"));
}

// Each case changes one fact from the defaults, so it must be appended as a second report, and
// that report gets no count item.
TEST(ReportFile, WhatIsNotADuplicate) {
    struct Case {
        const char* what;
        TReportFacts facts;
    } cases[6];
    cases[0] = {"placeholder crc", {}};
    cases[0].facts.crc = kCalculatedSoon;
    cases[1] = {"other version", {}};
    cases[1].facts.version = "1.1";
    cases[2] = {"other executable", {}};
    cases[2].facts.executable = "Other.exe";
    cases[3] = {"other class", {}};
    cases[3].facts.exceptionClass = "EZeroDivide";
    cases[4] = {"other module", {}};
    cases[4].facts.module = "Helper.dll";
    // Only the second checksum changes. It lies inside the two-checksum key, so the reports are
    // not duplicates.
    cases[5] = {"other second checksum", {}};
    cases[5].facts.crc = "$11111111, $22222223, $33333333";
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string file = Save("", MakeReport(TReportFacts()));
        file = Save(file, MakeReport(cases[i].facts));
        const std::vector<std::string> reports = SplitReportFile(file);
        ASSERT_EQ(reports.size(), 2u) << "case " << i << " " << cases[i].what;
        EXPECT_EQ(ExtractHeaderItem(reports[1], "count"), "") << "case " << i;
    }
}

// With no version, the exec. date/time must also match. A later build date gives a second report
// instead of a merge.
TEST(ReportFile, WithoutVersionTheDatesMustAgree) {
    TReportFacts facts;
    facts.version = "";
    std::string file = Save("", MakeReport(facts));
    EXPECT_EQ(SplitReportFile(Save(file, MakeReport(facts))).size(), 1u);
    TReportFacts rebuilt = facts;
    rebuilt.execDate = "2026-12-02 11:00";
    EXPECT_EQ(SplitReportFile(Save(file, MakeReport(rebuilt))).size(), 2u);
}

// Default rules have no duplicate key, so the first three updates append without searching.
TEST(ReportFile, OnlyTheLatestDuplicateIsReplaced) {
    const TReportFacts facts;
    TReportFacts other;
    other.crc = "$99999999, $22222222, $33333333";
    // Two equal reports written without duplicate search, another one after them.
    TReportFileRules plain;
    std::string file = UpdateReportFile("", MakeReport(facts, "2026-12-01"), plain).content;
    file = UpdateReportFile(file, MakeReport(facts, "2026-12-02"), plain).content;
    file = UpdateReportFile(file, MakeReport(other, "2026-12-03"), plain).content;
    // Only the latest matching report, the one of 2026-12-02, is removed, and the earlier equal
    // one stays. The new report is appended at the end with count 2.
    file = Save(file, MakeReport(facts, "2026-12-04"));
    const std::vector<std::string> reports = SplitReportFile(file);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(ExtractHeaderItem(reports[0], "date/time"), "2026-12-01, 08:10:52, 7ms");
    EXPECT_EQ(ExtractHeaderItem(reports[1], "date/time"), "2026-12-03, 08:10:52, 7ms");
    EXPECT_EQ(ExtractHeaderItem(reports[2], "date/time"), "2026-12-04, 08:10:52, 7ms");
    EXPECT_EQ(ExtractHeaderItem(reports[2], "count"), "2");
}

TEST(ReportFile, TrimmingKeepsLessThanThreeQuartersOfTheLimitInWholeReports) {
    TReportFacts facts;
    facts.filler = std::string(900, 'x');
    std::string file;
    TReportFileRules plain;
    // Reports of roughly a kilobyte are appended under default rules until the file passes 120000
    // bytes.
    for (int i = 0; file.size() < 120000; ++i) {
        // Appended in order: GCC 12 at -O3 warns falsely (-Wrestrict, bug 105329) on
        // "text" + string.
        std::string crc(1, '$');
        crc += Hex8(static_cast<uint32_t>(i));
        crc += ", $22222222, $33333333";
        facts.crc = std::move(crc);
        std::string day = "2026-12-";
        day += std::to_string(i);
        file = UpdateReportFile(file, MakeReport(facts, day), plain).content;
    }
    const size_t oldCount = SplitReportFile(file).size();
    facts.crc = "$FFFFFFFF, $22222222, $33333333";
    const std::string fresh = MakeReport(facts, "new");
    TReportFileRules rules;
    rules.sizeLimit = 100000;
    const TReportFileUpdate update = UpdateReportFile(file, fresh, rules);
    // The new content is the kept tail of the old file, then the fresh report, then its four-byte
    // CR LF CR LF terminator. Subtracting the last two leaves what survived of the old file.
    const size_t kept = update.content.size() - fresh.size() - 4;
    // With a limit of 100000, the old content is cut to under three quarters of it, 75000 bytes.
    EXPECT_LT(kept, 75000u);
    // This is one report plus its terminator. Had one more report been kept, the total would have
    // reached 75000, so trimming removed only the reports it had to.
    const size_t oneReport = SplitReportFile(file)[0].size() + 4;
    EXPECT_GE(kept + oneReport, 75000u); // no report more than needed was dropped
    // droppedBytes counts what was cut from the front, and what remains is exactly the old file's
    // tail.
    EXPECT_EQ(update.droppedBytes, file.size() - kept);
    EXPECT_EQ(file.substr(update.droppedBytes), update.content.substr(0, kept));
    const std::vector<std::string> reports = SplitReportFile(update.content);
    EXPECT_EQ(reports.back(), fresh);
    EXPECT_LT(reports.size(), oldCount);
    // Every kept report starts with its date/time header, so the cuts fell on report boundaries.
    for (const std::string& report : reports)
        EXPECT_TRUE(report.starts_with("date/time")) << report.substr(0, 40);
    // Below the limit nothing is dropped.
    rules.sizeLimit = 200000;
    // Under the limit, the update is the old file followed by the report and its terminator.
    EXPECT_EQ(UpdateReportFile(file, fresh, rules).content, file + fresh + "\r\n\r\n");
}

// Without append, the old content is replaced. With append, a cut old report still splits as its
// own entry, and the new report follows it unchanged.
TEST(ReportFile, OverwriteWithoutAppendAndRepairOfACutFile) {
    TReportFileRules rules;
    rules.append = false;
    const std::string report = MakeReport(TReportFacts());
    EXPECT_EQ(UpdateReportFile("old stuff", report, rules).content, report + "\r\n\r\n");
    rules.append = true;
    const std::string repaired = UpdateReportFile("date/time: cut", report, rules).content;
    EXPECT_EQ(SplitReportFile(repaired).size(), 2u);
    EXPECT_EQ(SplitReportFile(repaired)[1], report);
}

} // namespace
} // namespace qv
