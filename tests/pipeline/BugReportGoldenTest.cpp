// A whole report from fixed inputs (a fake clock and system, a fake stack walker): the first
// version and the complete version against golden files, and the guards of items and sections.
// QV_UPDATE_GOLDEN=1 rewrites tests/pipeline/golden/*.txt.
#include "crashreport/pipeline/BugReportHeader.h"
#include "crashreport/pipeline/BugReportSections.h"
#include "crashreport/pipeline/ReportText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qv {
namespace {

// Compares text with tests/pipeline/golden/<name> (or rewrites it with QV_UPDATE_GOLDEN=1).
void ExpectGolden(const std::string& name, const std::string& text) {
    // The golden path is built from QV_SOURCE_DIR rather than from the working directory.
    const std::string path = std::string(QV_SOURCE_DIR) + "/tests/pipeline/golden/" + name;
    const char* update = std::getenv("QV_UPDATE_GOLDEN");
    // Only the exact value "1" rewrites the file. An update run writes the file and skips the
    // comparison, so it always passes.
    if (update && std::string(update) == "1") {
        std::ofstream(path, std::ios::binary) << text;
        return;
    }
    // A missing golden file reads as an empty string, so any non-empty text fails and the whole
    // text is printed.
    std::ifstream in(path, std::ios::binary);
    const std::string golden((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    if (golden == text) return;
    size_t first = 0;
    while (first < golden.size() && first < text.size() && golden[first] == text[first])
        ++first;
    const auto lineOf =
        std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(first), '\n');
    // The failure is non-fatal, so the test goes on to its later checks, and the full actual text
    // is printed for comparison.
    ADD_FAILURE() << path << " differs at line " << lineOf + 1
                  << " (QV_UPDATE_GOLDEN=1 rewrites it)\n--- actual ---\n"
                  << text;
}

// Fixed system facts so the report text never changes between runs. Setting failComputerName makes
// ComputerName throw, which the second test uses to show that the header leaves that item out.
class TFakeFacts final : public IReportSystemFacts {
public:
    bool failComputerName = false;
    TLocalTime LocalTime() override { return {2026, 3, 7, 9, 5, 3, 7}; }
    std::string ComputerName() override {
        if (failComputerName) throw std::runtime_error("no name");
        return "LAB-PC";
    }
    std::string TerminalClientName() override { return ""; }
    std::string UserName() override { return "ada"; }
    bool UserIsAdministrator() override { return true; }
    std::string RegisteredOwner() override { return "Ada Lovelace"; }
    std::string RegisteredOrganization() override { return "Analytical Ltd"; }
    std::string OsName() override { return "Windows 7 x64 Service Pack 1"; }
    uint32_t OsBuild() override { return 7601; }
    std::string SystemLanguage() override { return "English"; }
    // 90061 seconds is 1 day, 1 hour, 1 minute and 1 second.
    uint64_t SystemUpSeconds() override { return 90061; }
    uint64_t ProgramUpMilliseconds() override { return 420; }
    std::string ProcessorName() override { return "Intel(R) Core(TM) i5  CPU"; }
    uint32_t ProcessorCount() override { return 4; }
    uint64_t AvailablePhysicalMemory() override { return 1536ull << 20; }
    uint64_t TotalPhysicalMemory() override { return 4096ull << 20; }
    std::string SystemResources() override { return ""; }
    char WindowsDrive() override { return 'c'; }
    // Only drive 'C' gets 10737418240 bytes (10 × 2^30). Every other letter, including the
    // lowercase 'c' that WindowsDrive returns, gets 1536.
    int64_t FreeDiskSpace(char drive) override { return drive == 'C' ? 10737418240 : 1536; }
    TDisplayMode DisplayMode() override { return {1024, 768, 32, 1}; }
    uint32_t ProcessId() override { return 0x1a4c; }
    // 5 MiB plus 512 KiB, which is 5767168 bytes.
    int64_t CommittedMemory() override { return 5 * 1024 * 1024 + 512 * 1024; }
    std::string CommandLine() override { return "\"D:\\Apps\\Quorvane.exe\"\r\n /test"; }
    std::string ExecutablePath() override { return "D:\\Apps\\Quorvane.exe"; }
    bool FileTime(const std::string&, TLocalTime& time) override {
        time = {2026, 1, 2, 3, 4, 5, 6};
        return true;
    }
    std::string FileVersion(const std::string&) override { return "1.0.0.0"; }
    std::string DatabaseEngineVersion() override { return ""; }
    char DecimalSeparator() override { return ','; }
};

// A fixed stack walker and plug-in source. It also records each progress call as "done/total", so
// the tests can check the first and last steps.
class TFakeWork final : public IReportWork {
public:
    std::vector<std::string> progress;
    bool failPlugin = false;
    std::string AddressLine(uint32_t address) override {
        return Hex8(address) + " +000 Quorvane.exe unit 1 +0 Routine" + Hex8(address);
    }
    TThreadTrace WalkThread(const TReportThread& thread) override {
        TThreadTrace trace;
        trace.text = "00401010 +010 Quorvane.exe fMain  120 +3 TMainForm.GoButtonClick   \r\n"
                     "00401200 +000 Quorvane.exe Forms   77 +0 TApplication.Run";
        // A thread with a creation address gets a third trace line naming that address.
        if (thread.creationAddress)
            trace.text +=
                "\r\n" + Hex8(thread.creationAddress) + " +004 Quorvane.exe fMain 12 +1 Start";
        // The hashes come from the thread id: thread 0x2B8 gives 0xA00002B8 and 0xB00002B8, the
        // values the first test checks.
        trace.hash1 = 0xA0000000 + thread.threadId;
        trace.hash2 = 0xB0000000 + thread.threadId;
        trace.faultRoutine = 0x401000;
        // Only thread 0x1A4 reports a companion file, which is the "Helper" entry checked against
        // "callstack crc".
        if (thread.threadId == 0x1A4)
            trace.companionFiles.push_back({"Helper", "found, 12 routines"});
        return trace;
    }
    bool Registers(TCpuRegisters& r) override {
        r = {1, 2, 3, 4, 5, 6, 0x401010, 0x12FF70, 0x12FF90};
        return true;
    }
    std::vector<uint8_t> StackBytes(uint32_t, uint32_t count) override {
        std::vector<uint8_t> bytes;
        // At most 40 bytes, with values i*7+30 cut to 8 bits, so i = 39 gives 303, which wraps to
        // 47.
        for (uint32_t i = 0; i < std::min<uint32_t>(count, 40); ++i)
            bytes.push_back(static_cast<uint8_t>(i * 7 + 30));
        return bytes;
    }
    bool CanDisassemble() override { return true; }
    std::string Disassembly(uint32_t routine, uint32_t address) override {
        return "TMainForm.GoButtonClick (" + Hex8(routine) + "):\r\n\r\n>" + Hex8(address) +
               "   mov eax, [eax]";
    }
    std::string PluginText(const std::string& name) override {
        // With failPlugin set, only the "processes" plug-in throws; "modules" still returns its
        // text, blank line included.
        if (failPlugin && name == "processes") throw std::runtime_error("plug-in failed");
        return name + " line 1\r\n\r\n" + name + " line 3";
    }
    void Progress(int done, int total) override {
        progress.push_back(std::to_string(done) + "/" + std::to_string(total));
    }
};

struct TReport {
    TBvRef<TIBvFields> header = TBvRef<TIBvFields>::Adopt(new TIBvFields);
    TBvRef<TIBvFields> sections = TBvRef<TIBvFields>::Adopt(new TIBvFields);
    // Both lists have AcceptData called before anything is built into them.
    TReport() {
        header->AcceptData();
        sections->AcceptData();
    }
    std::string Text() {
        // The header items come first, then the section items.
        return AssembleReportText(ReportItemsOf(*header), ReportItemsOf(*sections));
    }
    // The text with the compiler of this build named by a fixed word, so that one golden file
    // serves the native and the Windows build.
    std::string GoldenText() {
        std::string text = Text();
        // Searches for ": " plus the compiler text plus a line break, so only a whole item value
        // matches. Adding 2 skips ": ". If there is no match, the expectation fails and the text
        // is returned unchanged.
        const size_t at = text.find(": " + CompiledWithText() + "\r\n");
        EXPECT_NE(at, std::string::npos);
        if (at != std::string::npos) text.replace(at + 2, CompiledWithText().size(), "<compiler>");
        return text;
    }
};

THeaderInput Input() {
    THeaderInput input;
    input.exceptionNumber = 3;
    input.exceptionClass = "EAccessViolation";
    input.exceptionMessage = "Access violation at address 00401010.\r\nRead of address 00000000.";
    input.versionSetting = "";
    input.plugins.push_back({"licence", [] { return std::string("site licence\r\n42 seats"); }});
    // This plug-in throws, and the second test shows that its item is then left out of the header.
    input.plugins.push_back({"broken", []() -> std::string { throw std::runtime_error("x"); }});
    return input;
}

// Three threads in a fixed order. Their labels are the section names the tests look up, and ids
// 0x2B8 and 0x1A4 feed the fake hashes.
std::vector<TReportThread> Threads() {
    std::vector<TReportThread> threads(3);
    threads[0] = {0x2B8, "worker ($2B8) <priority:2>:", 0x401010, true, true, 0x401300, 0x1A4,
                  true};
    threads[1] = {0x1A4, "main thread ($1A4):", 0x7C90E514, false, true, 0, 0, true};
    threads[2] = {0x3C0, "thread $3C0 <suspended>:", 0x7C90E514, false, false, 0, 0, false};
    return threads;
}

TSectionOptions Options() {
    TSectionOptions options;
    // Two section plug-ins, where "processes" is the one TFakeWork can make fail.
    options.sectionPlugins = {"modules", "processes"};
    options.exceptionAddress = 0x401010;
    return options;
}

// The first version is built and compared, then the sections are completed and the whole report is
// compared again. Both golden files are rewritten in one update run.
TEST(BugReportGolden, FirstVersionAndCompleteReport) {
    TFakeFacts facts;
    TFakeWork work;
    TReport report;
    BuildReportHeader(*report.header, facts, Input());
    const std::vector<TReportThread> threads = Threads();
    BuildReportSections(*report.sections, threads, work, Options());
    ExpectGolden("bugreport-first.txt", report.GoldenText());

    const TCompletion completion =
        CompleteReportSections(*report.header, *report.sections, threads, work, Options());
    EXPECT_TRUE(completion.complete);
    const std::string text = report.Text();
    ExpectGolden("bugreport-complete.txt", report.GoldenText());
    // The third checksum carries on over the other thread of a module with the crash reporter.
    EXPECT_EQ(completion.checksums[0], 0xA00002B8u);
    EXPECT_EQ(completion.checksums[2], NextThirdChecksum(0xB00002B8u, 0xB00001A4u));
    EXPECT_EQ(ExtractHeaderItem(text, "callstack crc"), CallstackCrcText(completion.checksums));
    // Companion files go before "callstack crc"; the report starts with "date/time".
    EXPECT_LT(report.header->IndexOf("Helper.ost"), report.header->IndexOf("callstack crc"));
    EXPECT_TRUE(text.starts_with("date/time"));
    // No three line breaks in a row, meaning the report never has two blank lines together.
    EXPECT_EQ(text.find("\r\n\r\n\r\n"), std::string::npos);
    // The progress runs from "0/8" to "8/8".
    EXPECT_EQ(work.progress.front(), "0/8");
    EXPECT_EQ(work.progress.back(), "8/8");
}

// Failures of single facts and plug-ins only remove or replace their own items. The failing
// computer name and the throwing "broken" plug-in are left out, and the failing "processes"
// section gets the internal-error text.
TEST(BugReportGolden, FailingFactsAndPluginsDoNotStopTheReport) {
    TFakeFacts facts;
    facts.failComputerName = true;
    TFakeWork work;
    work.failPlugin = true;
    TReport report;
    BuildReportHeader(*report.header, facts, Input());
    const std::vector<TReportThread> threads = Threads();
    BuildReportSections(*report.sections, threads, work, Options());
    CompleteReportSections(*report.header, *report.sections, threads, work, Options());
    const std::string text = report.Text();
    EXPECT_EQ(report.header->IndexOf("computer name"), -1);
    EXPECT_EQ(report.header->IndexOf("broken"), -1);
    // The stored content has two blanks before "<admin>", but the assembled text holds only one.
    EXPECT_EQ(report.header->Content("user name"), "ada  <admin>");
    EXPECT_EQ(ExtractHeaderItem(text, "user name"), "ada <admin>"); // runs of blanks collapse
    EXPECT_EQ(report.sections->Content("processes"), ">> internal error in plugin");
    EXPECT_EQ(report.sections->Content("modules"), "modules line 1\r\n\r\nmodules line 3");
}

// With listThreads false, the main thread's section exists after the first build and is removed on
// completion. No kCalculatedSoon placeholder is left, and the worker's section stays.
TEST(BugReportGolden, WithoutListThreadsTheFirstThreadsPlaceholderIsDropped) {
    TFakeFacts facts;
    TFakeWork work;
    TReport report;
    TSectionOptions options = Options();
    options.listThreads = false;
    BuildReportHeader(*report.header, facts, Input());
    const std::vector<TReportThread> threads = Threads();
    BuildReportSections(*report.sections, threads, work, options);
    EXPECT_GE(report.sections->IndexOf("main thread ($1A4):"), 0);
    CompleteReportSections(*report.header, *report.sections, threads, work, options);
    const std::string text = report.Text();
    EXPECT_EQ(report.sections->IndexOf("main thread ($1A4):"), -1);
    EXPECT_EQ(text.find(kCalculatedSoon), std::string::npos) << text;
    EXPECT_GE(report.sections->IndexOf("worker ($2B8) <priority:2>:"), 0);
}

// kind 1 with a frozen message gives no exception class and puts the frozen message in its place.
// The current module shows only the file name of its path, the module time comes from the fake
// FileTime, and there is no "exec. date/time" item.
TEST(BugReportGolden, FreezeHasNoClassAndTheFrozenMessage) {
    TFakeFacts facts;
    TReport report;
    THeaderInput input = Input();
    input.kind = 1;
    input.frozenMessage = "The application seems to be frozen.";
    input.currentModulePath = "D:\\Apps\\Helper.dll";
    input.reporterModulePath = "D:\\Apps\\Helper.dll";
    input.versionSetting = "2.5 beta";
    BuildReportHeader(*report.header, facts, input);
    const std::string text = report.Text();
    EXPECT_EQ(report.header->IndexOf("exception class"), -1);
    EXPECT_EQ(ExtractHeaderItem(text, "exception message"), "The application seems to be frozen.");
    EXPECT_EQ(ExtractHeaderItem(text, "current module"), "Helper.dll");
    EXPECT_EQ(ExtractHeaderItem(text, "module date/time"), "2026-01-02 03:04");
    EXPECT_EQ(report.header->IndexOf("exec. date/time"), -1);
    EXPECT_EQ(ExtractHeaderItem(text, "version"), "2.5 beta");
}

// A message identical to the class is omitted, while the class item keeps its value.
TEST(BugReportGolden, MessageEqualToTheClassIsLeftOut) {
    TFakeFacts facts;
    TReport report;
    THeaderInput input = Input();
    input.exceptionMessage = input.exceptionClass;
    BuildReportHeader(*report.header, facts, input);
    EXPECT_EQ(report.header->IndexOf("exception message"), -1);
    EXPECT_EQ(report.header->Content("exception class"), "EAccessViolation");
}

} // namespace
} // namespace qv

namespace qv {
namespace {

// Under GCC, but not clang, the text must start with "GCC " followed by __VERSION__. A 32-bit
// Windows build must also end with ", mingw-w64 i686". Other compilers check nothing here.
TEST(BugReportGolden, CompiledWithNamesThisCompiler) {
    const std::string text = CompiledWithText();
#if defined(__GNUC__) && !defined(__clang__)
    EXPECT_EQ(text.rfind(std::string("GCC ") + __VERSION__, 0), 0u) << text;
#endif
#if defined(_WIN32) && defined(__i386__)
    EXPECT_TRUE(text.ends_with(", mingw-w64 i686")) << text;
#endif
}

} // namespace
} // namespace qv
